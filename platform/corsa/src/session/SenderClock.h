#pragma once
// Where a sending track's RTP clock stands at a given moment, for the
// sender reports. An RTP timestamp in a report must be the one of the same
// instant as its NTP time (RFC 3550 6.4.1); the last packet's timestamp is
// as old as that packet, and a frame sent late (a stalled source catching
// up) would carry the stall into every receiver that times its streams by
// the reports. The clock is anchored at the frame that came least late and
// runs on from there; a jump of the stream's timestamps, or an anchor older
// than refreshUs, anchors it again. Not locked: the track guards it.

#include <cstdint>

namespace Corsa::Detail {

class CSenderClock {
public:
    static constexpr int64_t refreshUs = 10000000;
    // A frame no later than this may take over an old anchor.
    static constexpr int64_t refreshLatenessUs = 50000;
    // Timestamps further than this from the anchor's are a new timeline.
    static constexpr int64_t jumpUs = 10000000;

    // A frame of timestamp ts went out at nowUs (a steady clock) on a clock
    // of rate ticks per second.
    void sent(uint32_t ts, int64_t nowUs, uint32_t rate);
    // The RTP timestamp of nowUs; lastTs when nothing was sent yet.
    uint32_t at(int64_t nowUs, uint32_t rate, uint32_t lastTs) const;

private:
    bool m_set = false;
    uint32_t m_ts = 0;
    int64_t m_atUs = 0;
};

} // namespace Corsa::Detail
