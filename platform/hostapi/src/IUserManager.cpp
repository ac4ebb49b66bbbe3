#include "Manager/IUserManager.h"

#include "HostApiDefaults.h"

namespace Manager {

const char* IUserManager::IFactory::iid() { return "UserManager"; }
IUserManager::IFactory::~IFactory() = default;
IUserManager::~IUserManager() = default;
bool IUserManager::getCaps(Json::Value& caps) { return reserved(); }
bool IUserManager::rev_func30() { return reserved(); }
bool IUserManager::rev_func29() { return reserved(); }
bool IUserManager::rev_func28() { return reserved(); }
bool IUserManager::rev_func27() { return reserved(); }
bool IUserManager::rev_func26() { return reserved(); }
bool IUserManager::rev_func25() { return reserved(); }
bool IUserManager::rev_func24() { return reserved(); }
bool IUserManager::rev_func23() { return reserved(); }
bool IUserManager::rev_func22() { return reserved(); }
bool IUserManager::rev_func21() { return reserved(); }
bool IUserManager::rev_func20() { return reserved(); }
bool IUserManager::rev_func19() { return reserved(); }
bool IUserManager::rev_func18() { return reserved(); }
bool IUserManager::rev_func17() { return reserved(); }
bool IUserManager::rev_func16() { return reserved(); }
bool IUserManager::rev_func15() { return reserved(); }
bool IUserManager::rev_func14() { return reserved(); }
bool IUserManager::rev_func13() { return reserved(); }
bool IUserManager::rev_func12() { return reserved(); }
bool IUserManager::rev_func11() { return reserved(); }
bool IUserManager::rev_func10() { return reserved(); }
bool IUserManager::rev_func9() { return reserved(); }
bool IUserManager::rev_func8() { return reserved(); }
bool IUserManager::rev_func7() { return reserved(); }
bool IUserManager::rev_func6() { return reserved(); }
bool IUserManager::rev_func5() { return reserved(); }
bool IUserManager::rev_func4() { return reserved(); }
bool IUserManager::rev_func3() { return reserved(); }
bool IUserManager::rev_func2() { return reserved(); }
bool IUserManager::rev_func1() { return reserved(); }

} // namespace Manager
