// Receive statistics: an H.264 RTP stream built here from the clip, fed to a
// receiving session in order, reordered, with packets lost or with a stall.
// What arrives, the counters (getRtpStatInfo, getOption 2), the loss and
// delay events and the receiver reports must tell the same story.

#include "support/MissingPeer.h"
#include "FakeChannel.h"
#include "SessionFixture.h"

#include "Corsa/FlowNotifyStrategy.h"
#include "Corsa/Rtp/Rtcp.h"
#include "Corsa/Rtp/RtpPacketizer.h"
#include "Corsa/Session/SessionRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

using namespace Corsa;
using namespace SessionTest;

namespace {

const char* kSdp = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=stats\r\nt=0 0\r\n"
                   "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n"
                   "a=control:trackID=0\r\n";

struct Packet {
    std::vector<uint8_t> bytes;
    size_t frame; // index of the frame it carries
};

struct Scenario {
    const char* name;
    size_t swapEvery;  // swap packets i and i+1 every so many packets (0: never)
    size_t dropEvery;  // drop one packet every so many (0: never)
    size_t stallAt;    // pause before this frame (0: never)
    int stallMs;
    bool keepDamaged = false; // option 31 = 0: frames with lost packets still go on
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class ReceiveStatistics : public ::testing::TestWithParam<Scenario> {};

TEST_P(ReceiveStatistics, CountersEventsAndReportsAgree)
{
    const Scenario& sc = GetParam();
    std::vector<CMediaFrame> clip;
    if (!loadClip("h264_aac.mp4", clip)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    std::vector<CMediaFrame> video;
    for (auto& f : clip)
        if (f.getType() != 'A') video.push_back(f);
    ASSERT_GT(video.size(), 80u);

    CRtpH264Packetizer packer(96);
    packer.setSequence(65500); // the sequence wraps inside the stream
    std::vector<Packet> packets;
    for (size_t i = 0; i < video.size(); ++i) {
        PrivateFrameView view;
        ASSERT_EQ(0, readPrivateFrame(video[i], view));
        uint32_t ts = packer.timestampFromMs(static_cast<int64_t>(video[i].getPts()));
        packer.packetize(view.es.data, ts, [&](std::span<const uint8_t> p) {
            packets.push_back({std::vector<uint8_t>(p.begin(), p.end()), i});
        });
    }
    // Losses: every dropEvery-th packet, and one among the last packets so
    // that only the engine's tick can hand on what the reorder window holds.
    std::vector<bool> drop(packets.size(), false);
    std::set<size_t> hitFrames;
    if (sc.dropEvery)
        for (size_t i = sc.dropEvery; i + 1 < packets.size(); i += sc.dropEvery) drop[i] = true;
    if (sc.dropEvery) drop[packets.size() - 20] = true;
    size_t dropped = 0;
    for (size_t i = 0; i < packets.size(); ++i)
        if (drop[i]) {
            ++dropped;
            hitFrames.insert(packets[i].frame);
        }
    std::vector<size_t> order(packets.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (sc.swapEvery)
        for (size_t i = 5; i + 1 < order.size(); i += sc.swapEvery) std::swap(order[i], order[i + 1]);

    CObserver observer;
    CFakeChannel channel;
    FrameEventConfig cfg;
    cfg.eventMask = frameEventMediaNotify | frameEventLostFrames | frameEventDelay;
    cfg.lostReportMs = 1000;
    cfg.delayReportMs = 1000;
    cfg.videoThreshold = 300;
    CMediaSession* session =
        receivingSession(observer, 0, formRtp, kSdp, TransformatCreateProc(), true, [&](CMediaSession* s) {
            s->setOption(2, &cfg, sizeof cfg);
            uint8_t off = 0;
            if (sc.keepDamaged) s->setOption(31, &off, 1);
        });
    ASSERT_TRUE(session);
    CFrameCollector sink;
    session->attach(0, sink.proc());
    session->setTransport(&channel);

    size_t sentBytes = 0, sentPackets = 0;
    size_t lastFrame = SIZE_MAX;
    for (size_t k : order) {
        if (drop[k]) continue;
        const Packet& p = packets[k];
        if (sc.stallAt && p.frame == sc.stallAt && lastFrame != p.frame)
            std::this_thread::sleep_for(std::chrono::milliseconds(sc.stallMs)); // the stall under test
        lastFrame = p.frame;
        channel.deliver(0, p.bytes.data(), p.bytes.size());
        sentBytes += p.bytes.size();
        ++sentPackets;
    }
    // What waits in the reorder window behind the last loss comes out on the
    // tick: every frame is then either delivered or counted lost.
    RtpStatistics stats;
    ASSERT_TRUE(waitFor([&] {
        return session->getRtpStatInfo(0, stats) == 0 && sink.count() + stats.framesLost == video.size();
    }, 10000)) << sink.count() << " + " << stats.framesLost << " of " << video.size();
    if (sc.keepDamaged) {
        // Broken frames go on; only those of which nothing usable came are lost.
        EXPECT_LT(stats.framesLost, hitFrames.size());
    } else {
        // A lost packet breaks its own frame, and at most the next one when it was the last of its frame.
        EXPECT_GE(stats.framesLost, hitFrames.size());
        EXPECT_LE(stats.framesLost, 2 * hitFrames.size());
    }
    EXPECT_EQ(sentPackets, stats.packetsReceived);
    EXPECT_EQ(sentBytes, stats.bytesReceived);
    EXPECT_EQ(dropped, stats.packetsLost);
    EXPECT_EQ(packer.getSsrc(), stats.ssrc);
    EXPECT_EQ(sink.count(), stats.framesReceived);
    EXPECT_EQ(video.size(), stats.framesReceived + stats.framesLost);
    EXPECT_EQ(-1, session->getRtpStatInfo(5, stats));

    RecvJitterStat jitter;
    EXPECT_EQ(-1, session->getOption(2, &jitter, 16));
    ASSERT_EQ(0, session->getOption(2, &jitter, sizeof jitter));
    EXPECT_EQ(dropped, jitter.lostCount);
    EXPECT_EQ(stats.framesLost, jitter.lostFrames);
    EXPECT_EQ(sink.count(), jitter.videoFrames);
    ASSERT_EQ(jitter.jitterThresholds.size(), jitter.jitterCounts.size());
    ASSERT_FALSE(jitter.jitterThresholds.empty());
    if (sc.stallAt) {
        EXPECT_GE(jitter.maxInterval, static_cast<uint32_t>(sc.stallMs - 50));
        EXPECT_GE(jitter.maxVideoLateness, static_cast<uint32_t>(sc.stallMs - 100));
        EXPECT_GE(jitter.jitterCounts[0], 1u); // at least the frame after the stall
    }

    // Loss and delay events come per period, from the engine's tick.
    if (dropped) {
        ASSERT_TRUE(waitFor([&] { return observer.has("other21:0"); }, 10000));
    }
    if (sc.stallAt) {
        ASSERT_TRUE(waitFor([&] { return observer.has("other22:0"); }, 10000));
    }
    ASSERT_TRUE(waitFor([&] { return observer.has("other34"); }, 10000));
    EXPECT_TRUE(observer.has("other9"));
    EXPECT_TRUE(observer.has("other19:0"));
    EXPECT_EQ(dropped != 0, observer.has("other21:0")); // packets lost count, frames kept or not
    EXPECT_FALSE(observer.has("other20:0")); // nothing was sent, so nothing dropped

    // A receiver report for the sender, with the losses in it.
    bool rr = false;
    ASSERT_TRUE(waitFor([&] {
        for (auto& [ch, bytes] : channel.sentPackets()) {
            std::vector<RtcpPacket> parsed;
            if (ch != 1 || !parseRtcpCompound(bytes, parsed)) continue;
            for (auto& r : parsed)
                if (r.type == rtcpRR && !r.reports.empty() && r.reports[0].ssrc == packer.getSsrc()) {
                    EXPECT_EQ(static_cast<int32_t>(dropped), r.reports[0].cumulativeLost);
                    rr = true;
                }
        }
        return rr;
    }, 15000));

    session->setTransport(nullptr);
    CMediaSession::destroy(session);
    std::lock_guard<std::mutex> g(sink.m);
    // In order, whole, one per call, on the track: time stamps never go back.
    for (size_t i = 0; i < sink.frames.size(); ++i) {
        EXPECT_EQ(0, sink.frames[i].first);
        if (i > 0) {
            EXPECT_LE(sink.frames[i - 1].second.getPts(), sink.frames[i].second.getPts());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, ReceiveStatistics,
                         ::testing::Values(Scenario{"InOrder", 0, 0, 0, 0}, Scenario{"Reordered", 7, 0, 0, 0},
                                           Scenario{"Lossy", 0, 50, 0, 0}, Scenario{"ReorderedAndLossy", 9, 37, 0, 0},
                                           Scenario{"Stall", 0, 0, 60, 500},
                                           Scenario{"LossyKeepingBrokenFrames", 0, 50, 0, 0, true}),
                         [](const ::testing::TestParamInfo<Scenario>& i) { return std::string(i.param.name); });

// Flow ticks come from the engine's timer: a session with nothing to carry
// still reports on time.
TEST(EngineTimer, FlowTicksWithoutTraffic)
{
    CObserver observer;
    CMediaSession* session = CMediaSession::create(&observer);
    MediaCreateInfoRequest create;
    create.kind = MediaCreateInfoRequest::kindReceive;
    create.content = "rtp://quiet";
    ASSERT_EQ(0, session->createMedia(create));
    uint8_t on = 1;
    ASSERT_EQ(0, session->setOption(1, &on, 1));
    FlowNotifyStrategy strategy;
    strategy.mode = 0;
    strategy.value = 1000;
    ASSERT_EQ(0, session->setOption(26, &strategy, sizeof strategy));
    auto count = [&] {
        size_t n = 0;
        for (auto& e : observer.snapshot()) n += e == "other25";
        return n;
    };
    ASSERT_TRUE(waitFor([&] { return count() >= 2; }, 10000));
    CMediaSession::destroy(session);
    size_t after = count();
    std::this_thread::sleep_for(std::chrono::milliseconds(1300)); // checking for absence
    EXPECT_EQ(after, count());
}

} // namespace
