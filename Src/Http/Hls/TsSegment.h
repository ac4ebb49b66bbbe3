#pragma once
// The packet record of every store's segments, and one TS segment.

#include "Corsa/MediaFrame.h"

#include <cstdint>
#include <deque>
#include <string>

namespace Ostrel::Flumen {

struct TsPacket {
    int packetType = 0;
    Corsa::CMediaFrame frame;
};

struct TsSegment {
    std::deque<TsPacket> packets;
    int tsLen = 0;
    int duration = 0; // milliseconds
    bool discontinuity = false;
    bool hasKey = false;
    std::string keyUri;
    std::string ivHex;
    uint64_t firstPts = 0; // of its first key frame, milliseconds
};

} // namespace Ostrel::Flumen
