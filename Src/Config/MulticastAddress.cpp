#include "Config/MulticastAddress.h"

#include "FlumenLog.h"

#include <cstring>

namespace Ostrel::Flumen {

bool parseIpv4Literal(const char* text, unsigned char out[4])
{
    const char* p = text;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (*p != '.') {
                return false;
            }
            ++p;
        }
        int value = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + (*p - '0');
            if (++digits > 3 || value > 255) {
                return false;
            }
            ++p;
        }
        if (digits == 0) {
            return false;
        }
        out[part] = static_cast<unsigned char>(value);
    }
    return *p == '\0';
}

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

bool parseIpv6Literal(const char* text, unsigned char out[16])
{
    unsigned char bytes[16] = {};
    int length = 0;       // bytes written so far
    int gap = -1;         // byte index of "::", if any
    const char* p = text;
    if (p[0] == ':') {
        if (p[1] != ':') {
            return false;
        }
        gap = 0;
        p += 2;
    }
    while (*p != '\0') {
        // An IPv4 tail takes the last four bytes.
        const char* dot = std::strchr(p, '.');
        const char* colon = std::strchr(p, ':');
        if (dot && !colon) {
            if (length > 12) {
                return false;
            }
            unsigned char v4[4];
            if (!parseIpv4Literal(p, v4)) {
                return false;
            }
            std::memcpy(bytes + length, v4, 4);
            length += 4;
            p += std::strlen(p);
            break;
        }
        int value = 0;
        int digits = 0;
        while (hexValue(*p) >= 0) {
            value = value * 16 + hexValue(*p);
            if (++digits > 4) {
                return false;
            }
            ++p;
        }
        if (digits == 0 || length > 14) {
            return false;
        }
        bytes[length++] = static_cast<unsigned char>(value >> 8);
        bytes[length++] = static_cast<unsigned char>(value & 0xFF);
        if (*p == '\0') {
            break;
        }
        if (*p != ':') {
            return false;
        }
        ++p;
        if (*p == ':') {
            if (gap >= 0) {
                return false;
            }
            gap = length;
            ++p;
        } else if (*p == '\0') {
            return false;  // a single trailing ':'
        }
    }
    if (gap < 0) {
        if (length != 16) {
            return false;
        }
    } else {
        if (length > 14) {
            return false;
        }
        const int tail = length - gap;
        std::memmove(bytes + 16 - tail, bytes + gap, static_cast<size_t>(tail));
        std::memset(bytes + gap, 0, static_cast<size_t>(16 - tail - gap));
    }
    std::memcpy(out, bytes, 16);
    return true;
}

bool isValidMulticastAddress(const char* address, const void* owner)
{
    if (address == nullptr) {
        FLUMEN_LOG(logError, "[%p], multicast address is NULL\n", owner);
        return false;
    }
    if (std::strchr(address, ':') == nullptr) {
        unsigned char v4[4];
        if (!parseIpv4Literal(address, v4)) {
            return false;
        }
        if (v4[0] >= 224 && v4[0] <= 239) {
            return true;
        }
        FLUMEN_LOG(logError, "[%p], invalid multicast address %s\n", owner, address);
        return false;
    }
    unsigned char v6[16];
    if (parseIpv6Literal(address, v6) && v6[0] == 0xFF) {
        return true;
    }
    FLUMEN_LOG(logError, "[%p], invalid ipv6 multicast address\n", owner);
    FLUMEN_LOG(logDebug, "[%p], invalid ipv6 multicast address %s\n", owner, address);
    return false;
}

} // namespace Ostrel::Flumen
