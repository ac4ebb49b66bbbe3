// What a viewer sends back on the channels of a track that only sends: its
// receiver reports are events, and neither they nor stray media (a track
// with no receive side) disturb the stream or the send counters.

#include "support/MissingPeer.h"
#include "SessionFixture.h"

#include "Corsa/Events.h"
#include "Corsa/Rtp/Rtcp.h"
#include "Corsa/Rtp/RtpPacket.h"
#include "Corsa/Session/SessionRecords.h"

#include <gtest/gtest.h>

using namespace Corsa;
using namespace SessionTest;

namespace {

std::vector<uint8_t> interleaved(int ch, const std::vector<uint8_t>& packet)
{
    std::vector<uint8_t> out(4 + packet.size());
    out[0] = '$';
    out[1] = static_cast<uint8_t>(ch);
    out[2] = static_cast<uint8_t>(packet.size() >> 8);
    out[3] = static_cast<uint8_t>(packet.size());
    std::copy(packet.begin(), packet.end(), out.begin() + 4);
    return out;
}

// Counts the peer's RTP packets on channel 0 as they come.
struct RtpCount {
    CPeerCutter cutter;
    size_t packets = 0;
    void read(SocketPair& pair)
    {
        std::vector<uint8_t> got;
        pair.read(got, 50);
        EXPECT_TRUE(cutter.feed(got.data(), got.size()));
        for (auto& it : cutter.items) packets += it.tag == 0;
        cutter.items.clear();
    }
};

TEST(SendTrackReturns, ReportsAreEventsAndStrayPacketsChangeNothing)
{
    CSourceFactory factory;
    if (!loadClip("h264_aac.mp4", factory.frames)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    factory.loop = true;
    factory.speed = 4;
    CObserver observer;
    SocketPair pair;
    CMediaSession* session = CMediaSession::create(&observer);
    auto* channel = CTransportChannelInterleave::create();
    ASSERT_EQ(0, channel->setInterleaveChannelSock(pair.sock, true));
    ASSERT_EQ(0, session->createMedia(liveRequest(factory, "returns/1")));
    MediaConfigInfoRequest req;
    req.track = 0;
    req.ch1 = 0;
    req.ch2 = 1;
    req.packetForm = formRtp;
    req.rtcpEnable = 1;
    MediaConfigInfoResponse resp;
    ASSERT_EQ(0, session->configMedia(req, resp));
    session->setTransport(channel);
    session->startStreaming(MediaFrameProc());

    RtpCount count;
    ASSERT_TRUE(waitFor([&] {
        count.read(pair);
        return count.packets > 0;
    }, 10000));

    std::vector<uint8_t> report;
    ASSERT_TRUE(appendRtcpReceiverReport(report, 0x5151));
    std::vector<uint8_t> media(40, 0);
    writeRtpHeader(media.data(), true, 96, 7, 9000, 0x5151);
    const std::vector<std::vector<uint8_t>> back = {
        interleaved(1, report),              // a receiver report on the RTCP channel
        interleaved(0, media),               // media on the media channel of a track that sends
        interleaved(0, report),              // RTCP on the media channel
        interleaved(1, {0x80, 0xc9}),        // a cut-off RTCP header
        interleaved(7, media),               // a channel no track has
    };
    for (const auto& b : back) ASSERT_TRUE(pair.write(b));
    ASSERT_TRUE(waitFor([&] {
        count.read(pair);
        return observer.has("other7:1") && observer.has("other7:0");
    }, 10000));

    // The stream goes on.
    const size_t before = count.packets;
    ASSERT_TRUE(waitFor([&] {
        count.read(pair);
        return count.packets > before + 10;
    }, 10000));

    RtpStatistics stats;
    ASSERT_EQ(0, session->getRtpStatInfo(0, stats));
    EXPECT_GT(stats.packetsSent, 0u);
    EXPECT_GT(stats.bytesSent, 0u);
    EXPECT_EQ(resp.ssrc, stats.ssrc);
    EXPECT_EQ(0u, stats.packetsReceived);
    EXPECT_EQ(0u, stats.framesReceived);
    RecvJitterStat recv;
    ASSERT_EQ(0, session->getOption(mediaStatRecvJitter, &recv, sizeof recv));
    EXPECT_EQ(0u, recv.packetsReceived);
    EXPECT_EQ(0u, recv.lostCount);
    const int32_t track = 0;
    EXPECT_EQ(-1, session->setOption(mediaConfigRecvFlush, &track, sizeof track)) << "a send track has nothing to flush";

    session->setTransport(nullptr);
    CMediaSession::destroy(session);
    channel->destroy();
}

} // namespace
