#include "Manager/IUserManager2.h"

#include "HostApiDefaults.h"

namespace Manager {

const char* IUserManager2::IFactory::iid() { return "UserManager2"; }
IUserManager2::IFactory::~IFactory() = default;
IUserManager2::~IUserManager2() = default;
bool IUserManager2::getRealm(int kind, std::string& text, bool onvifAccount) { return reserved(); }
bool IUserManager2::getAuthorityCaps(Json::Value& caps, bool onvifAccount) { return reserved(); }
bool IUserManager2::getAuthorityCapsEx(Json::Value& caps, bool onvifAccount) { return reserved(); }
bool IUserManager2::rev_func29() { return reserved(); }
bool IUserManager2::rev_func28() { return reserved(); }
bool IUserManager2::rev_func27() { return reserved(); }
bool IUserManager2::rev_func26() { return reserved(); }
bool IUserManager2::rev_func25() { return reserved(); }
bool IUserManager2::rev_func24() { return reserved(); }
bool IUserManager2::rev_func23() { return reserved(); }
bool IUserManager2::rev_func22() { return reserved(); }
bool IUserManager2::rev_func21() { return reserved(); }
bool IUserManager2::rev_func20() { return reserved(); }
bool IUserManager2::rev_func19() { return reserved(); }
bool IUserManager2::rev_func18() { return reserved(); }
bool IUserManager2::rev_func17() { return reserved(); }
bool IUserManager2::rev_func16() { return reserved(); }
bool IUserManager2::rev_func15() { return reserved(); }
bool IUserManager2::rev_func14() { return reserved(); }
bool IUserManager2::rev_func13() { return reserved(); }
bool IUserManager2::rev_func12() { return reserved(); }
bool IUserManager2::rev_func11() { return reserved(); }
bool IUserManager2::rev_func10() { return reserved(); }
bool IUserManager2::rev_func9() { return reserved(); }
bool IUserManager2::rev_func8() { return reserved(); }
bool IUserManager2::rev_func7() { return reserved(); }
bool IUserManager2::rev_func6() { return reserved(); }
bool IUserManager2::rev_func5() { return reserved(); }
bool IUserManager2::rev_func4() { return reserved(); }
bool IUserManager2::rev_func3() { return reserved(); }
bool IUserManager2::rev_func2() { return reserved(); }
bool IUserManager2::rev_func1() { return reserved(); }

} // namespace Manager
