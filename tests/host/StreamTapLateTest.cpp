// A tap that skips late viewers: a viewer reached after its frame's
// hand-out has run longer than the frame interval loses that frame and the
// ones after it up to the next key frame (its frame sequence jumps), while
// the viewers reached in time get every frame. The clock is the test's own:
// a viewer that is held advances it, no real waiting anywhere.
#include "components/Encoders.h"
#include "device/HostMediaFrame.h"
#include "device/LiveStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace Host;

namespace {

int64_t g_nowMs = 0;
int64_t fakeClock() { return g_nowMs; }

constexpr int64_t frameMs = 40;
constexpr int keyEvery = 5;

ElementaryFrame videoFrame(int i)
{
    ElementaryFrame f;
    f.codec = MediaCodec::h264;
    f.key = i % keyEvery == 0;
    f.ptsUs = frameMs * 1000 * i;
    f.data = {0, 0, 0, 1, static_cast<uint8_t>(f.key ? 0x65 : 0x41), static_cast<uint8_t>(i), 7, 7};
    return f;
}

struct Viewer {
    std::vector<uint32_t> got; // the stream's frame sequence numbers
    int holdAt = -1;           // the frame (by sequence) this viewer is held at
    int64_t holdMs = 0;
    void onPacket(int, Memory::CPacket& packet)
    {
        Corsa::CMediaFrame frame;
        ASSERT_TRUE(toMediaFrame(packet, frame));
        const auto sequence = static_cast<uint32_t>(frame.getSequence());
        got.push_back(sequence);
        if (static_cast<int>(sequence) == holdAt) g_nowMs += holdMs;
    }
    CStreamTap::PacketProc proc() { return CStreamTap::PacketProc(&Viewer::onPacket, this); }
};

std::vector<uint32_t> range(uint32_t from, uint32_t to)
{
    std::vector<uint32_t> r;
    for (uint32_t i = from; i < to; ++i) r.push_back(i);
    return r;
}

std::vector<uint32_t> join(std::vector<uint32_t> a, const std::vector<uint32_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST(StreamTapLate, AViewerReachedLateLosesFramesUpToTheNextKeyFrame)
{
    constexpr int frames = 15;
    struct Case {
        const char* name;
        int holdAt;
        int64_t holdMs;
        bool skipLate;
        std::vector<uint32_t> lateOnes; // what the viewers after the held one get
    };
    const Case cases[] = {
        {"held within the frame interval", 2, frameMs, true, range(0, frames)},
        {"held past it at a delta frame", 2, frameMs + 1, true, join(range(0, 2), range(5, frames))},
        {"held past it at a key frame", 5, 3 * frameMs, true, join(range(0, 5), range(10, frames))},
        {"held at the first frame (no interval yet)", 0, 5 * frameMs, true, range(0, frames)},
        {"a tap that skips nobody", 2, 10 * frameMs, false, range(0, frames)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLiveStream stream(0, 0);
        MediaInfo info;
        info.hasVideo = true;
        info.video = {MediaCodec::h264, 320, 240, 25, 0};
        ASSERT_EQ(stream.openFed("fed", info), 0);
        {
            // One share: the viewers are reached in order on one thread.
            CStreamTap tap(&stream, 0, false, 100, c.skipLate, &fakeClock);
            Viewer before, held, after1, after2;
            held.holdAt = c.holdAt;
            held.holdMs = c.holdMs;
            for (Viewer* v : {&before, &held, &after1, &after2}) ASSERT_TRUE(tap.start(v->proc()));
            for (int f = 0; f < frames; ++f) {
                g_nowMs += frameMs; // the stream's own pace
                ASSERT_TRUE(stream.feed(videoFrame(f)));
            }
            EXPECT_EQ(before.got, range(0, frames));
            EXPECT_EQ(held.got, range(0, frames));
            EXPECT_EQ(after1.got, c.lateOnes);
            EXPECT_EQ(after2.got, c.lateOnes);
            EXPECT_EQ(tap.lateSkips(), 2 * (frames - c.lateOnes.size()));
            for (Viewer* v : {&before, &held, &after1, &after2}) EXPECT_TRUE(tap.stop(v->proc()));
        }
        stream.close();
    }
}

TEST(StreamTapLate, ALateAudioViewerLosesOnlyTheLateFrame)
{
    CLiveStream stream(0, 0);
    MediaInfo info;
    info.hasVideo = true;
    info.video = {MediaCodec::h264, 320, 240, 25, 0};
    info.hasAudio = true;
    info.audio.codec = MediaCodec::g711a;
    info.audio.sampleRate = 8000;
    info.audio.channels = 1;
    ASSERT_EQ(stream.openFed("fed", info), 0);
    {
        CStreamTap tap(&stream, 0, true, 100, true, &fakeClock);
        Viewer held, after;
        held.holdAt = 3; // counted over the stream's frames, the key frame first
        held.holdMs = 100;
        ASSERT_TRUE(tap.start(held.proc()));
        ASSERT_TRUE(tap.start(after.proc()));
        ASSERT_TRUE(stream.feed(videoFrame(0))); // audio passes once the stream has started
        for (int f = 0; f < 6; ++f) {
            g_nowMs += 20;
            ElementaryFrame a;
            a.codec = MediaCodec::g711a;
            a.ptsUs = 20000LL * f;
            a.data.assign(160, static_cast<uint8_t>(f));
            ASSERT_TRUE(stream.feed(a));
        }
        EXPECT_EQ(held.got, range(1, 7));
        EXPECT_EQ(after.got, join(range(1, 3), range(4, 7)));
        EXPECT_EQ(tap.lateSkips(), 1u);
        EXPECT_TRUE(tap.stop(held.proc()));
        EXPECT_TRUE(tap.stop(after.proc()));
    }
    stream.close();
}
