#include "Manager/IVantor.h"

#include "HostApiDefaults.h"

namespace Manager {

const char* IVantor::IFactory::iid() { return "Vantor"; }
IVantor::IFactory::~IFactory() = default;
IVantor::~IVantor() = default;
bool IVantor::getValue(const char* name, Json::Value& value) { return reserved(); }
bool IVantor::getProductDefinition(const char* name, Json::Value& value) { return reserved(); }
bool IVantor::getDeviceId(std::string& id) { return reserved(); }

} // namespace Manager
