#include "Fundus/Error.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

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
    char line[1024] = "E ";
    unsigned used = 2 + formatLogStamp(line + 2, sizeof line - 2);
    line[used++] = ' ';
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(line + used, sizeof line - used, fmt, args);
    va_end(args);
    writeErrorOutput(line);
}

unsigned formatLogStamp(char* out, unsigned size)
{
    if (!out || size == 0)
        return 0;
    timespec now{};
    std::tm fields{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0 || !localtime_r(&now.tv_sec, &fields)) {
        out[0] = '\0';
        return 0;
    }
    const int n = std::snprintf(out, size, "%04d-%02d-%02d %02d:%02d:%02d.%03d", fields.tm_year + 1900,
                                fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec,
                                static_cast<int>(now.tv_nsec / 1000000));
    if (n < 0)
        return 0;
    return static_cast<unsigned>(n) < size ? static_cast<unsigned>(n) : size - 1;
}

void writeErrorOutput(const char* text)
{
    std::fputs(text, stderr);
}

} // namespace Fundus
