#pragma once

#include <cstddef>

// Bounded string helpers. Both never read or write past the size they are
// given; the output of sec_snprintf is always NUL-terminated (when size > 0).

// Formats like snprintf into buf[size]; truncates. Returns the number of
// characters written (not counting the NUL), or -1 for a null buffer, a zero
// size or a formatting error.
int sec_snprintf(char* buf, std::size_t size, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Length of s, looking at no more than max characters; 0 for null.
std::size_t sec_strlen(const char* s, std::size_t max);
