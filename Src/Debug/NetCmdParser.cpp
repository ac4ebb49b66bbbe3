#include "Debug/NetCmdParser.h"

namespace Ostrel::Flumen {

CNetCmdParser::CNetCmdParser(int argc, char** argv)
{
    if (argc < 1 || argv == nullptr) {
        return;
    }
    if (argv[0] != nullptr) {
        m_cmd = argv[0][0] == '-' ? argv[0] + 1 : argv[0];
    }
    for (int i = 1; i < argc; ++i) {
        if (argv[i] != nullptr) {
            m_args.emplace_back(argv[i]);
        }
    }
}

const char* CNetCmdParser::getCmd() { return m_cmd.c_str(); }

const char* CNetCmdParser::getArg(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= m_args.size()) {
        return nullptr;
    }
    return m_args[static_cast<size_t>(index)].c_str();
}

} // namespace Ostrel::Flumen
