#pragma once

#include "Corsa/IStreamSeparator.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace RelayTest {

using Bytes = std::vector<uint8_t>;

struct Cut {
    Bytes bytes;
    int tag = 0;
};

// Writes bytes into a separator as a transport channel does (in pieces of
// at most chunk bytes) and collects every packet cut; false when a call
// failed.
inline bool feed(Corsa::IStreamSeparator& sep, const Bytes& data, std::vector<Cut>& out, size_t chunk = 65536)
{
    size_t at = 0;
    while (at < data.size()) {
        int room = 0;
        uint8_t* buf = sep.getBuffer(room);
        if (!buf || room <= 0) return false;
        size_t n = std::min({chunk, data.size() - at, static_cast<size_t>(room)});
        std::memcpy(buf, data.data() + at, n);
        at += n;
        int r = sep.separate(static_cast<unsigned>(n));
        if (r < 0) return false;
        // Calls that stop early (end of a frame) are repeated without new bytes.
        for (int pass = 0; pass < 1000; ++pass) {
            int count = 0;
            auto* frames = sep.getFrames(count);
            for (int i = 0; i < r && i < count; ++i)
                out.push_back({Bytes(frames[i].frame.getBuffer(), frames[i].frame.getBuffer() + frames[i].frame.size()),
                               frames[i].tag});
            if (sep.isBufferEmpty() || r == 0) break;
            r = sep.separate(0);
            if (r < 0) return false;
        }
    }
    return true;
}

// One JT/T 1078 packet laid out as the standard's table says.
inline Bytes jttPacket(uint8_t dataType, uint8_t mark, bool marker, uint8_t channel, size_t body, uint16_t seq = 0,
                       uint8_t pt = 98)
{
    Bytes p;
    p.reserve(16 + 12 + 2 + body);
    p = {0x30, 0x31, 0x63, 0x64, 0x81, static_cast<uint8_t>((marker ? 0x80 : 0) | pt),
         static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0x01, 0x39, 0x12, 0x34, 0x56, 0x78, channel,
         static_cast<uint8_t>((dataType << 4) | mark)};
    if (dataType <= 3) p.insert(p.end(), 8, 0);  // time stamp
    if (dataType <= 2) p.insert(p.end(), 4, 0);  // frame intervals
    p.push_back(static_cast<uint8_t>(body >> 8));
    p.push_back(static_cast<uint8_t>(body));
    for (size_t i = 0; i < body; ++i) p.push_back(static_cast<uint8_t>(i * 13 + seq));
    return p;
}

} // namespace RelayTest
