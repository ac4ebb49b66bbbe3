#pragma once

#include "Flumen/Debug/IDebugCmdParser.h"

#include <string>
#include <vector>

namespace Ostrel::Flumen {

// A command procedure's view of the arguments it was called with from the
// debug console: "rtsp -i 5" reaches the "rtsp" procedure as ("-i", "5"),
// which reads as the command word "i" with argument 0 "5".
class FLUMEN_INTERNAL CNetCmdParser : public IDebugCmdParser {
public:
    CNetCmdParser(int argc, char** argv);

    const char* getCmd() override;
    // Null when index is negative or not below the number of arguments.
    const char* getArg(int index) override;

private:
    std::string m_cmd;
    std::vector<std::string> m_args;
};

} // namespace Ostrel::Flumen
