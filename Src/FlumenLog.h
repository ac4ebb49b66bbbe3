#pragma once

#include "Corsa/PrintLog.h"
#include "Util/LogRateLimit.h"

// Every message of the library goes through the stream-server library's
// logger with the source file, line and function.
#define FLUMEN_LOG(level, ...) CORSA_LOG(level, __VA_ARGS__)

// A line that a peer can cause at will (junk, refused logins, malformed or
// oversize requests): at most one per call site and period passes, and the
// next one let through tells how many were held back. Text and arguments are
// those of FLUMEN_LOG; they are only formatted for a line that passes.
#define FLUMEN_LOG_LIMITED(level, ...)                                                                          \
    do {                                                                                                        \
        if (::Corsa::CPrintLog::enabled(level)) {                                                               \
            static ::Ostrel::Flumen::CLogRateLimiter flumenSiteLimiter;                                         \
            const ::Ostrel::Flumen::CLogRateLimiter::Admission flumenAdmission = flumenSiteLimiter.admit();     \
            if (flumenAdmission.pass)                                                                           \
                CORSA_LOG(level, "%s", ::Ostrel::Flumen::limitedLogText(flumenAdmission, __VA_ARGS__).c_str()); \
        }                                                                                                       \
    } while (false)

namespace Ostrel::Flumen {
using Corsa::logConsole;
using Corsa::logDebug;
using Corsa::logError;
using Corsa::logInfo;
using Corsa::logWarn;
} // namespace Ostrel::Flumen
