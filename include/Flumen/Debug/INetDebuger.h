#pragma once

#include "Fundus/Reserved.h"
#include "Component/IUnknown.h"
#include "Flumen/Export.h"
#include "Fundus/Function.h"

namespace Ostrel::Flumen {

// The debug console (component "INetDebuger"): a TCP text service for
// maintenance on which each received line runs the command procedure that a
// service registered under the line's first word. Procedures are called
// with the argument count and the arguments after the command word.
class FLUMEN_API INetDebuger : public Component::IUnknown {
public:
    using CmdProc = Fundus::TFunction2<int, int, char**>;

    class FLUMEN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
    };

    INetDebuger() = default;
    INetDebuger(const INetDebuger&) = default;
    INetDebuger& operator=(const INetDebuger&) = default;
    ~INetDebuger() override;

    // 0 when listening, -1 on failure.
    virtual int StartModule(unsigned short port);
    virtual int StopModule();
    // 0 added / removed, -1 on bad arguments or a duplicate / unknown name.
    virtual int registerCmd(CmdProc proc, const char* name, const char* help);
    virtual int unregisterCmd(const char* name);

    // Reserved: keep the operation table's size when operations are added.
    FUNDUS_RESERVED_SLOTS(28)
};

} // namespace Ostrel::Flumen
