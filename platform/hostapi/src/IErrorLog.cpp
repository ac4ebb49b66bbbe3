#include "Maintenance/IErrorLog.h"

#include "HostApiDefaults.h"

namespace Maintenance {

const char* IErrorLog::IFactory::iid() { return "Maintenance::ErrorLog"; }
IErrorLog::IFactory::~IFactory() = default;
IErrorLog::~IErrorLog() = default;
bool IErrorLog::hostOperation5() { return reserved(); }
bool IErrorLog::hostOperation6() { return reserved(); }
bool IErrorLog::writeLog(const char* category, Json::Value& report) { return reserved(); }

} // namespace Maintenance
