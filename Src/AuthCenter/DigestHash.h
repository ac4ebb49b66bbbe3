#pragma once

#include "Flumen/Export.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Ostrel::Flumen {

// Digests of Digest authentication as lower-case hexadecimal text. A null
// input (and for SM3 an empty one) leaves out unchanged.
FLUMEN_INTERNAL void hashMD5(const char* data, size_t length, std::string& out);
FLUMEN_INTERNAL void hash256(const char* data, size_t length, std::string& out);
FLUMEN_INTERNAL void hashSm3(const char* data, size_t length, std::string& out);

inline std::string hashMD5(const std::string& text)
{
    std::string out;
    hashMD5(text.data(), text.size(), out);
    return out;
}
inline std::string hash256(const std::string& text)
{
    std::string out;
    hash256(text.data(), text.size(), out);
    return out;
}
inline std::string hashSm3(const std::string& text)
{
    std::string out;
    hashSm3(text.data(), text.size(), out);
    return out;
}

// HMAC-SHA-256 of data under key as hexadecimal text; empty on failure.
FLUMEN_INTERNAL std::string hmacSha256Hex(const void* key, size_t keyLength, const std::string& data);

// Constant-time comparison of two texts of any length.
FLUMEN_INTERNAL bool sameSecret(const std::string& a, const std::string& b);

} // namespace Ostrel::Flumen
