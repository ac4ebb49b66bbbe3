#pragma once

#include "Fundus/Reserved.h"
#include "Component/IUnknown.h"
#include "Fundus/Function.h"

namespace Ostrel::Flumen {
class IDebugCmdParser;
}

namespace Manager {

// The host's local console; services register their commands on it beside
// the library's debug console.
class IConsole : public Component::IUnknown {
public:
    using CmdProc = Fundus::TFunction2<int, int, char**>;

    class IFactory : public Component::IFactoryUnknown {
    public:
        // The component name the host registers its factory under.
        static const char* iid();
        ~IFactory() override;

    };

    ~IConsole() override;

    virtual bool hostOperation5();  // the host's own
    virtual bool hostOperation6();  // the host's own
    virtual int registerCmd(CmdProc proc, const char* name, const char* help);
    virtual bool hostOperation8();  // the host's own
    virtual bool hostOperation9();  // the host's own
    virtual bool hostOperation10();  // the host's own
    virtual bool hostOperation11();  // the host's own
    // The parser of the command being run, or null.
    virtual Ostrel::Flumen::IDebugCmdParser* getCmdParser();
    // Reserved: keep the operation table's size when operations are added.
    FUNDUS_RESERVED_SLOTS(24)
};

} // namespace Manager
