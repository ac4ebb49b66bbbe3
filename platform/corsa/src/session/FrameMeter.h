#pragma once
// Timing of the frames of one track as they pass (sent from the source or
// received from the peer): lateness against their time stamps, the longest
// gap between video frames, and per-period figures the frame events report.
// Fed from one thread, read from the engine tick: locked.

#include "Fundus/Mutex.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Corsa::Detail {

class CFrameMeter {
public:
    // Lateness buckets reported in the receive statistics (ms).
    static const std::vector<uint16_t>& videoThresholds();
    static const std::vector<uint16_t>& audioThresholds();

    // nowMs monotonic, ptsMs the frame's time stamp, utcMs wall time.
    void onFrame(uint64_t nowMs, uint64_t ptsMs, uint64_t utcMs, bool video, size_t bytes, uint32_t threshold);
    // The same, reading the wall clock only when a frame is the first late one of a period.
    void onFrame(uint64_t nowMs, uint64_t ptsMs, bool video, size_t bytes, uint32_t threshold);

    struct Figures {
        uint32_t videoFrames = 0;
        uint32_t audioFrames = 0;
        uint32_t maxIntervalMs = 0;
        uint32_t maxVideoLateness = 0;
        uint32_t maxAudioLateness = 0;
    };
    struct Totals : Figures {
        std::vector<uint16_t> videoCounts; // per videoThresholds()
        std::vector<uint16_t> audioCounts;
    };
    Totals totals();

    struct Period {
        uint32_t maxLateness = 0;
        uint64_t lateSinceUtcMs = 0; // first frame at or above the threshold (0: none)
        uint64_t bytes = 0;
        uint64_t frames = 0;
    };
    // The figures since the previous call.
    Period takePeriod();
    void resetBaseline();

private:
    void add(uint64_t nowMs, uint64_t ptsMs, const uint64_t* utcMs, bool video, size_t bytes, uint32_t threshold);
    Fundus::CMutex m_mutex;
    bool m_have = false;
    int64_t m_minOffset = 0;
    uint64_t m_lastPts = 0;
    uint64_t m_lastVideoArrival = 0;
    static constexpr size_t bucketCount = 5; // entries of each threshold list
    Figures m_totals; // the counts apart, below: no empty vectors in every track
    std::array<uint16_t, bucketCount> m_videoCounts{};
    std::array<uint16_t, bucketCount> m_audioCounts{};
    Period m_period;
};

} // namespace Corsa::Detail
