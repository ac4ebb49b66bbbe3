#pragma once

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
    virtual bool rev_func24();
    virtual bool rev_func23();
    virtual bool rev_func22();
    virtual bool rev_func21();
    virtual bool rev_func20();
    virtual bool rev_func19();
    virtual bool rev_func18();
    virtual bool rev_func17();
    virtual bool rev_func16();
    virtual bool rev_func15();
    virtual bool rev_func14();
    virtual bool rev_func13();
    virtual bool rev_func12();
    virtual bool rev_func11();
    virtual bool rev_func10();
    virtual bool rev_func9();
    virtual bool rev_func8();
    virtual bool rev_func7();
    virtual bool rev_func6();
    virtual bool rev_func5();
    virtual bool rev_func4();
    virtual bool rev_func3();
    virtual bool rev_func2();
    virtual bool rev_func1();
};

} // namespace Manager
