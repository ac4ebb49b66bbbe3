#pragma once
// Private frames made in the test, for the fMP4 builder and transformat.

#include "Corsa/MediaFrame.h"
#include "Corsa/OXFrame.h"

#include <cstdint>
#include <vector>

namespace Fmp4Test {

inline Corsa::CMediaFrame privateFrame(int type, const std::vector<uint8_t>& payload, uint64_t pts, int slice = 0)
{
    Corsa::COXFrame builder;
    builder.SetFrameType(type);
    int headerLen = 0;
    const int total = builder.SetLength(static_cast<int>(payload.size()), headerLen);
    std::vector<uint8_t> bytes(static_cast<size_t>(total));
    std::copy(payload.begin(), payload.end(), bytes.begin() + headerLen);
    builder.Make(bytes.data(), total);
    Corsa::CMediaFrame frame(bytes.size());
    frame.append(bytes.data(), bytes.size());
    frame.setType(type);
    frame.setPts(pts, 0);
    frame.setSlice(slice);
    return frame;
}

// One Annex-B NAL unit of n bytes after a 4-byte start code.
inline std::vector<uint8_t> annexB(uint8_t nalHeader, size_t n)
{
    std::vector<uint8_t> out = {0, 0, 0, 1, nalHeader};
    for (size_t i = 1; i < n; ++i)
        out.push_back(static_cast<uint8_t>(0x40 + i % 64));
    return out;
}

// An ADTS frame (AAC LC, 48000 Hz, mono) around n raw bytes; with a CRC
// the header is 9 bytes.
inline std::vector<uint8_t> adts(size_t n, bool crc = false)
{
    const size_t header = crc ? 9 : 7;
    const size_t length = header + n;
    std::vector<uint8_t> out = {0xFF, static_cast<uint8_t>(crc ? 0xF0 : 0xF1), static_cast<uint8_t>((1 << 6) | (3 << 2)),
                                static_cast<uint8_t>((1 << 6) | ((length >> 11) & 3)),
                                static_cast<uint8_t>((length >> 3) & 0xFF),
                                static_cast<uint8_t>(((length & 7) << 5) | 0x1F), 0xFC};
    if (crc) {
        out.push_back(0x12);
        out.push_back(0x34);
    }
    for (size_t i = 0; i < n; ++i)
        out.push_back(static_cast<uint8_t>(0x21 + i % 50));
    return out;
}

inline uint32_t be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Offset of the first box of that type at or after `from` inside the bytes
// (searching the type characters), SIZE_MAX when none.
inline size_t findBox(const uint8_t* p, size_t n, const char* type, size_t from = 0)
{
    for (size_t i = from + 4; i + 4 <= n; ++i)
        if (p[i] == uint8_t(type[0]) && p[i + 1] == uint8_t(type[1]) && p[i + 2] == uint8_t(type[2]) &&
            p[i + 3] == uint8_t(type[3]))
            return i - 4;
    return SIZE_MAX;
}

} // namespace Fmp4Test
