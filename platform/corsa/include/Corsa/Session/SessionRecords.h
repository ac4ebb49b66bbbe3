#pragma once
// Records of the media-session interface that no other header defines.

#include "Corsa/MediaRequests.h"

#include <cstdint>
#include <string>

namespace Corsa {

// Per-track RTP counters (getRtpStatInfo).
struct RtpStatistics {
    uint64_t packetsSent = 0;
    uint64_t bytesSent = 0;
    uint64_t packetsReceived = 0;
    uint64_t bytesReceived = 0;
    uint64_t packetsLost = 0;
    uint32_t jitter = 0;
    uint32_t ssrc = 0;
    uint16_t lastSequence = 0;
    uint32_t lastTimestamp = 0;
};

// switchMedia: a new source for a running session.
struct MediaSwitchInfo {
    std::string dataSourceId;
    LiveSourceCreateProc liveCreate;
    TransformatCreateProc transformat;
};

} // namespace Corsa
