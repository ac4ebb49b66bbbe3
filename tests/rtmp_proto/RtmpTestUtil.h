#pragma once

#include "Corsa/MediaFrame.h"
#include "Rtmp/Protocol/RtmpSeparator.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace RtmpTest {

using Bytes = std::vector<uint8_t>;

inline Bytes hex(const std::string& text)
{
    Bytes out;
    int hi = -1;
    for (char c : text) {
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (v < 0)
            continue;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<uint8_t>(hi * 16 + v));
            hi = -1;
        }
    }
    return out;
}

inline Bytes frameBytes(const Corsa::CMediaFrame& f) { return Bytes(f.getBuffer(), f.getBuffer() + f.size()); }

// One cut message: its head record (for non-media) and payload.
struct Cut {
    int tag = 0;
    bool handshake = false;
    Ostrel::Flumen::RtmpFrameHead head{};
    Bytes bytes; // payload, or the whole FLV tag for media
};

// Feeds bytes to a separator in pieces of `step` (0: all at once), after a
// dummy handshake when `skipHandshake`; collects what it cuts. False when
// separate failed.
inline bool feed(Ostrel::Flumen::CRtmpSeparator& sep, const Bytes& data, size_t step, std::vector<Cut>& out)
{
    size_t at = 0;
    while (at < data.size()) {
        int room = 0;
        uint8_t* buf = sep.getBuffer(room);
        if (!buf || room <= 0)
            return false;
        size_t n = std::min<size_t>(static_cast<size_t>(room), data.size() - at);
        if (step)
            n = std::min(n, step);
        std::copy(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n), buf);
        at += n;
        const int statusBefore = sep.handshakeStatus();
        if (sep.separate(static_cast<unsigned>(n)) < 0)
            return false;
        const int blocks = sep.handshakeStatus() - statusBefore;
        int count = 0;
        auto* frames = sep.getFrames(count);
        for (int i = 0; i < count; ++i) {
            Cut c;
            c.tag = frames[i].tag;
            c.handshake = i < blocks;
            const uint8_t* p = frames[i].frame.getBuffer();
            size_t len = static_cast<size_t>(frames[i].length);
            if (c.tag == -1 && !c.handshake) {
                std::memcpy(&c.head, p, sizeof c.head);
                c.bytes.assign(p + sizeof c.head, p + len);
            } else {
                c.bytes.assign(p, p + len);
            }
            out.push_back(std::move(c));
        }
    }
    return true;
}

inline void skipHandshake(Ostrel::Flumen::CRtmpSeparator& sep)
{
    std::vector<Cut> ignored;
    feed(sep, Bytes(3073, 0), 0, ignored);
}

// The payloads of whole messages in a chunked byte run.
inline std::vector<Cut> dechunk(const Bytes& wire, uint32_t chunkSize = 128)
{
    Ostrel::Flumen::CRtmpSeparator sep;
    skipHandshake(sep);
    if (chunkSize != 128)
        sep.SetChunkSize(chunkSize);
    std::vector<Cut> out;
    feed(sep, wire, 0, out);
    return out;
}

} // namespace RtmpTest
