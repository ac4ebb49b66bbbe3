#pragma once

#include "Corsa/PrintLog.h"

// Every message of the library goes through the stream-server library's
// logger with the source file, line and function.
#define FLUMEN_LOG(level, ...) CORSA_LOG(level, __VA_ARGS__)

// Lines a peer can cause at will, held back to one per call site (and
// cause) and period with the count of the rest: see Corsa/PrintLog.h.
#define FLUMEN_LOG_LIMITED(level, ...) CORSA_LOG_LIMITED(level, __VA_ARGS__)
#define FLUMEN_LOG_LIMITED_BY(cause, level, ...) CORSA_LOG_LIMITED_BY(cause, level, __VA_ARGS__)

namespace Ostrel::Flumen {
using Corsa::logConsole;
using Corsa::logDebug;
using Corsa::logError;
using Corsa::logInfo;
using Corsa::logWarn;
} // namespace Ostrel::Flumen
