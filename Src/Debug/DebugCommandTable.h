#pragma once

#include "Flumen/Export.h"
#include "Fundus/Function.h"
#include "Fundus/Mutex.h"

#include <cstddef>
#include <map>
#include <string>

namespace Ostrel::Flumen {

// The console's commands by their first word, and the running of one command
// line. Procedures run with the table's mutex held, so they must not register
// or unregister commands themselves.
class FLUMEN_INTERNAL CDebugCommandTable {
public:
    using Proc = Fundus::TFunction2<int, int, char**>;

    static constexpr size_t maxLineLength = 511;
    static constexpr size_t maxArgLength = 127;
    static constexpr int maxArgs = 64;

    // 0 added; -1 for an empty name or procedure or a name already present
    // (the first procedure stays).
    int add(const Proc& proc, const char* name);
    // 0 removed; -1 for an empty name or one not present.
    int remove(const char* name);

    // Cuts `line` (its first maxLineLength characters) at blanks, tabs and
    // line ends; the first word picks the command, the rest (at most maxArgs,
    // each cut to maxArgLength) are handed to it. Returns whether a command
    // ran.
    bool run(const char* line);

private:
    Fundus::CMutex m_mutex;
    std::map<std::string, Proc> m_commands;
};

} // namespace Ostrel::Flumen
