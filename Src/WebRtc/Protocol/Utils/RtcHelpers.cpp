/*
 * Helpers for log text, random strings, text replacement and raw socket addresses. They work
 * independently and keep no state between calls apart from the constant tables they draw
 * characters from.
 */
#include "WebRtc/Protocol/Utils/RtcHelpers.h"

#include "Corsa/Random.h"
#include "Tessel/SockAddr.h"

#include <climits>
#include <cstring>

namespace Ostrel::Flumen {

std::string hexDumpString(const unsigned char* data, int length, int maximum)
{
    // The text must fit a 16385-character area with its terminating zero.
    constexpr size_t area = 16385;
    std::string text;
    if (!data || length < 1)
        return text;
    static const char digits[] = "0123456789abcdef";
    bool full = false;
    for (int i = 0; i < length && i < maximum; ++i) {
        // The 3 stands for two digits and the terminating zero, so a byte is written whole or not
        // at all.
        if (text.size() + 3 > area) {
            full = true;
            break;
        }
        text += digits[data[i] >> 4];
        text += digits[data[i] & 0x0f];
        // A separator is written only if another byte is due, so a dump that runs to its end needs
        // no trimming.
        if (i < length - 1 && i < maximum - 1) {
            if (text.size() + 2 > area) {
                full = true;
                break;
            }
            text += ' ';
            if ((i + 1) % 128 == 0) {
                if (text.size() + 2 > area) {
                    full = true;
                    break;
                }
                text += '\n';
            }
        }
    }
    // Stopping at the size limit can leave a separator with no byte after it. The line feed goes
    // first because it was written after the blank.
    if (full) {
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        if (!text.empty() && text.back() == ' ')
            text.pop_back();
    }
    return text;
}

std::string hexDumpString(const unsigned char* data, int length)
{
    return hexDumpString(data, length, INT_MAX);
}

std::string hexDumpString(const std::string& data)
{
    return hexDumpString(reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
}

std::string randomString(int count)
{
    // Digits five times over, then the letters: a digit is five times as
    // likely as any one letter.
    static const std::string pool = [] {
        // The pool has 5 * 10 + 26 = 76 characters, so a given digit has a chance of about 5 in
        // 76.
        std::string chars;
        for (int i = 0; i < 5; ++i)
            chars += "0123456789";
        chars += "abcdefghijklmnopqrstuvwxyz";
        return chars;
    }();
    std::string out;
    if (count < 1)
        return out;
    out.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        out += pool[Corsa::random_uint32() % pool.size()];
    return out;
}

std::string replaceAllString(std::string text, std::string pattern, std::string replacement)
{
    // Both cases would keep the loop below from ending, as the search would find the pattern at
    // the same place again.
    if (pattern == replacement || pattern.empty())
        return text;
    size_t at = text.find(pattern);
    while (at != std::string::npos) {
        text.replace(at, pattern.size(), replacement);
        // Searching from the inserted text lets a replacement form a new match with what follows:
        // "aaaa" with "aa" replaced by "a" shrinks to "a".
        at = text.find(pattern, at);
    }
    return text;
}

int sockAddrToBytes(const Tessel::CSockAddr& addr, unsigned char* out, size_t* length, uint16_t* port)
{
    if (!out || !length || !port)
        return -1;
    if (addr.GetAddrType() == Tessel::CSockAddr::ADDR_TYPE_IPV6 && *length >= 16) {
        // The local array keeps out untouched if the address cannot be read.
        uint8_t bytes[16];
        if (addr.GetIpv6Bytes(bytes) < 0)
            return -1;
        std::memcpy(out, bytes, 16);
        *length = 16;
        *port = addr.GetPort();
        return 0;
    }
    if (addr.GetAddrType() == Tessel::CSockAddr::ADDR_TYPE_IPV4 && *length >= 4) {
        const uint32_t ip = addr.GetIp();
        // Copied in memory order, without a byte swap.
        std::memcpy(out, &ip, 4);
        *length = 4;
        *port = addr.GetPort();
        return 0;
    }
    return -1;
}

} // namespace Ostrel::Flumen
