#pragma once

#include "Flumen/Export.h"

namespace Ostrel::Flumen {

// A parsed console command as a command procedure reads it: over the debug
// console's arguments (CNetCmdParser) or over the host console's current
// command. The one exported interface without the component head.
class FLUMEN_API IDebugCmdParser {
public:
    IDebugCmdParser() = default;
    IDebugCmdParser(const IDebugCmdParser&) = default;
    IDebugCmdParser& operator=(const IDebugCmdParser&) = default;
    virtual ~IDebugCmdParser();

    // The command word (empty text when there is none).
    virtual const char* getCmd() = 0;
    // The argument of that index, or null.
    virtual const char* getArg(int index) = 0;

    // Reserved: keep the operation table's size when operations are added.
    virtual bool rev_func30();
    virtual bool rev_func29();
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
