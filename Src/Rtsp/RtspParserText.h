#pragma once

#include "Tessel/StrParser.h"

#include <cstring>

namespace Ostrel::Flumen::RtspText {

// Locates name (letter case ignored) from the scanner's position, steps over
// it and the blanks after it, and copies the rest of the line into buf: the
// value's length, or -1 when the name is absent or nothing can be copied.
inline int readHeaderValue(Tessel::CStrParser& scanner, const char* name, char* buf, int size)
{
    if (size > 0)
        buf[0] = '\0';
    if (scanner.LocateStringCase(name) < 0)
        return -1;
    scanner.ConsumeLength(static_cast<int>(std::strlen(name)));
    scanner.ConsumeWhitespaceInLine();
    return scanner.ConsumeSentence("\r\n", buf, size);
}

// Cuts text at the first character of set.
inline void cutAt(char* text, const char* set)
{
    text[std::strcspn(text, set)] = '\0';
}

// Bounded copy that always terminates.
inline void copyText(char* dst, size_t size, const char* src)
{
    if (size == 0)
        return;
    size_t n = std::strlen(src);
    if (n >= size)
        n = size - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

} // namespace Ostrel::Flumen::RtspText
