#pragma once

#include "Corsa/PrintLog.h"

// Every message of the library goes through the stream-server library's
// logger with the source file, line and function.
#define FLUMEN_LOG(level, ...) CORSA_LOG(level, __VA_ARGS__)

namespace Ostrel::Flumen {
using Corsa::logConsole;
using Corsa::logDebug;
using Corsa::logError;
using Corsa::logInfo;
using Corsa::logWarn;
} // namespace Ostrel::Flumen
