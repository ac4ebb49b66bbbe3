#include "SecurityUnit/ITokenCenter.h"

#include "HostApiDefaults.h"

namespace SecurityUnit {

const char* ITokenCenter::IFactory::iid() { return "SecurityUnit::TokenCenter"; }
ITokenCenter::IFactory::~IFactory() = default;
ITokenCenter::~ITokenCenter() = default;
bool ITokenCenter::createToken(const TokenUser& user, const TokenParam& param, std::string& token) { return reserved(); }
bool ITokenCenter::verifyToken(const char* token) { return reserved(); }

} // namespace SecurityUnit
