#include "Manager/IConsole.h"

#include "HostApiDefaults.h"

namespace Manager {

const char* IConsole::IFactory::iid() { return "Console"; }
IConsole::IFactory::~IFactory() = default;
IConsole::~IConsole() = default;
bool IConsole::hostOperation5() { return reserved(); }
bool IConsole::hostOperation6() { return reserved(); }
int IConsole::registerCmd(CmdProc proc, const char* name, const char* help) { return notImplemented(); }
bool IConsole::hostOperation8() { return reserved(); }
bool IConsole::hostOperation9() { return reserved(); }
bool IConsole::hostOperation10() { return reserved(); }
bool IConsole::hostOperation11() { return reserved(); }
Ostrel::Flumen::IDebugCmdParser* IConsole::getCmdParser() { Fundus::setLastError(Fundus::errReserved); return nullptr; }

} // namespace Manager
