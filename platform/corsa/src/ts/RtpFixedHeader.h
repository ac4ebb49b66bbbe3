/*
 * Builds and reads RTP headers in place in byte buffers: write fills the 12 fixed bytes ahead of a
 * payload, and parse checks a received packet and yields its fields plus a payload span that
 * points into the caller's buffer.
 */
#pragma once
// The 12-byte RTP header (RFC 3550 5.1) as the TS and PS payload formats need it.

#include <cstddef>
#include <cstdint>
#include <span>

namespace Corsa::RtpFixed {

inline constexpr size_t headerSize = 12;

inline void write(uint8_t* p, uint8_t pt, bool marker, uint16_t seq, uint32_t ts, uint32_t ssrc)
{
    // Version 2 with no padding, extension or CSRCs, so the payload starts at byte 12.
    p[0] = 0x80;
    p[1] = uint8_t((marker ? 0x80 : 0) | (pt & 0x7F));
    p[2] = uint8_t(seq >> 8);
    p[3] = uint8_t(seq);
    p[4] = uint8_t(ts >> 24);
    p[5] = uint8_t(ts >> 16);
    p[6] = uint8_t(ts >> 8);
    p[7] = uint8_t(ts);
    p[8] = uint8_t(ssrc >> 24);
    p[9] = uint8_t(ssrc >> 16);
    p[10] = uint8_t(ssrc >> 8);
    p[11] = uint8_t(ssrc);
}

struct View {
    uint8_t pt = 0;
    bool marker = false;
    uint16_t seq = 0;
    uint32_t ts = 0;
    uint32_t ssrc = 0;
    std::span<const uint8_t> payload;
};

// Version 2 only; skips CSRCs and the header extension, removes padding.
inline bool parse(std::span<const uint8_t> b, View& v)
{
    if (b.size() < headerSize || (b[0] >> 6) != 2)
        return false;
    size_t at = headerSize + 4 * size_t(b[0] & 0x0F);
    if (at > b.size())
        return false;
    if (b[0] & 0x10) {
        if (at + 4 > b.size())
            return false;
        // The extension length counts 32-bit words after its own 4-byte header: from offset 12, a
        // length of 1 moves the payload to 20.
        at += 4 + 4 * ((size_t(b[at + 2]) << 8) | b[at + 3]);
        if (at > b.size())
            return false;
    }
    size_t end = b.size();
    if (b[0] & 0x20) {
        const size_t pad = b[end - 1];
        // The last byte counts the padding including itself, so 0 is invalid and a larger count
        // than the payload would cut into the header.
        if (pad == 0 || pad > end - at)
            return false;
        end -= pad;
    }
    v.pt = b[1] & 0x7F;
    v.marker = b[1] & 0x80;
    v.seq = uint16_t((b[2] << 8) | b[3]);
    v.ts = (uint32_t(b[4]) << 24) | (uint32_t(b[5]) << 16) | (uint32_t(b[6]) << 8) | b[7];
    v.ssrc = (uint32_t(b[8]) << 24) | (uint32_t(b[9]) << 16) | (uint32_t(b[10]) << 8) | b[11];
    v.payload = b.subspan(at, end - at);
    return true;
}

}  // namespace Corsa::RtpFixed
