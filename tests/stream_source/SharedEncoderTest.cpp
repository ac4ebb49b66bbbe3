// The live sources of one encoder hold one reference (and one login) to
// it; a reference nobody holds is looked up anew.
#include "support/MissingPeer.h"
#include "LiveSourceHost.h"

#include "StreamSource/SharedEncoder.h"
#include "support/TestMedia.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Ostrel::Flumen;

namespace {

class SharedEncoder : public StreamSourceTest::CLiveSourceTest {};

struct FrameCounter {
    std::atomic<int> frames{0};
    void onPacket(int, Memory::CPacket&) { ++frames; }
    Media::IDevVideoEnc::PacketProc proc() { return Media::IDevVideoEnc::PacketProc(&FrameCounter::onPacket, this); }
    bool waitFrames(int count)
    {
        return TestSupport::waitUntil([&] { return frames >= count; }, std::chrono::seconds(20));
    }
};

} // namespace

TEST_F(SharedEncoder, SourcesOfOneEncoderHoldOneReference)
{
    SharedVideoEncoder first = shareVideoEncoder(0, 0);
    SharedVideoEncoder second = shareVideoEncoder(0, 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(first.holders(), 2);
    SharedAudioEncoder audio = shareAudioEncoder(0, 0);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio.holders(), 1); // a table of its own
    // The host has no such encoders: nothing is kept for them.
    EXPECT_FALSE(shareVideoEncoder(3, 0));
    EXPECT_FALSE(shareVideoEncoder(0, 1));
    EXPECT_FALSE(shareAudioEncoder(3, 0));
    EXPECT_EQ(first.holders(), 2);
}

TEST_F(SharedEncoder, AReferenceNobodyHoldsIsLookedUpAnewAndDelivers)
{
    {
        SharedVideoEncoder gone = shareVideoEncoder(0, 0);
        ASSERT_TRUE(gone);
        gone.reset();
        EXPECT_FALSE(gone);
    }
    SharedVideoEncoder again = shareVideoEncoder(0, 0);
    ASSERT_TRUE(again);
    EXPECT_EQ(again.holders(), 1);
    FrameCounter counter;
    ASSERT_TRUE(again->start(counter.proc()));
    EXPECT_TRUE(again->setIFrame());
    EXPECT_TRUE(counter.waitFrames(3));
    EXPECT_TRUE(again->stop(counter.proc()));
}
