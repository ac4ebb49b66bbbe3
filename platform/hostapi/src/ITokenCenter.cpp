#include "SecurityUnit/ITokenCenter.h"

#include "HostApiDefaults.h"

namespace SecurityUnit {

const char* ITokenCenter::IFactory::iid() { return "SecurityUnit::TokenCenter"; }
ITokenCenter::IFactory::~IFactory() = default;
ITokenCenter::~ITokenCenter() = default;
bool ITokenCenter::createToken(const TokenUser& user, const TokenParam& param, std::string& token) { return reserved(); }
bool ITokenCenter::verifyToken(const char* token) { return reserved(); }
bool ITokenCenter::rev_func30() { return reserved(); }
bool ITokenCenter::rev_func29() { return reserved(); }
bool ITokenCenter::rev_func28() { return reserved(); }
bool ITokenCenter::rev_func27() { return reserved(); }
bool ITokenCenter::rev_func26() { return reserved(); }
bool ITokenCenter::rev_func25() { return reserved(); }
bool ITokenCenter::rev_func24() { return reserved(); }
bool ITokenCenter::rev_func23() { return reserved(); }
bool ITokenCenter::rev_func22() { return reserved(); }
bool ITokenCenter::rev_func21() { return reserved(); }
bool ITokenCenter::rev_func20() { return reserved(); }
bool ITokenCenter::rev_func19() { return reserved(); }
bool ITokenCenter::rev_func18() { return reserved(); }
bool ITokenCenter::rev_func17() { return reserved(); }
bool ITokenCenter::rev_func16() { return reserved(); }
bool ITokenCenter::rev_func15() { return reserved(); }
bool ITokenCenter::rev_func14() { return reserved(); }
bool ITokenCenter::rev_func13() { return reserved(); }
bool ITokenCenter::rev_func12() { return reserved(); }
bool ITokenCenter::rev_func11() { return reserved(); }
bool ITokenCenter::rev_func10() { return reserved(); }
bool ITokenCenter::rev_func9() { return reserved(); }
bool ITokenCenter::rev_func8() { return reserved(); }
bool ITokenCenter::rev_func7() { return reserved(); }
bool ITokenCenter::rev_func6() { return reserved(); }
bool ITokenCenter::rev_func5() { return reserved(); }
bool ITokenCenter::rev_func4() { return reserved(); }
bool ITokenCenter::rev_func3() { return reserved(); }
bool ITokenCenter::rev_func2() { return reserved(); }
bool ITokenCenter::rev_func1() { return reserved(); }

} // namespace SecurityUnit
