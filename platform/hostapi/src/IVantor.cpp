#include "Manager/IVantor.h"

#include "HostApiDefaults.h"

namespace Manager {

const char* IVantor::IFactory::iid() { return "Vantor"; }
IVantor::IFactory::~IFactory() = default;
IVantor::~IVantor() = default;
bool IVantor::getValue(const char* name, Json::Value& value) { return reserved(); }
bool IVantor::getProductDefinition(const char* name, Json::Value& value) { return reserved(); }
bool IVantor::getDeviceId(std::string& id) { return reserved(); }
bool IVantor::rev_func29() { return reserved(); }
bool IVantor::rev_func28() { return reserved(); }
bool IVantor::rev_func27() { return reserved(); }
bool IVantor::rev_func26() { return reserved(); }
bool IVantor::rev_func25() { return reserved(); }
bool IVantor::rev_func24() { return reserved(); }
bool IVantor::rev_func23() { return reserved(); }
bool IVantor::rev_func22() { return reserved(); }
bool IVantor::rev_func21() { return reserved(); }
bool IVantor::rev_func20() { return reserved(); }
bool IVantor::rev_func19() { return reserved(); }
bool IVantor::rev_func18() { return reserved(); }
bool IVantor::rev_func17() { return reserved(); }
bool IVantor::rev_func16() { return reserved(); }
bool IVantor::rev_func15() { return reserved(); }
bool IVantor::rev_func14() { return reserved(); }
bool IVantor::rev_func13() { return reserved(); }
bool IVantor::rev_func12() { return reserved(); }
bool IVantor::rev_func11() { return reserved(); }
bool IVantor::rev_func10() { return reserved(); }
bool IVantor::rev_func9() { return reserved(); }
bool IVantor::rev_func8() { return reserved(); }
bool IVantor::rev_func7() { return reserved(); }
bool IVantor::rev_func6() { return reserved(); }
bool IVantor::rev_func5() { return reserved(); }
bool IVantor::rev_func4() { return reserved(); }
bool IVantor::rev_func3() { return reserved(); }
bool IVantor::rev_func2() { return reserved(); }
bool IVantor::rev_func1() { return reserved(); }

} // namespace Manager
