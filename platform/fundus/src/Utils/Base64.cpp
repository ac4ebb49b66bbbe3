/*
 * Turns bytes into Base64 text and back, in buffers the caller supplies. The public functions are
 * thin fronts over one encoder and one decoder; they differ in whether the text is bounded by a
 * length and whether a terminator is written. Lengths are ints, and -1 stands for failure. Both
 * directions check their input and the output room before writing, so a failed call leaves the
 * output untouched.
 */
#include "Utils/Base64.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace Utils {

namespace {

const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of a Base64 character, -1 for anything else.
int valueOf(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// The text ends at its first zero byte or at limit, whichever comes first.
int textLength(const char* src, int limit)
{
    const void* nul = std::memchr(src, 0, static_cast<size_t>(limit));
    return nul ? static_cast<int>(static_cast<const char*>(nul) - src) : limit;
}

// Characters before the padding or the first non-alphabet character.
int dataChars(const char* src, int length)
{
    int n = 0;
    while (n < length && valueOf(static_cast<unsigned char>(src[n])) >= 0)
        ++n;
    return n;
}

int decodedLength(int chars)
{
    // Each full group of four gives three bytes; 2 or 3 extra give 1 or 2.
    return chars / 4 * 3 + (chars % 4 == 3 ? 2 : chars % 4 == 2 ? 1 : 0);
}

int encode(char* dst, int dstSize, const void* src, int srcLen, bool terminate)
{
    const int length = base64EncodeLen(srcLen);
    if (length < 0 || !dst || (srcLen > 0 && !src) || dstSize < length + (terminate ? 1 : 0))
        return -1;
    const uint8_t* in = static_cast<const uint8_t*>(src);
    char* out = dst;
    int i = 0;
    for (; i + 2 < srcLen; i += 3) {
        uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
        *out++ = alphabet[v >> 18];
        *out++ = alphabet[(v >> 12) & 63];
        *out++ = alphabet[(v >> 6) & 63];
        *out++ = alphabet[v & 63];
    }
    if (i < srcLen) {
        // One leftover byte gives two characters and "==", two give three and "=": the single byte
        // 'M' (77) becomes "TQ==".
        uint32_t v = uint32_t(in[i]) << 16 | (i + 1 < srcLen ? uint32_t(in[i + 1]) << 8 : 0);
        *out++ = alphabet[v >> 18];
        *out++ = alphabet[(v >> 12) & 63];
        *out++ = i + 1 < srcLen ? alphabet[(v >> 6) & 63] : '=';
        *out++ = '=';
    }
    if (terminate)
        *out = '\0';
    return length;
}

int decode(void* dst, int dstSize, const char* src, int length)
{
    const int chars = dataChars(src, length);
    // A lone leftover character carries 6 bits, too few for a byte.
    if (chars % 4 == 1)
        return -1;
    // Only padding may follow, and only as much as completes the group.
    int padding = 0;
    while (chars + padding < length && src[chars + padding] == '=')
        ++padding;
    // Padding may be left out, but where present it must fill the group: "TQ" and "TQ==" pass,
    // "TQ=" does not.
    if (chars + padding != length || padding > 2 || (padding && (chars + padding) % 4 != 0))
        return -1;
    const int bytes = decodedLength(chars);
    if (!dst || dstSize < bytes)
        return -1;
    uint8_t* out = static_cast<uint8_t*>(dst);
    uint32_t acc = 0;
    int bits = 0;
    for (int i = 0; i < chars; ++i) {
        // Used bits drop off the top of the unsigned acc; bits counts those still unread. "TQ"
        // yields 77 after 12 bits, and the 4 left over are dropped.
        acc = acc << 6 | uint32_t(valueOf(static_cast<unsigned char>(src[i])));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *out++ = static_cast<uint8_t>(acc >> bits);
        }
    }
    return bytes;
}

} // namespace

int base64EncodeLen(int srcLen)
{
    // Keeps the result plus a terminator within int: with 32 bits the largest srcLen, 1610612730,
    // gives 2147483640.
    if (srcLen < 0 || srcLen > (INT_MAX - 4) / 4 * 3)
        return -1;
    return (srcLen + 2) / 3 * 4;
}

int base64Encode(char* dst, int dstSize, const void* src, int srcLen)
{
    return encode(dst, dstSize, src, srcLen, true);
}

int base64EncodeLenEx(int srcLen)
{
    return base64EncodeLen(srcLen);
}

int base64EncodeEx(char* dst, int dstSize, const void* src, int srcLen)
{
    return encode(dst, dstSize, src, srcLen, false);
}

int base64DecodeLen(const char* src)
{
    // Counts up to the first character outside the alphabet without judging the rest: "TWFu!"
    // gives 3 here, yet base64Decode returns -1 for it.
    return src ? decodedLength(dataChars(src, textLength(src, INT_MAX))) : -1;
}

int base64Decode(void* dst, int dstSize, const char* src)
{
    return src ? decode(dst, dstSize, src, textLength(src, INT_MAX)) : -1;
}

int base64DecodeLenEx2(const char* src, int srcLen)
{
    if (!src || srcLen < 0)
        return -1;
    return decodedLength(dataChars(src, textLength(src, srcLen)));
}

int base64DecodeEx2(void* dst, int dstSize, const char* src, int srcLen)
{
    if (!src || srcLen < 0)
        return -1;
    return decode(dst, dstSize, src, textLength(src, srcLen));
}

} // namespace Utils
