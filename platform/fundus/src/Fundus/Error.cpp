#include "Fundus/Error.h"

#include <cstdarg>
#include <cstdio>

namespace Fundus {

namespace {
thread_local int lastError = 0;
}

void setLastError(int code)
{
    lastError = code;
}

int getLastError()
{
    return lastError;
}

void logError(const char* fmt, ...)
{
    char line[1024];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    std::fprintf(stderr, "%s", line);
}

} // namespace Fundus
