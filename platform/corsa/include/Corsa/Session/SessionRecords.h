#pragma once
// Records of the media-session interface that no other header defines.

#include "Corsa/MediaRequests.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Corsa {

// Per-track RTP counters (getRtpStatInfo). Send tracks fill the sent
// counters and their own SSRC; receive tracks the received ones, the
// sender's SSRC and the last sequence / timestamp that arrived.
struct RtpStatistics {
    uint64_t packetsSent = 0;
    uint64_t bytesSent = 0;
    uint64_t packetsReceived = 0;
    uint64_t bytesReceived = 0;
    uint64_t packetsLost = 0;
    uint32_t jitter = 0; // interarrival jitter in RTP clock units
    uint32_t ssrc = 0;
    uint16_t lastSequence = 0;
    uint32_t lastTimestamp = 0;
    // Receive side: frames dropped because packets were missing or broken,
    // frames handed on, and the jitter in milliseconds.
    uint64_t framesLost = 0;
    uint64_t framesReceived = 0;
    uint32_t jitterMs = 0;
};

// Receive statistics of the whole session since it started (getOption 2 with
// len = sizeof(RecvJitterStat), into a constructed record). Lateness of a
// frame: how much later it arrived than its time stamp says, against the
// earliest arrival seen (ms). Entry i of a count list belongs to entry i of
// its threshold list: frames at least that late.
struct RecvJitterStat {
    uint32_t lostCount = 0;   // RTP packets that never came
    uint32_t lostFrames = 0;  // frames dropped for missing or broken packets
    uint32_t maxInterval = 0; // longest gap between two video frames, ms
    uint32_t videoFrames = 0;
    uint32_t audioFrames = 0;
    uint32_t maxVideoLateness = 0; // ms
    uint32_t maxAudioLateness = 0; // ms
    uint64_t packetsReceived = 0;
    uint64_t bytesReceived = 0;
    std::vector<uint16_t> jitterThresholds; // video, ms
    std::vector<uint16_t> jitterCounts;
    std::vector<uint16_t> audioJitterThresholds; // ms
    std::vector<uint16_t> audioJitterCounts;
};

// Data of events 20 / 21 (kind 6): frames dropped before sending (20) or
// lost on the way in (21) during one report period.
struct LostFrameFigures {
    int32_t trackId = 0;                // 0 video, 1 audio
    const char* lostStartTime = nullptr; // "YYYY-MM-DD HH:MM:SS" UTC of the first loss
    uint32_t lostDuration = 0;          // the period, ms
    uint32_t lostNumber = 0;            // frames
    uint32_t inBandwidth = 0;           // kbit/s received in the period
    uint32_t outBandwidth = 0;          // kbit/s sent in the period
    uint32_t lostCount = 0;             // RTP packets lost (receive) / send refusals
};

// Data of event 22 (kind 7): frames later than the threshold during one
// delay-report period.
struct FrameDelayFigures {
    int32_t trackId = 0;
    const char* delayStartTime = nullptr;
    uint32_t threshold = 0;  // ms
    uint32_t statPeriod = 0; // ms
    uint32_t maxDelay = 0;   // ms
    uint32_t inBandwidth = 0;
    uint32_t outBandwidth = 0;
};

// switchMedia: a new source for a running session.
struct MediaSwitchInfo {
    std::string dataSourceId;
    LiveSourceCreateProc liveCreate;
    TransformatCreateProc transformat;
};

} // namespace Corsa
