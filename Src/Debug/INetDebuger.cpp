#include "Flumen/Debug/INetDebuger.h"

#include "ReservedOperation.h"

namespace Ostrel::Flumen {

const char* INetDebuger::IFactory::iid() { return "INetDebuger"; }
INetDebuger::IFactory::~IFactory() = default;

INetDebuger::~INetDebuger() = default;

int INetDebuger::StartModule(unsigned short) { return notImplemented(); }
int INetDebuger::StopModule() { return notImplemented(); }

int INetDebuger::registerCmd(CmdProc, const char*, const char*)
{
    Fundus::setLastError(Fundus::errReserved);
    return 0;
}

int INetDebuger::unregisterCmd(const char*)
{
    Fundus::setLastError(Fundus::errReserved);
    return 0;
}

bool INetDebuger::rev_func28() { return reserved(); }
bool INetDebuger::rev_func27() { return reserved(); }
bool INetDebuger::rev_func26() { return reserved(); }
bool INetDebuger::rev_func25() { return reserved(); }
bool INetDebuger::rev_func24() { return reserved(); }
bool INetDebuger::rev_func23() { return reserved(); }
bool INetDebuger::rev_func22() { return reserved(); }
bool INetDebuger::rev_func21() { return reserved(); }
bool INetDebuger::rev_func20() { return reserved(); }
bool INetDebuger::rev_func19() { return reserved(); }
bool INetDebuger::rev_func18() { return reserved(); }
bool INetDebuger::rev_func17() { return reserved(); }
bool INetDebuger::rev_func16() { return reserved(); }
bool INetDebuger::rev_func15() { return reserved(); }
bool INetDebuger::rev_func14() { return reserved(); }
bool INetDebuger::rev_func13() { return reserved(); }
bool INetDebuger::rev_func12() { return reserved(); }
bool INetDebuger::rev_func11() { return reserved(); }
bool INetDebuger::rev_func10() { return reserved(); }
bool INetDebuger::rev_func9() { return reserved(); }
bool INetDebuger::rev_func8() { return reserved(); }
bool INetDebuger::rev_func7() { return reserved(); }
bool INetDebuger::rev_func6() { return reserved(); }
bool INetDebuger::rev_func5() { return reserved(); }
bool INetDebuger::rev_func4() { return reserved(); }
bool INetDebuger::rev_func3() { return reserved(); }
bool INetDebuger::rev_func2() { return reserved(); }
bool INetDebuger::rev_func1() { return reserved(); }

} // namespace Ostrel::Flumen
