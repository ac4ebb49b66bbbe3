#include "Flumen/Debug/IDebugCmdParser.h"

#include "ReservedOperation.h"

namespace Ostrel::Flumen {

IDebugCmdParser::~IDebugCmdParser() = default;

} // namespace Ostrel::Flumen
