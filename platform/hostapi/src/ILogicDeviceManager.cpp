#include "Media/ILogicDeviceManager.h"

#include "HostApiDefaults.h"

namespace Media {

const char* ILogicDeviceManager::IFactory::iid() { return "Media::ILogicDeviceManager"; }
ILogicDeviceManager::IFactory::~IFactory() = default;
ILogicDeviceManager::~ILogicDeviceManager() = default;
bool ILogicDeviceManager::getDeviceCount(DeviceCount&) { return reserved(); }
bool ILogicDeviceManager::getDevice(int, Json::Value&) { return reserved(); }
bool ILogicDeviceManager::rev_func20() { return reserved(); }
bool ILogicDeviceManager::rev_func19() { return reserved(); }
bool ILogicDeviceManager::rev_func18() { return reserved(); }
bool ILogicDeviceManager::rev_func17() { return reserved(); }
bool ILogicDeviceManager::rev_func16() { return reserved(); }
bool ILogicDeviceManager::rev_func15() { return reserved(); }
bool ILogicDeviceManager::rev_func14() { return reserved(); }
bool ILogicDeviceManager::rev_func13() { return reserved(); }
bool ILogicDeviceManager::rev_func12() { return reserved(); }
bool ILogicDeviceManager::rev_func11() { return reserved(); }
bool ILogicDeviceManager::rev_func10() { return reserved(); }
bool ILogicDeviceManager::rev_func9() { return reserved(); }
bool ILogicDeviceManager::rev_func8() { return reserved(); }
bool ILogicDeviceManager::rev_func7() { return reserved(); }
bool ILogicDeviceManager::rev_func6() { return reserved(); }
bool ILogicDeviceManager::rev_func5() { return reserved(); }
bool ILogicDeviceManager::rev_func4() { return reserved(); }
bool ILogicDeviceManager::rev_func3() { return reserved(); }
bool ILogicDeviceManager::rev_func2() { return reserved(); }
bool ILogicDeviceManager::rev_func1() { return reserved(); }

} // namespace Media
