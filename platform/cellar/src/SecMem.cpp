/*
 * Wraps the C library's bounded formatting and length calls, giving null pointers a defined
 * result.
 */
#include "Cellar/SecMem.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

int sec_snprintf(char* buf, std::size_t size, const char* fmt, ...)
{
    if (buf == nullptr || size == 0 || fmt == nullptr)
        return -1;
    va_list args;
    va_start(args, fmt);
    const int wanted = std::vsnprintf(buf, size, fmt, args);
    va_end(args);
    if (wanted < 0) {
        // A failed format may leave partial text, so buf becomes empty.
        buf[0] = '\0';
        return -1;
    }
    // vsnprintf reports what it would have written; we report what we did.
    return static_cast<std::size_t>(wanted) >= size ? static_cast<int>(size - 1) : wanted;
}

std::size_t sec_strlen(const char* s, std::size_t max)
{
    // With no NUL among the first max characters, the result is max.
    return s == nullptr ? 0 : strnlen(s, max);
}
