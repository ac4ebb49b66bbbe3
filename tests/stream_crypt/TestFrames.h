#pragma once
// Private frames and small helpers shared by the stream-encryption tests.

#include "Corsa/MediaFrame.h"
#include "Corsa/OXFrame.h"

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace StreamCryptTest {

using Bytes = std::vector<uint8_t>;

inline Bytes pattern(size_t n, uint8_t seed = 1)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed + i * 7);
    return b;
}

// 24-byte header ("OXAV", checksum in byte 23), extension records, payload,
// 8-byte trailer.
inline Bytes makeFrameBytes(const Bytes& payload, uint8_t headerType = 0xFD,
                            const Bytes& ext = {0x81, 25, 2, 25, 0x82, 0, 0, 0, 0x80, 0x07, 0x38, 0x04})
{
    // Sized once and filled in place: appending to the fixed header trips
    // GCC 12's bounds analysis in Release builds.
    Bytes f(24 + ext.size() + payload.size() + 8);
    std::memcpy(f.data(), "OXAV", 4);
    f[4] = headerType;
    f[8] = 42;
    f[22] = uint8_t(ext.size());
    std::copy(ext.begin(), ext.end(), f.begin() + 24);
    std::copy(payload.begin(), payload.end(), f.begin() + 24 + ptrdiff_t(ext.size()));
    std::memcpy(f.data() + f.size() - 8, "VAXO", 4);
    const uint32_t total = uint32_t(f.size());
    for (int i = 0; i < 4; ++i) {
        f[12 + i] = uint8_t(total >> (8 * i));
        f[f.size() - 4 + i] = uint8_t(total >> (8 * i));
    }
    unsigned sum = 0;
    for (int i = 0; i < 23; ++i)
        sum += f[i];
    f[23] = uint8_t(sum);
    return f;
}

inline Corsa::CMediaFrame toFrame(const Bytes& bytes, int type, uint32_t sequence = 0)
{
    Corsa::CMediaFrame frame(bytes.size());
    frame.append(bytes.data(), bytes.size());
    frame.setType(type);
    frame.setSequence(sequence);
    return frame;
}

// A video ('I', 'P' ...) or audio ('A') private frame of a recognisable payload.
inline Corsa::CMediaFrame makeFrame(int type, size_t payloadSize = 300, uint32_t sequence = 0)
{
    const uint8_t headerType = type == 'A' ? 0xF0 : (type == 'P' || type == 2 ? 0xFC : 0xFD);
    const Bytes ext = type == 'A' ? Bytes{0x83, 14, 1, 0} : Bytes{0x81, 25, 2, 25, 0x82, 0, 0, 0, 0x80, 0x07, 0x38, 0x04};
    return toFrame(makeFrameBytes(pattern(payloadSize, uint8_t(type)), headerType, ext), type, sequence);
}

inline Bytes bytesOf(const Corsa::CMediaFrame& f)
{
    return f.valid() && f.getBuffer() ? Bytes(f.getBuffer(), f.getBuffer() + f.size()) : Bytes();
}

// Offset of an extension record in a private frame's extension area, -1 when none.
inline int findRecord(const Bytes& frame, uint8_t tag)
{
    if (frame.size() < 24)
        return -1;
    return Corsa::FindExtFlagLocate(frame.data() + 24, frame[22], tag);
}

bool haveProgram(const char* name);
// `openssl enc -<cipher> -K -iv` over data; empty on failure.
Bytes opensslEnc(const std::string& cipher, const uint8_t* key, size_t keyLen, const uint8_t* iv, const Bytes& data);

} // namespace StreamCryptTest
