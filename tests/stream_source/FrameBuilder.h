/*
 * Lays out a private frame byte by byte: a 24-byte header, the extension records, the payload and
 * an 8-byte trailer, then wraps such bytes in a media frame for code that takes one. Numbers are
 * written little-endian, and the total length goes into both header and trailer. The records are
 * not checked, so a test can pass malformed ones.
 */
#pragma once

#include "Corsa/MediaFrame.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace StreamSourceTest {

// A private frame with any extension records, for the cases the host's own
// frame maker never writes.
inline std::vector<uint8_t> makeFrameBytes(uint8_t type, uint8_t subType, const std::vector<uint8_t>& ext,
                                           const std::vector<uint8_t>& payload = {}, uint32_t dateTime = 0,
                                           uint16_t ms = 0, uint32_t seq = 0)
{
    std::vector<uint8_t> f(24 + ext.size() + payload.size() + 8, 0);
    std::memcpy(f.data(), "OXAV", 4);
    f[4] = type;
    f[5] = subType;
    auto le32 = [&](size_t off, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            f[off + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    le32(8, seq);
    le32(12, static_cast<uint32_t>(f.size()));
    le32(16, dateTime);
    f[20] = static_cast<uint8_t>(ms);
    f[21] = static_cast<uint8_t>(ms >> 8);
    f[22] = static_cast<uint8_t>(ext.size());
    // Covers bytes 0 to 22, so it has to follow the writes to the header fields; a sum of 0x1F3 is
    // stored as 0xF3.
    unsigned sum = 0;
    for (int i = 0; i < 23; ++i)
        sum += f[i];
    f[23] = static_cast<uint8_t>(sum & 0xFF);
    if (!ext.empty())
        std::memcpy(f.data() + 24, ext.data(), ext.size());
    if (!payload.empty())
        std::memcpy(f.data() + 24 + ext.size(), payload.data(), payload.size());
    std::memcpy(f.data() + f.size() - 8, "VAXO", 4);
    le32(f.size() - 4, static_cast<uint32_t>(f.size()));
    return f;
}

inline Corsa::CMediaFrame toMediaFrame(const std::vector<uint8_t>& bytes, int type)
{
    Corsa::CMediaFrame frame(bytes.size());
    frame.append(bytes.data(), bytes.size());
    frame.setType(type);
    return frame;
}

} // namespace StreamSourceTest
