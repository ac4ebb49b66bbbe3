/*
 * Builds test traffic from the inside out and collects what comes back. A payload from text,
 * filled or one of the '$' builders is wrapped and masked by clientFrame, and operator+ joins
 * frames into a stream. The feed function then pushes that stream through a separator and stores
 * each result as a Cut, while a ControlLog set as the callback keeps the control events.
 */
#pragma once
// Client-side WebSocket frames and a driver that feeds a separator the way
// the connection channel does.

#include "Rtsp/Server/WebSocket/WebSocketSeparator.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace WebSocketTest {

using Bytes = std::vector<uint8_t>;

inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Bytes is a standard vector, so argument lookup does not search this namespace. Callers need the
// using directive for the operator to be found.
inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Tests fill this by position, for example {0x2, true, true, 0, 16}, so the order of the fields
// must stay.
struct FrameSpec {
    uint8_t opcode = 0x2;
    bool fin = true;
    bool masked = true;
    uint8_t rsv = 0;
    // Force the 16- or 64-bit length form (0: shortest).
    int lengthForm = 0;
};

// One client frame around payload; `declared` overrides the length written.
inline Bytes clientFrame(const Bytes& payload, FrameSpec spec = {}, const uint64_t* declared = nullptr)
{
    // Only the written length changes; the payload is appended as given. A declared length with an
    // empty payload gives a bare header.
    const uint64_t length = declared != nullptr ? *declared : payload.size();
    Bytes out;
    out.push_back(static_cast<uint8_t>((spec.fin ? 0x80 : 0) | (spec.rsv << 4) | spec.opcode));
    const uint8_t mask = spec.masked ? 0x80 : 0;
    // A forced 16-bit form falls through to the 64-bit one when the length does not fit, so the
    // written length is never cut short.
    if (spec.lengthForm == 0 && length < 126) {
        out.push_back(static_cast<uint8_t>(mask | length));
    } else if (spec.lengthForm != 64 && length <= 0xFFFF) {
        out.push_back(mask | 126);
        out.push_back(static_cast<uint8_t>(length >> 8));
        out.push_back(static_cast<uint8_t>(length));
    } else {
        out.push_back(mask | 127);
        // High byte first. The index is signed because the loop ends by going below zero.
        for (int i = 7; i >= 0; --i) {
            out.push_back(static_cast<uint8_t>(length >> (8 * i)));
        }
    }
    const uint8_t key[4] = {0x37, 0xFA, 0x21, 0x3D};
    if (spec.masked) {
        out.insert(out.end(), key, key + 4);
    }
    for (size_t i = 0; i < payload.size(); ++i) {
        // The key restarts at its first byte in every frame, including the continuation frames of
        // one message.
        out.push_back(spec.masked ? static_cast<uint8_t>(payload[i] ^ key[i % 4]) : payload[i]);
    }
    return out;
}

// '$' packets: two-byte mode, four-byte mode, extended four-byte form.
inline Bytes dollar16(uint8_t channel, const Bytes& payload)
{
    // The payload must stay within 65535 bytes, as higher length bits are dropped. 2000 is written
    // as 0x07, 0xD0.
    Bytes out = {'$', channel, static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size())};
    return out + payload;
}

inline Bytes be32(uint32_t v)
{
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

inline Bytes dollar32(uint8_t channel, const Bytes& payload)
{
    return Bytes{'$', channel} + be32(static_cast<uint32_t>(payload.size())) + payload;
}

inline Bytes dollarExtended(uint8_t channel, uint8_t kind, const Bytes& extension, const Bytes& payload,
                            uint32_t totalOverride = 0)
{
    // The total counts the six bytes after it (channel, kind and the extension length) plus
    // extension and payload: 30 + 4 + 6 = 40. An override of 0 means "compute it", so a total of 0
    // cannot be forced.
    const uint32_t total =
        totalOverride != 0 ? totalOverride : static_cast<uint32_t>(payload.size() + extension.size() + 6);
    // The 0xFF in the channel place marks the extended form, and the real channel comes after the
    // total. That channel may itself be 255.
    return Bytes{'$', 0xFF} + be32(total) + Bytes{channel, kind} + be32(static_cast<uint32_t>(extension.size())) +
           extension + payload;
}

inline Bytes filled(size_t n, uint8_t seed = 1)
{
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) {
        // The step of 7 wraps modulo 256 and repeats only after 256 bytes, so shifted or lost
        // bytes show up in a comparison.
        out[i] = static_cast<uint8_t>(seed + i * 7);
    }
    return out;
}

struct Cut {
    int tag;
    // A copy, so the record stays valid whatever the separator does with its frames later.
    Bytes bytes;
    int dataType;
    uint32_t operId;
};

struct Control {
    int event;
    Bytes payload;
};

// Records what the separator tells its owner.
struct ControlLog {
    std::vector<Control> events;
    void onControl(int event, const uint8_t* data, int length)
    {
        // A length of zero or less gives an empty payload instead of a backward range.
        events.push_back({event, Bytes(data, data + (length > 0 ? length : 0))});
    }
};

// Feeds the bytes in reads of at most `chunk` bytes, cutting as the channel
// does. 0, or -1 at the first failure.
inline int feed(Ostrel::Flumen::CWebSocketSeparator& separator, const Bytes& bytes, size_t chunk,
                std::vector<Cut>& cuts)
{
    size_t at = 0;
    while (at < bytes.size()) {
        int room = 0;
        uint8_t* space = separator.getBuffer(room);
        if (space == nullptr || room <= 0) {
            return -1;
        }
        const size_t n = std::min({chunk, static_cast<size_t>(room), bytes.size() - at});
        std::memcpy(space, bytes.data() + at, n);
        at += n;
        int r = separator.separate(static_cast<unsigned>(n));
        while (true) {
            // Checked before the frames are fetched, so packets cut in the failing call itself are
            // not collected.
            if (r < 0) {
                return -1;
            }
            int count = 0;
            auto* frames = separator.getFrames(count);
            for (int i = 0; i < count; ++i) {
                const auto& f = frames[i];
                cuts.push_back({f.tag, Bytes(f.frame.getBuffer(), f.frame.getBuffer() + f.frame.size()),
                                f.frame.getDataType(), f.frame.getOperId()});
            }
            // Stopping when nothing came out matters: a partly received frame keeps the buffer
            // non-empty, and the loop would otherwise spin without new bytes.
            if (count == 0 || separator.isBufferEmpty()) {
                break;
            }
            r = separator.separate(0);
        }
    }
    return 0;
}

} // namespace WebSocketTest
