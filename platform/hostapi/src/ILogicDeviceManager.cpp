#include "Media/ILogicDeviceManager.h"

#include "HostApiDefaults.h"

namespace Media {

const char* ILogicDeviceManager::IFactory::iid() { return "Media::ILogicDeviceManager"; }
ILogicDeviceManager::IFactory::~IFactory() = default;
ILogicDeviceManager::~ILogicDeviceManager() = default;
bool ILogicDeviceManager::getDeviceCount(DeviceCount&) { return reserved(); }
bool ILogicDeviceManager::getDevice(int, Json::Value&) { return reserved(); }

} // namespace Media
