#include "Util/SessionStateLogMask.h"

#include "Util/LogRedact.h"

namespace Ostrel::Flumen {

namespace {

// A report lists every session of the process: longer than one message.
constexpr std::size_t reportLogLimit = 64 * 1024;

} // namespace

std::string reportTextForLog(const Json::Value& report)
{
    LogRedactOptions options;
    options.maxLength = reportLogLimit;
    return redactForLog(report.toStyledString(), options);
}

} // namespace Ostrel::Flumen
