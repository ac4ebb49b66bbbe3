#pragma once

#include "Component/ComPtr.h"
#include "Flumen/Debug/IDebugCmdParser.h"
#include "Manager/IConsole.h"

namespace Ostrel::Flumen {

// A command procedure's view of the command being run on the host's own
// console: it asks the console for its current parser on every call. Holds a
// reference to the console (and its client) while it lives.
class FLUMEN_INTERNAL CConsoleCmdParser : public IDebugCmdParser {
public:
    explicit CConsoleCmdParser(const Component::TComPtr<Manager::IConsole>& console) : m_console(console) {}

    const char* getCmd() override;
    const char* getArg(int index) override;

private:
    Component::TComPtr<Manager::IConsole> m_console;
};

} // namespace Ostrel::Flumen
