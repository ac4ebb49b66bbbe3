// The RTP clock of the sender reports: the timestamp of the report's own
// instant, anchored at the frame that came least late, so that a stall of
// the source (frames sent late, then in a burst) never moves the reports.
#include "../../platform/corsa/src/session/SenderClock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using Corsa::Detail::CSenderClock;

namespace {

constexpr uint32_t rate = 90000;
constexpr uint32_t frameTicks = 3600; // 40 ms at 90 kHz
constexpr int64_t frameUs = 40000;

TEST(SenderClock, AReportCarriesTheTimestampOfItsOwnInstant)
{
    struct Sent {
        int frame;    // frame number: timestamp base + frame * 40 ms
        int64_t atUs; // when it went out
    };
    struct Case {
        const char* what;
        std::vector<Sent> sent;
        int64_t reportUs;
        int64_t expectedTicks; // from the first frame's timestamp
    };
    const uint32_t base = 0xFFFFF000u; // the clock wraps during the cases
    const Case cases[] = {
        {"nothing sent: the last timestamp", {}, 1000, 0},
        {"frames on time, report 30 ms after the last", {{0, 0}, {1, frameUs}, {2, 2 * frameUs}},
         2 * frameUs + 30000, 2 * frameTicks + 2700},
        {"a 600 ms stall, then the late frames in a burst",
         {{0, 0}, {1, frameUs}, {2, 2 * frameUs + 600000}, {3, 2 * frameUs + 600100}, {4, 2 * frameUs + 600200}},
         2 * frameUs + 600300, (2 * frameUs + 600300) * 9 / 100},
        {"a frame early: it becomes the anchor", {{0, 0}, {1, frameUs - 5000}}, frameUs, frameTicks + 450},
        {"a jump of the timestamps starts a new timeline", {{0, 0}, {1000, frameUs}}, frameUs + 10000,
         1000 * frameTicks + 900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSenderClock clock;
        uint32_t last = base;
        for (const Sent& s : c.sent) {
            last = base + static_cast<uint32_t>(s.frame) * frameTicks;
            clock.sent(last, s.atUs, rate);
        }
        EXPECT_EQ(clock.at(c.reportUs, rate, base), base + static_cast<uint32_t>(c.expectedTicks));
    }
}

// An anchor older than its refresh time gives way to a frame on time, so
// that a source clock slower than the wall's does not pile up.
TEST(SenderClock, AnOldAnchorGivesWayToAFrameOnTime)
{
    CSenderClock clock;
    clock.sent(0, 0, rate);
    // 11 s later by the media clock, 11.01 s by the wall's: 10 ms late.
    const uint32_t ts = 11 * rate;
    const int64_t atUs = 11010000;
    clock.sent(ts, atUs, rate);
    EXPECT_EQ(clock.at(atUs, rate, 0), ts);
}

} // namespace
