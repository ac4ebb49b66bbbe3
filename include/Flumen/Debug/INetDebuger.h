#pragma once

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
    virtual bool rev_func28();
    virtual bool rev_func27();
    virtual bool rev_func26();
    virtual bool rev_func25();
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

} // namespace Ostrel::Flumen
