/*
 * Feeds hand-made frames through the pts correction and compares the steps between the results. A
 * frame carries two times, a wall clock in whole seconds and a 16-bit millisecond counter that
 * wraps, and the cases set them at odds to show which one decides the step. The corrector keeps
 * state for each media between calls, so the order of frames matters and independent scenarios
 * start with a new object.
 */
#include "FrameBuilder.h"

#include "Corsa/OXFrame.h"
#include "StreamSource/FrameCorrection.h"

#include <gtest/gtest.h>

using namespace Ostrel::Flumen;

namespace {

// The counter runs free of the clock: ms may be 65500, and it wraps to 0 after 65535, not at the
// full second.
struct Clock {
    int hour, minute, second;
    uint16_t ms;
};

Corsa::CMediaFrame frameAt(Clock c, uint8_t type = 0xFC, int dataType = Corsa::dataTypeDefault)
{
    // The date is fixed, so the clocks of two frames differ by time of day alone; 11:59:50 after
    // 12:00:05 is a step of -15 s.
    Corsa::OXDateTime t;
    t.year = 2026;
    t.month = 3;
    t.day = 10;
    t.hour = c.hour;
    t.minute = c.minute;
    t.second = c.second;
    auto bytes = StreamSourceTest::makeFrameBytes(type, 0, {0x81, 25, 2, 25}, {1, 2, 3}, Corsa::packDateTime(t), c.ms);
    Corsa::CMediaFrame f = StreamSourceTest::toMediaFrame(bytes, type == 0xF0 ? 'A' : 'P');
    f.setDataType(dataType);
    return f;
}

// pts of each frame after the first, relative to the first.
std::vector<int64_t> run(CFrameCorrection& fc, const std::vector<Clock>& clocks, int media = 0)
{
    // Differences are signed because a clock set back or a backward wrap puts a frame before the
    // first one.
    std::vector<int64_t> out;
    uint64_t first = 0;
    for (size_t i = 0; i < clocks.size(); ++i) {
        Corsa::CMediaFrame f = frameAt(clocks[i]);
        fc.correction_pts(media, f);
        if (i == 0)
            first = f.getPts();
        else
            out.push_back(static_cast<int64_t>(f.getPts()) - static_cast<int64_t>(first));
    }
    return out;
}

} // namespace

TEST(FrameCorrection, FirstFrameTakesItsWallClockSecond)
{
    // The counter's 777 is left out of the first pts, which is a whole second; audio with counter
    // 5 in the same second therefore gets the same base.
    CFrameCorrection fc;
    Corsa::CMediaFrame f = frameAt({12, 0, 0, 777});
    fc.correction_pts(0, f);
    const uint64_t base = f.getPts();
    EXPECT_EQ(base % 1000, 0u);
    Corsa::CMediaFrame a = frameAt({12, 0, 0, 5}, 0xF0);
    fc.correction_pts(1, a);
    EXPECT_EQ(a.getPts(), base); // each media from its own first frame
}

TEST(FrameCorrection, NormalModeSteps)
{
    // Within a second or into the next one the counter gives the step: 65536 - 65500 + 20 = 56. On
    // the larger jumps the clock does: +5 s, then -15 s, ends 10000 before the first frame.
    struct Case {
        const char* name;
        std::vector<Clock> clocks;
        std::vector<int64_t> expected;
    } cases[] = {
        {"same second", {{12, 0, 0, 500}, {12, 0, 0, 540}}, {40}},
        {"counter wrap", {{12, 0, 0, 65500}, {12, 0, 0, 20}}, {56}},
        {"next second", {{12, 0, 0, 900}, {12, 0, 1, 940}}, {40}},
        {"jump forward and back", {{12, 0, 0, 0}, {12, 0, 5, 0}, {11, 59, 50, 0}}, {5000, -10000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFrameCorrection fc;
        EXPECT_EQ(run(fc, c.clocks), c.expected);
    }
}

TEST(FrameCorrection, MsDeltaModeFollowsCounter)
{
    // Three seconds on the clock count for nothing in the first case, where the counter moved 40.
    // A wrap is taken the short way round: 65500 to 30 is +66, 30 to 65500 is -66. A clock set
    // back 10 s with an unmoved counter still gives -10000.
    struct Case {
        const char* name;
        std::vector<Clock> clocks;
        std::vector<int64_t> expected;
    } cases[] = {
        {"plain", {{12, 0, 0, 100}, {12, 0, 3, 140}}, {40}},
        {"forward wrap", {{12, 0, 0, 65500}, {12, 0, 0, 30}}, {66}},
        {"backward wrap", {{12, 0, 0, 30}, {12, 0, 0, 65500}}, {-66}},
        {"clock set back", {{12, 0, 10, 0}, {12, 0, 0, 0}}, {-10000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFrameCorrection fc;
        fc.set_ms_delta_mode(true);
        EXPECT_EQ(run(fc, c.clocks), c.expected);
    }
}

TEST(FrameCorrection, NewFileMark)
{
    CFrameCorrection fc;
    Corsa::CMediaFrame a = frameAt({12, 0, 0, 0});
    fc.correction_pts(0, a);
    Corsa::CMediaFrame b = frameAt({12, 0, 0, 200});
    fc.correction_pts(0, b);
    Corsa::CMediaFrame c = frameAt({12, 0, 1, 9000}, 0xFC, Corsa::dataTypeNewFile);
    fc.correction_pts(0, c);
    EXPECT_EQ(c.getPts() - b.getPts(), 40u); // counter ignored across files

    // A file that starts 10 s later takes the clock step.
    CFrameCorrection later;
    Corsa::CMediaFrame d = frameAt({12, 0, 0, 0});
    later.correction_pts(0, d);
    Corsa::CMediaFrame e = frameAt({12, 0, 0, 900});
    later.correction_pts(0, e);
    Corsa::CMediaFrame f = frameAt({12, 0, 10, 0}, 0xFC, Corsa::dataTypeNewFile);
    later.correction_pts(0, f);
    EXPECT_EQ(f.getPts() - d.getPts(), 10900u);

    // pts that ran a second or more ahead of the recording's clock is pulled back.
    CFrameCorrection drift;
    Corsa::CMediaFrame g = frameAt({12, 0, 0, 0});
    drift.correction_pts(0, g);
    Corsa::CMediaFrame h = frameAt({12, 0, 0, 2500});
    drift.correction_pts(0, h);
    Corsa::CMediaFrame i = frameAt({12, 0, 1, 0}, 0xFC, Corsa::dataTypeNewFile);
    drift.correction_pts(0, i);
    // 2500 by the counter and 40 for the file change, less the 1000 pulled back.
    EXPECT_EQ(i.getPts() - g.getPts(), 2540u - 1000u);
}

TEST(FrameCorrection, PtsSyncPullsAudioToVideo)
{
    CFrameCorrection fc;
    fc.set_pts_sync(true);
    Corsa::CMediaFrame v0 = frameAt({12, 0, 0, 0});
    fc.correction_pts(0, v0);
    Corsa::CMediaFrame a0 = frameAt({12, 0, 0, 0}, 0xF0);
    fc.correction_pts(1, a0);
    Corsa::CMediaFrame v1 = frameAt({12, 0, 1, 5600});
    fc.correction_pts(0, v1); // video at +5600
    Corsa::CMediaFrame a1 = frameAt({12, 0, 2, 0}, 0xF0);
    fc.correction_pts(1, a1); // clock jump: audio at +2000, 3600 behind, moved by 4000
    // The move lands audio at +6000, 400 past video instead of 3600 behind it.
    EXPECT_EQ(static_cast<int64_t>(a1.getPts()) - static_cast<int64_t>(a0.getPts()), 2000 + 4000);

    CFrameCorrection near;
    near.set_pts_sync(true);
    Corsa::CMediaFrame nv0 = frameAt({12, 0, 0, 0});
    near.correction_pts(0, nv0);
    Corsa::CMediaFrame na0 = frameAt({12, 0, 0, 0}, 0xF0);
    near.correction_pts(1, na0);
    Corsa::CMediaFrame nv1 = frameAt({12, 0, 1, 2400});
    near.correction_pts(0, nv1);
    Corsa::CMediaFrame na1 = frameAt({12, 0, 2, 0}, 0xF0);
    near.correction_pts(1, na1); // 400 apart after the jump: left alone
    EXPECT_EQ(na1.getPts() - na0.getPts(), 2000u);
}

TEST(FrameCorrection, IgnoresWhatIsNotAPrivateFrame)
{
    CFrameCorrection fc;
    Corsa::CMediaFrame raw(16);
    const uint8_t junk[16] = {1, 2, 3};
    raw.append(junk, sizeof(junk));
    raw.setPts(1234);
    fc.correction_pts(0, raw);
    EXPECT_EQ(raw.getPts(), 1234u);
    Corsa::CMediaFrame f = frameAt({12, 0, 0, 0});
    f.setPts(99);
    fc.correction_pts(8, f); // no state for media 8
    EXPECT_EQ(f.getPts(), 99u);
    // An empty frame has no header to read; the call just has to return.
    Corsa::CMediaFrame empty;
    fc.correction_pts(0, empty);
}
