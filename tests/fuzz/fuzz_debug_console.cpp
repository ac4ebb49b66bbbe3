// The debug console's line tokenizer: a received line cut into a command word
// and its arguments, and the command procedure's view of them.
#include "Debug/DebugCommandTable.h"
#include "Debug/NetCmdParser.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

using namespace Ostrel::Flumen;

namespace {

struct Command {
    size_t sum = 0;
    int run(int argc, char** argv)
    {
        for (int i = 0; i < argc; ++i)
            sum += std::strlen(argv[i]);
        CNetCmdParser parser(argc, argv);
        if (const char* cmd = parser.getCmd())
            sum += std::strlen(cmd);
        for (int i = -1; i <= argc; ++i)
            if (const char* arg = parser.getArg(i))
                sum += std::strlen(arg);
        return 0;
    }
};

Command command;
CDebugCommandTable* table = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    table = new CDebugCommandTable();
    for (const char* name : {"rtsp", "help", "a", "-i"})
        table->add(CDebugCommandTable::Proc(&Command::run, &command), name);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The console reads into a zeroed buffer, so a line always ends in NUL.
    std::string line(reinterpret_cast<const char*>(data), size);
    table->run(line.c_str());
    return 0;
}
