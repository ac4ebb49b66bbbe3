/*
 * Measures how late frames arrive by comparing arrival time minus time stamp with the smallest
 * such difference seen on the current timeline. The results go into running totals and into a
 * period that is emptied when taken. Both onFrame forms end in add, and one mutex guards the state
 * they share with the readers.
 */
#include "FrameMeter.h"

#include "Fundus/Time.h"

#include <algorithm>
#include <array>

namespace Corsa::Detail {

namespace {
constexpr uint64_t jumpMs = 10000; // a time stamp this far off is a new timeline (seek, source change)
} // namespace

const std::vector<uint16_t>& CFrameMeter::videoThresholds()
{
    static const std::vector<uint16_t> t = {100, 200, 400, 800, 1600};
    static_assert(bucketCount == 5);
    return t;
}

const std::vector<uint16_t>& CFrameMeter::audioThresholds()
{
    static const std::vector<uint16_t> t = {50, 100, 200, 400, 800};
    return t;
}

void CFrameMeter::onFrame(uint64_t nowMs, uint64_t ptsMs, uint64_t utcMs, bool video, size_t bytes,
                          uint32_t threshold)
{
    add(nowMs, ptsMs, &utcMs, video, bytes, threshold);
}

void CFrameMeter::onFrame(uint64_t nowMs, uint64_t ptsMs, bool video, size_t bytes, uint32_t threshold)
{
    add(nowMs, ptsMs, nullptr, video, bytes, threshold);
}

// Frames stamped 0, 40, 80 that arrive at 1000, 1040, 1130 have offsets 1000, 1000, 1050, so the
// last is 50 ms late. A smaller offset lowers the baseline for later frames only.
void CFrameMeter::add(uint64_t nowMs, uint64_t ptsMs, const uint64_t* utcMs, bool video, size_t bytes,
                      uint32_t threshold)
{
    std::lock_guard g(m_mutex);
    int64_t offset = static_cast<int64_t>(nowMs) - static_cast<int64_t>(ptsMs);
    if (m_have) {
        // Subtracting the smaller from the larger keeps the unsigned difference from wrapping when
        // time stamps go back.
        uint64_t d = ptsMs > m_lastPts ? ptsMs - m_lastPts : m_lastPts - ptsMs;
        if (d > jumpMs) m_have = false;
    }
    if (!m_have || offset < m_minOffset) m_minOffset = offset;
    m_have = true;
    m_lastPts = ptsMs;
    uint64_t late64 = static_cast<uint64_t>(offset - m_minOffset);
    uint32_t late = late64 > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(late64);

    // Counted in place: the meter of every player is touched on every
    // frame, and a count behind a pointer would be one more cold line each.
    auto bump = [&](std::array<uint16_t, bucketCount>& counts, const std::vector<uint16_t>& thresholds) {
        // Buckets are cumulative: a video frame 450 ms late raises the counts for 100, 200 and
        // 400. A count stops at 65535 instead of wrapping to 0.
        for (size_t i = 0; i < bucketCount; ++i)
            if (late >= thresholds[i] && counts[i] < 0xFFFF) ++counts[i];
    };
    if (video) {
        ++m_totals.videoFrames;
        // A zero arrival means there is no earlier video frame to measure a gap from.
        if (m_lastVideoArrival && nowMs > m_lastVideoArrival)
            m_totals.maxIntervalMs = std::max<uint32_t>(m_totals.maxIntervalMs,
                                                        static_cast<uint32_t>(nowMs - m_lastVideoArrival));
        m_lastVideoArrival = nowMs;
        m_totals.maxVideoLateness = std::max(m_totals.maxVideoLateness, late);
        bump(m_videoCounts, videoThresholds());
    } else {
        ++m_totals.audioFrames;
        m_totals.maxAudioLateness = std::max(m_totals.maxAudioLateness, late);
        bump(m_audioCounts, audioThresholds());
    }
    m_period.maxLateness = std::max(m_period.maxLateness, late);
    // Only the period's first late frame sets the time, and a threshold of 0 turns this off. A
    // clock reading of 0 is stored as 1, because 0 means none.
    if (threshold && late >= threshold && m_period.lateSinceUtcMs == 0) {
        uint64_t utc = utcMs ? *utcMs : Fundus::CTime::getRealMilliSecond();
        m_period.lateSinceUtcMs = utc ? utc : 1;
    }
    m_period.bytes += bytes;
    ++m_period.frames;
}

CFrameMeter::Totals CFrameMeter::totals()
{
    std::lock_guard g(m_mutex);
    Totals t;
    static_cast<Figures&>(t) = m_totals;
    t.videoCounts.assign(m_videoCounts.begin(), m_videoCounts.end());
    t.audioCounts.assign(m_audioCounts.begin(), m_audioCounts.end());
    return t;
}

// Copy and reset share one lock, so a frame counts in exactly one period.
CFrameMeter::Period CFrameMeter::takePeriod()
{
    std::lock_guard g(m_mutex);
    Period p = m_period;
    m_period = Period();
    return p;
}

// The next frame sets a new baseline and the pause before it is not taken for a video gap. Totals
// and period figures stay.
void CFrameMeter::resetBaseline()
{
    std::lock_guard g(m_mutex);
    m_have = false;
    m_lastVideoArrival = 0;
}

} // namespace Corsa::Detail
