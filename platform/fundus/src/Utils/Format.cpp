/*
 * Formats into a fixed buffer and returns the length stored, not the length wanted.
 */
#include "Utils/Format.h"

#include <cstdarg>
#include <cstdio>

namespace Utils {

int snprintf_x(char* buffer, size_t size, const char* fmt, ...)
{
    if (!buffer || size == 0 || !fmt)
        return -1;
    va_list args;
    va_start(args, fmt);
    int wanted = std::vsnprintf(buffer, size, fmt, args);
    va_end(args);
    if (wanted < 0) {
        buffer[0] = '\0';
        return -1;
    }
    // "hello" into 4 bytes stores "hel" and returns 3.
    return static_cast<size_t>(wanted) < size ? wanted : static_cast<int>(size - 1);
}

} // namespace Utils
