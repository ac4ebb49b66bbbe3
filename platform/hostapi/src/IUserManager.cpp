#include "Manager/IUserManager.h"

#include "HostApiDefaults.h"

namespace Manager {

const char* IUserManager::IFactory::iid() { return "UserManager"; }
IUserManager::IFactory::~IFactory() = default;
IUserManager::~IUserManager() = default;
bool IUserManager::getCaps(Json::Value& caps) { return reserved(); }

} // namespace Manager
