#pragma once
// One unit of output for a transport channel: a few byte ranges written in
// order with one vectored write, plus whatever keeps their storage alive.
// A frame packed once is shared by every channel that sends it: the units
// of the different peers point into the same bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Corsa {

struct SendSegment {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

struct SendUnit {
    enum Kind : uint8_t { kindCommand = 0, kindMedia = 1 };

    Kind kind = kindMedia;
    bool frameStart = true; // first unit of a frame
    bool keyFrame = false;  // the frame is a video key frame (a point to resume at)
    int level = 0;          // the frame's send level (CTransportStrategy::admitsLevel)
    // Small header written before the segments (up to 8 bytes, e.g. '$' ch u32).
    uint8_t head[8] = {};
    uint8_t headLen = 0;
    std::vector<SendSegment> segments;
    // Storage of the segments: shared packed frames, copies of frames,
    // per-unit header bytes.
    std::shared_ptr<const void> keep;
    std::vector<uint8_t> ownBytes;

    size_t bytes() const
    {
        size_t n = headLen;
        for (const auto& s : segments) n += s.size;
        return n;
    }
};

} // namespace Corsa
