#include "Debug/ConsoleCmdParser.h"

namespace Ostrel::Flumen {

const char* CConsoleCmdParser::getCmd()
{
    if (!m_console) {
        return nullptr;
    }
    IDebugCmdParser* current = m_console->getCmdParser();
    return current ? current->getCmd() : nullptr;
}

const char* CConsoleCmdParser::getArg(int index)
{
    if (!m_console) {
        return nullptr;
    }
    IDebugCmdParser* current = m_console->getCmdParser();
    return current ? current->getArg(index) : nullptr;
}

} // namespace Ostrel::Flumen
