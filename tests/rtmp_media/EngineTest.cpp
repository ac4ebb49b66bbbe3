// The media engine with the RTMP converter: each session has its own
#include "support/MissingPeer.h"
// transformat (its stream starts with its sequence headers), and a session
// adapter sees every chunk with the source frame's attributes and the
// converter's data type.
#include "Rtmp/MediaAdapter/RtmpMediaAdapter.h"
#include "Rtmp/Transformat/OX2RtmpTransformat.h"
#include "RtmpMediaTestUtil.h"
#include "FakeChannel.h"
#include "Rtmp/Transformat/Flv2OXTransformat.h"
#include "SessionFixture.h"

#include <gtest/gtest.h>

#include <mutex>
#include <utility>

using namespace Corsa;
using namespace SessionTest;

namespace {

ITransformat* makeRtmp(int src, int dst) { return new Ostrel::Flumen::COX2RtmpTransformat(src, dst); }

// Records what passes, then lets the RTMP adapter decide.
class CRecordingAdapter : public Ostrel::Flumen::CRtmpMediaAdapter {
public:
    int put(int index, CMediaFrame& frame) override
    {
        {
            std::lock_guard<std::mutex> g(m);
            seen.emplace_back(frame.getType(), frame.getDataType());
        }
        return CRtmpMediaAdapter::put(index, frame);
    }
    std::mutex m;
    std::vector<std::pair<int, int>> seen;
};

int configRtmp(CMediaSession* s, int track)
{
    MediaConfigInfoRequest req;
    req.track = track;
    req.direction = MediaConfigInfoRequest::directionSend;
    req.ch1 = track * 2;
    req.ch2 = track * 2 + 1;
    req.packetForm = formRtmp;
    req.maxPacket = 4096;
    req.sdp.text = RtmpMediaTest::h264AacSdp();
    req.sendTransformat = TransformatCreateProc(&makeRtmp);
    MediaConfigInfoResponse resp;
    return s->configMedia(req, resp);
}

} // namespace

TEST(RtmpEngine, EverySessionStartsWithItsSequenceHeaders)
{
    CSourceFactory factory;
    if (!loadClip("h264_aac.mp4", factory.frames, 60)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    CObserver o[2];
    SocketPair p[2];
    CMediaSession* s[2] = {CMediaSession::create(&o[0]), CMediaSession::create(&o[1])};
    CTransportChannelInterleave* c[2] = {CTransportChannelInterleave::create(), CTransportChannelInterleave::create()};
    auto adapter = std::make_shared<CRecordingAdapter>();
    s[0]->setMediaAdapter(adapter);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(0, c[i]->setInterleaveChannelSock(p[i].sock, true));
        ASSERT_EQ(0, s[i]->createMedia(liveRequest(factory, "rtmp/1")));
        ASSERT_EQ(0, configRtmp(s[i], 0));
        ASSERT_EQ(0, configRtmp(s[i], 1));
        s[i]->setTransport(c[i]);
    }
    for (auto* session : s)
        session->startStreaming(MediaFrameProc());
    std::vector<uint8_t> got[2];
    ASSERT_TRUE(readUntilSent(p[0], factory, c[0], got[0]));
    ASSERT_TRUE(readUntilSent(p[1], factory, c[1], got[1]));
    for (int i = 0; i < 2; ++i) {
        std::vector<RtmpMediaTest::Bytes> tags;
        ASSERT_TRUE(RtmpMediaTest::separateTags(got[i], 4096, tags)) << i;
        ASSERT_GE(tags.size(), 2u) << i;
        bool videoSeen = false, audioSeen = false;
        for (const auto& t : tags) {
            bool& seen = (t[0] == 9) ? videoSeen : audioSeen;
            if (!seen) {
                EXPECT_EQ(t[12], 0) << "session " << i << ": the first tag of a medium is its sequence header";
            }
            seen = true;
        }
        EXPECT_TRUE(videoSeen && audioSeen) << i;
    }
    {
        std::lock_guard<std::mutex> g(adapter->m);
        ASSERT_FALSE(adapter->seen.empty());
        EXPECT_EQ(adapter->seen[0], std::make_pair(int('I'), 2));
        EXPECT_EQ(adapter->seen[1], std::make_pair(int('I'), 3));
        bool audioHeader = false;
        for (const auto& [type, dataType] : adapter->seen) {
            EXPECT_TRUE(dataType == 2 || dataType == 3);
            if (type == 'A' && dataType == 2)
                audioHeader = true;
        }
        EXPECT_TRUE(audioHeader);
    }
    for (int i = 0; i < 2; ++i) {
        s[i]->setTransport(nullptr);
        CMediaSession::destroy(s[i]);
        c[i]->destroy();
    }
}

namespace {

ITransformat* makeFlvIn(int src, int dst) { return new Ostrel::Flumen::CFlv2OXTransformat(src, dst); }

struct Received {
    void onFrame(int index, CMediaFrame& f)
    {
        std::lock_guard<std::mutex> g(m);
        got.emplace_back(index, f.getType());
    }
    std::mutex m;
    std::vector<std::pair<int, int>> got;
};

} // namespace

// A pull client configures both FLV tracks with no packet size and attaches
// once, with 0: audio arrives there too, with its own index.
TEST(RtmpEngine, FlvReceiveTracksReachTheProcedureOfIndexZero)
{
    CObserver observer;
    CFakeChannel channel;
    CMediaSession* s = CMediaSession::create(&observer);
    MediaCreateInfoRequest create;
    create.kind = MediaCreateInfoRequest::kindReceive;
    create.content = "in";
    ASSERT_EQ(0, s->createMedia(create));
    for (int track = 0; track < 2; ++track) {
        MediaConfigInfoRequest req;
        req.track = track;
        req.direction = MediaConfigInfoRequest::directionReceive;
        req.ch1 = 2 * track;
        req.ch2 = 2 * track + 1;
        req.packetForm = formFlv;
        req.maxPacket = 0;
        req.recvTransformat = TransformatCreateProc(&makeFlvIn);
        MediaConfigInfoResponse resp;
        ASSERT_EQ(0, s->configMedia(req, resp)) << track;
    }
    Received received;
    s->attach(0, MediaFrameProc(&Received::onFrame, &received));
    s->setTransport(&channel);
    auto tag = [](uint8_t type, std::vector<uint8_t> body) {
        const uint32_t d = static_cast<uint32_t>(body.size());
        std::vector<uint8_t> t = {type, uint8_t(d >> 16), uint8_t(d >> 8), uint8_t(d), 0, 0, 40, 0, 0, 0, 0};
        t.insert(t.end(), body.begin(), body.end());
        return t;
    };
    const auto cfg = tag(8, {0xAF, 0x00, 0x12, 0x10});
    const auto raw = tag(8, {0xAF, 0x01, 1, 2, 3, 4});
    channel.deliver(2, cfg.data(), cfg.size());
    channel.deliver(2, raw.data(), raw.size());
    {
        std::lock_guard<std::mutex> g(received.m);
        ASSERT_EQ(received.got.size(), 1u);
        EXPECT_EQ(received.got[0], std::make_pair(1, int('A')));
    }
    s->setTransport(nullptr);
    CMediaSession::destroy(s);
}
