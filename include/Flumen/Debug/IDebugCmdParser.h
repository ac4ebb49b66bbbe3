#pragma once

#include "Fundus/Reserved.h"
#include "Flumen/Export.h"

namespace Ostrel::Flumen {

// A parsed console command as a command procedure reads it: over the debug
// console's arguments (CNetCmdParser) or over the host console's current
// command. The one exported interface without the component head.
class FLUMEN_API IDebugCmdParser {
public:
    IDebugCmdParser() = default;
    IDebugCmdParser(const IDebugCmdParser&) = default;
    IDebugCmdParser& operator=(const IDebugCmdParser&) = default;
    virtual ~IDebugCmdParser();

    // The command word (empty text when there is none).
    virtual const char* getCmd() = 0;
    // The argument of that index, or null.
    virtual const char* getArg(int index) = 0;

    // Reserved: keep the operation table's size when operations are added.
    FUNDUS_RESERVED_SLOTS(30)
};

} // namespace Ostrel::Flumen
