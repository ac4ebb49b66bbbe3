#include "Manager/IUserManager2.h"

#include "HostApiDefaults.h"

namespace Manager {

const char* IUserManager2::IFactory::iid() { return "UserManager2"; }
IUserManager2::IFactory::~IFactory() = default;
IUserManager2::~IUserManager2() = default;
bool IUserManager2::getRealm(int kind, std::string& text, bool onvifAccount) { return reserved(); }
bool IUserManager2::getAuthorityCaps(Json::Value& caps, bool onvifAccount) { return reserved(); }
bool IUserManager2::getAuthorityCapsEx(Json::Value& caps, bool onvifAccount) { return reserved(); }

} // namespace Manager
