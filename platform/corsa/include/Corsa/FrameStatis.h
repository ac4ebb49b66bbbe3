#pragma once
// Running frame-rate statistics of one stream.

#include "Corsa/MediaFrame.h"

#include <cstdint>

namespace Corsa {

// Counts the frames handed to DoStatis and reports the rate over the last
// completed window of about one second of presentation time (kind 0, ms).
class CFrameStatis {
public:
    static constexpr uint64_t windowMs = 1000;

    // kind: 0 counts every frame; other kinds are counted the same way.
    void DoStatis(const CMediaFrame& frame, int kind);
    // Frames per second of the last completed window; 0 until one is complete.
    float getFrameRate() const { return m_rate; }
    uint64_t frames() const { return m_total; }

private:
    bool m_started = false;
    uint64_t m_windowStart = 0;
    uint64_t m_lastPts = 0;
    uint32_t m_inWindow = 0;
    uint64_t m_total = 0;
    float m_rate = 0;
};

} // namespace Corsa
