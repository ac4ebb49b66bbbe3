#pragma once

#include "FlumenLog.h"

#include <cstdarg>
#include <cstdio>

namespace Ostrel::Flumen {

// Where a console command's text goes: standard output for the host's
// console, the console log level for the debug console. Lines carry their
// own line ends.
class CHttpOxConsoleOutput {
public:
    explicit CHttpOxConsoleOutput(bool toStdout) : m_toStdout(toStdout) {}
    ~CHttpOxConsoleOutput()
    {
        if (m_toStdout) {
            std::fflush(stdout);
        }
    }
    CHttpOxConsoleOutput(const CHttpOxConsoleOutput&) = delete;
    CHttpOxConsoleOutput& operator=(const CHttpOxConsoleOutput&) = delete;

    void print(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        char line[1024];
        va_list args;
        va_start(args, format);
        std::vsnprintf(line, sizeof(line), format, args);
        va_end(args);
        if (m_toStdout) {
            std::fputs(line, stdout);
        } else {
            FLUMEN_LOG(logConsole, "%s", line);
        }
    }

private:
    bool m_toStdout;
};

} // namespace Ostrel::Flumen
