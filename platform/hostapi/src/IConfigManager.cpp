#include "Manager/IConfigManager.h"

#include "HostApiDefaults.h"

namespace Manager {

const char* IConfigManager::IFactory::iid() { return "ConfigManager"; }
IConfigManager::IFactory::~IFactory() = default;
IConfigManager::~IConfigManager() = default;
bool IConfigManager::hostOperation5() { return reserved(); }
bool IConfigManager::hostOperation6() { return reserved(); }
bool IConfigManager::hostOperation7() { return reserved(); }
bool IConfigManager::getConfig(const char* name, Json::Value& table) { return reserved(); }
bool IConfigManager::getDefault(const char* name, Json::Value& table) { return reserved(); }
bool IConfigManager::setDefault(const char* name, const Json::Value& table) { return reserved(); }
bool IConfigManager::attach(const char* name, Proc proc) { return reserved(); }
bool IConfigManager::detach(const char* name, Proc proc, bool wait) { return reserved(); }
bool IConfigManager::attachVerify(const char* name, Proc proc) { return reserved(); }
bool IConfigManager::detachVerify(const char* name, Proc proc, bool wait) { return reserved(); }
bool IConfigManager::hostOperation15() { return reserved(); }
bool IConfigManager::hostOperation16() { return reserved(); }
bool IConfigManager::hostOperation17() { return reserved(); }
bool IConfigManager::hostOperation18() { return reserved(); }
bool IConfigManager::hostOperation19() { return reserved(); }
bool IConfigManager::hostOperation20() { return reserved(); }
bool IConfigManager::hostOperation21() { return reserved(); }
bool IConfigManager::hostOperation22() { return reserved(); }
bool IConfigManager::hostOperation23() { return reserved(); }
bool IConfigManager::hostOperation24() { return reserved(); }
bool IConfigManager::hostOperation25() { return reserved(); }
bool IConfigManager::hostOperation26() { return reserved(); }
bool IConfigManager::hostOperation27() { return reserved(); }
bool IConfigManager::hostOperation28() { return reserved(); }
bool IConfigManager::hostOperation29() { return reserved(); }
bool IConfigManager::getConfigEx(const char* name, Json::Value& table) { return reserved(); }

} // namespace Manager
