// Receive mode: ffmpeg sends the clip as RTP to a receiving session over UDP;
// what reaches the attached procedures is the clip's frames, whole, one per
// call, as private frames with the track's index.

#include "support/MissingPeer.h"
#include "SessionFixture.h"

#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Session/SessionRecords.h"
#include "Corsa/Session/TransportChannelIndepent.h"
#include "Tessel/SockDgram.h"
#include "support/Ffprobe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

using namespace Corsa;
using namespace SessionTest;

namespace {

struct Collector {
    void onFrame(int track, CMediaFrame& f)
    {
        std::lock_guard<std::mutex> g(m);
        (track == 0 ? video : audio).push_back(f);
    }
    size_t count()
    {
        std::lock_guard<std::mutex> g(m);
        return video.size() + audio.size();
    }
    std::mutex m;
    std::vector<CMediaFrame> video, audio;
};

std::vector<uint8_t> esBytes(const CMediaFrame& f)
{
    PrivateFrameView v;
    if (readPrivateFrame(f, v) != 0) return {};
    return std::vector<uint8_t>(v.es.data.begin(), v.es.data.end());
}

TEST(ReceiveMode, FramesFromFfmpegRtpMatchTheClip)
{
    if (!TestSupport::ffmpegAvailable()) FLUMEN_SKIP_OR_FAIL() << "ffmpeg missing";
    std::string clip = TestSupport::testMediaFile("h264_aac.mp4");
    std::vector<CMediaFrame> source;
    if (clip.empty() || !loadClip("h264_aac.mp4", source)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    int rate = 0, channels = 0;
    std::string config = aacConfigHex(source, rate, channels);

    auto channel = CTransportChannelIndepent::create(0);
    Memory::TSharedPtr<Tessel::CSock> socks[4];
    int ports[4];
    for (int i = 0; i < 4; ++i) {
        auto s = std::make_shared<Tessel::CSockDgram>();
        ASSERT_EQ(0, s->Open("127.0.0.1", 0));
        int big = 8 << 20;
        s->SetRecvBufSize(big);
        Tessel::CSockAddrStorage a;
        s->GetLocalAddr(a);
        ports[i] = a.GetPort();
        socks[i] = s;
        ASSERT_EQ(0, channel->addDataChannel(s, i, nullptr, 0)); // peer learnt
    }
    CSdpParser sdp;
    sdp.addName("receive test");
    sdp.addConnectionToSession("127.0.0.1", 0, 1, "IN", 1);
    int v = sdp.addMedia("video", ports[0], 1, "RTP/AVP", "96", 0);
    sdp.addAttributeToMedia(v, "rtpmap", "96 H264/90000");
    sdp.addAttributeToMedia(v, "fmtp", "96 packetization-mode=1");
    int a = sdp.addMedia("audio", ports[2], 1, "RTP/AVP", "97", 1);
    std::string rtpmap = "97 MPEG4-GENERIC/" + std::to_string(rate) + "/" + std::to_string(channels);
    sdp.addAttributeToMedia(a, "rtpmap", rtpmap.c_str());
    std::string fmtp = "97 streamtype=5;profile-level-id=15;mode=AAC-hbr;sizelength=13;indexlength=3;"
                       "indexdeltalength=3;config=" + config;
    sdp.addAttributeToMedia(a, "fmtp", fmtp.c_str());

    CObserver observer;
    CMediaSession* session = CMediaSession::create(&observer);
    MediaCreateInfoRequest create;
    create.kind = MediaCreateInfoRequest::kindReceive;
    create.content = "rtp://in";
    ASSERT_EQ(0, session->createMedia(create));
    Collector collector;
    for (int track = 0; track < 2; ++track) {
        MediaConfigInfoRequest req;
        req.track = track;
        req.direction = MediaConfigInfoRequest::directionReceive;
        req.ch1 = 2 * track;
        req.ch2 = 2 * track + 1;
        req.packetForm = formRtp;
        req.sdp.text = sdp.getStream();
        MediaConfigInfoResponse resp;
        ASSERT_EQ(0, session->configMedia(req, resp));
        session->attach(track, MediaFrameProc(&Collector::onFrame, &collector));
    }
    session->setTransport(channel.get());

    // One RTP output per stream; -readrate paces well above real time. The
    // parameter sets go in band (the SDP above has none).
    std::string cmd = "timeout 60 ffmpeg -hide_banner -nostdin -v error -readrate 4 -i " + clip +
                      " -map 0:v -c copy -bsf:v h264_mp4toannexb -f rtp -payload_type 96 'rtp://127.0.0.1:" +
                      std::to_string(ports[0]) + "?rtcpport=" + std::to_string(ports[1]) +
                      "' -map 0:a -c copy -f rtp -payload_type 97 'rtp://127.0.0.1:" + std::to_string(ports[2]) +
                      "?rtcpport=" + std::to_string(ports[3]) + "' > /dev/null 2>&1";
    ASSERT_EQ(0, std::system(cmd.c_str()));
    size_t srcVideo = 0, srcAudio = 0;
    for (const auto& f : source) (f.getType() == 'A' ? srcAudio : srcVideo)++;
    // The reorder window holds the last packets back until more come: all
    // but the very last frames are out once ffmpeg is done.
    ASSERT_TRUE(waitFor([&] { return collector.count() + 4 >= srcVideo + srcAudio - 8; }, 20000))
        << collector.count();
    // The counters of what came: ffmpeg's SSRC, nothing lost on the loopback.
    RecvJitterStat jitter;
    ASSERT_EQ(0, session->getOption(2, &jitter, sizeof jitter));
    for (int track = 0; track < 2; ++track) {
        RtpStatistics stats;
        ASSERT_EQ(0, session->getRtpStatInfo(track, stats));
        EXPECT_GT(stats.packetsReceived, 10u) << track; // audio packets carry several frames
        EXPECT_GT(stats.bytesReceived, stats.packetsReceived * 12) << track;
        EXPECT_NE(0u, stats.ssrc) << track;
        EXPECT_EQ(0u, stats.packetsLost) << track;
        EXPECT_EQ(0u, stats.framesLost) << track;
    }
    uint64_t received = 0;
    ASSERT_EQ(0, session->getOption(1, &received, sizeof received));
    EXPECT_GT(received, 100000u);
    session->setTransport(nullptr);
    CMediaSession::destroy(session);
    channel.reset();

    std::lock_guard<std::mutex> g(collector.m);
    ASSERT_GE(collector.video.size() + 2, srcVideo);
    ASSERT_LE(collector.video.size(), srcVideo);
    // Same pictures in the same order: key frames where the clip has them,
    // the coded pictures byte for byte (parameter sets may lead a key frame).
    size_t checked = 0;
    std::vector<CMediaFrame> srcV;
    for (const auto& f : source)
        if (f.getType() != 'A') srcV.push_back(f);
    for (size_t i = 0; i < collector.video.size(); ++i) {
        EXPECT_EQ(FrameType::isKey(srcV[i].getType()), FrameType::isKey(collector.video[i].getType())) << i;
        auto got = esBytes(collector.video[i]);
        auto want = esBytes(srcV[i]);
        ASSERT_FALSE(got.empty());
        if (!FrameType::isKey(srcV[i].getType())) {
            EXPECT_EQ(want, got) << "picture " << i;
            ++checked;
        } else {
            ASSERT_GE(got.size(), want.size() - 64);
        }
    }
    EXPECT_GT(checked, 50u);
    EXPECT_GE(collector.audio.size() + 8, srcAudio);
    for (const auto& f : collector.audio) EXPECT_EQ('A', f.getType());
    EXPECT_EQ(collector.video.size(), jitter.videoFrames);
    EXPECT_EQ(collector.audio.size(), jitter.audioFrames);
    EXPECT_EQ(0u, jitter.lostCount);
    EXPECT_TRUE(observer.has("other19:0"));
    EXPECT_TRUE(observer.has("other24:6"));
}

} // namespace
