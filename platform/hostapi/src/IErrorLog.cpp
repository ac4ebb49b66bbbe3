#include "Maintenance/IErrorLog.h"

#include "HostApiDefaults.h"

namespace Maintenance {

const char* IErrorLog::IFactory::iid() { return "Maintenance::ErrorLog"; }
IErrorLog::IFactory::~IFactory() = default;
IErrorLog::~IErrorLog() = default;
bool IErrorLog::hostOperation5() { return reserved(); }
bool IErrorLog::hostOperation6() { return reserved(); }
bool IErrorLog::writeLog(const char* category, Json::Value& report) { return reserved(); }
bool IErrorLog::rev_func29() { return reserved(); }
bool IErrorLog::rev_func28() { return reserved(); }
bool IErrorLog::rev_func27() { return reserved(); }
bool IErrorLog::rev_func26() { return reserved(); }
bool IErrorLog::rev_func25() { return reserved(); }
bool IErrorLog::rev_func24() { return reserved(); }
bool IErrorLog::rev_func23() { return reserved(); }
bool IErrorLog::rev_func22() { return reserved(); }
bool IErrorLog::rev_func21() { return reserved(); }
bool IErrorLog::rev_func20() { return reserved(); }
bool IErrorLog::rev_func19() { return reserved(); }
bool IErrorLog::rev_func18() { return reserved(); }
bool IErrorLog::rev_func17() { return reserved(); }
bool IErrorLog::rev_func16() { return reserved(); }
bool IErrorLog::rev_func15() { return reserved(); }
bool IErrorLog::rev_func14() { return reserved(); }
bool IErrorLog::rev_func13() { return reserved(); }
bool IErrorLog::rev_func12() { return reserved(); }
bool IErrorLog::rev_func11() { return reserved(); }
bool IErrorLog::rev_func10() { return reserved(); }
bool IErrorLog::rev_func9() { return reserved(); }
bool IErrorLog::rev_func8() { return reserved(); }
bool IErrorLog::rev_func7() { return reserved(); }
bool IErrorLog::rev_func6() { return reserved(); }
bool IErrorLog::rev_func5() { return reserved(); }
bool IErrorLog::rev_func4() { return reserved(); }
bool IErrorLog::rev_func3() { return reserved(); }
bool IErrorLog::rev_func2() { return reserved(); }
bool IErrorLog::rev_func1() { return reserved(); }

} // namespace Maintenance
