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
bool IConsole::rev_func24() { return reserved(); }
bool IConsole::rev_func23() { return reserved(); }
bool IConsole::rev_func22() { return reserved(); }
bool IConsole::rev_func21() { return reserved(); }
bool IConsole::rev_func20() { return reserved(); }
bool IConsole::rev_func19() { return reserved(); }
bool IConsole::rev_func18() { return reserved(); }
bool IConsole::rev_func17() { return reserved(); }
bool IConsole::rev_func16() { return reserved(); }
bool IConsole::rev_func15() { return reserved(); }
bool IConsole::rev_func14() { return reserved(); }
bool IConsole::rev_func13() { return reserved(); }
bool IConsole::rev_func12() { return reserved(); }
bool IConsole::rev_func11() { return reserved(); }
bool IConsole::rev_func10() { return reserved(); }
bool IConsole::rev_func9() { return reserved(); }
bool IConsole::rev_func8() { return reserved(); }
bool IConsole::rev_func7() { return reserved(); }
bool IConsole::rev_func6() { return reserved(); }
bool IConsole::rev_func5() { return reserved(); }
bool IConsole::rev_func4() { return reserved(); }
bool IConsole::rev_func3() { return reserved(); }
bool IConsole::rev_func2() { return reserved(); }
bool IConsole::rev_func1() { return reserved(); }

} // namespace Manager
