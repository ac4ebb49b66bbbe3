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

} // namespace Ostrel::Flumen
