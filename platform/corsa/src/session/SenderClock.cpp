/*
 * Keeps one anchor, a timestamp and the time it was sent, which sent() replaces or leaves and at()
 * extrapolates from.
 */
#include "SenderClock.h"

namespace Corsa::Detail {

namespace {

int64_t ticksToUs(int64_t ticks, uint32_t rate) { return rate == 0 ? 0 : ticks * 1000000 / rate; }

} // namespace

void CSenderClock::sent(uint32_t ts, int64_t nowUs, uint32_t rate)
{
    if (m_set && rate != 0) {
        // Signed distance on the wrapping 32-bit clock.
        const int64_t sinceAnchorUs = ticksToUs(static_cast<int32_t>(ts - m_ts), rate);
        // At rate 90000, a timestamp 9000 past the anchor is due 100000 us after it. Sent at
        // 130000 it is 30000 late and a fresh anchor stays; sent at 80000 it takes over.
        const int64_t lateUs = nowUs - (m_atUs + sinceAnchorUs);
        const bool jumped = sinceAnchorUs > jumpUs || sinceAnchorUs < -jumpUs;
        const bool old = nowUs - m_atUs > refreshUs && lateUs <= refreshLatenessUs;
        if (!jumped && !old && lateUs >= 0)
            return;
    }
    m_set = true;
    m_ts = ts;
    m_atUs = nowUs;
}

uint32_t CSenderClock::at(int64_t nowUs, uint32_t rate, uint32_t lastTs) const
{
    if (!m_set)
        return lastTs;
    const int64_t ticks = static_cast<int64_t>(rate) * (nowUs - m_atUs) / 1000000;
    return m_ts + static_cast<uint32_t>(ticks);
}

} // namespace Corsa::Detail
