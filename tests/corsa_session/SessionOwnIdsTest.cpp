// A WebRTC-style session's own identity on shared packets: with option 21
// each protected packet carries that session's SSRC, and the payload type
// its SDP gave the track; the shared packing is left as it was.
#include "Corsa/Crypto/Srtp.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/TransportChannelInterleave.h"
#include "support/MissingPeer.h"
#include "SessionFixture.h"
#include "SessionTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Corsa;
using namespace SessionTest;

namespace {

TEST(MediaSessionOwnIds, ProtectedCopiesCarryTheSessionsSsrcAndPayloadType)
{
    CSourceFactory factory;
    if (!loadClip("h264_aac.mp4", factory.frames, 30)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    CObserver observer;
    SocketPair pair;
    auto* s = CMediaSession::create(&observer);
    SrtpKeyConfig key{};
    key.trackIndex = 0;
    key.encryptType = 1;
    key.keyLen = 30;
    for (int i = 0; i < 30; ++i) key.key[i] = static_cast<uint8_t>(i * 5 + 3);
    const uint32_t own = 0x11223344;
    key.ssrc = own;
    ASSERT_EQ(0, s->setSrtpKeyConfig(0, key, key));
    uint8_t on = 1;
    ASSERT_EQ(0, s->setOption(mediaConfigSrtp, &on, 1));
    uint32_t ssrcs[8] = {own};
    ASSERT_EQ(0, s->setOption(mediaConfigLocalSsrcs, ssrcs, sizeof ssrcs));
    ASSERT_EQ(0, s->createMedia(liveRequest(factory, "ownids/1")));
    MediaConfigInfoRequest req;
    req.track = 0;
    req.ch1 = 0;
    req.ch2 = 1;
    req.packetForm = formRtp;
    // The negotiated payload type (what a browser's offer chose), not the source's 96.
    req.sdp.type = 2;
    req.sdp.text = "v=0\r\no=- 0 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=video 9 UDP/TLS/RTP/SAVPF 102\r\n"
                   "a=control:trackID=0\r\na=rtpmap:102 H264/90000\r\n";
    MediaConfigInfoResponse resp;
    ASSERT_EQ(0, s->configMedia(req, resp));
    auto* ch = CTransportChannelInterleave::create();
    ASSERT_EQ(0, ch->setInterleaveChannelSock(pair.sock, true));
    s->setTransport(ch);
    s->startStreaming(MediaFrameProc());
    std::vector<uint8_t> got;
    ASSERT_TRUE(readUntilSent(pair, factory, ch, got));
    CPeerCutter cutter;
    ASSERT_TRUE(cutter.feed(got.data(), got.size()));
    ASSERT_FALSE(cutter.items.empty());
    CSrtpSession peer;
    ASSERT_EQ(0, peer.setInboundKey(1, key.key, 30, 0, 0));
    for (auto& item : cutter.items) {
        int len = static_cast<int>(item.bytes.size());
        ASSERT_EQ(0, peer.unprotectRtp(item.bytes.data(), len));
        EXPECT_EQ(102, item.bytes[1] & 0x7F);
        uint32_t ssrc = uint32_t(item.bytes[8]) << 24 | uint32_t(item.bytes[9]) << 16 | uint32_t(item.bytes[10]) << 8 |
                        item.bytes[11];
        EXPECT_EQ(own, ssrc);
    }
    s->setTransport(nullptr);
    CMediaSession::destroy(s);
    ch->destroy();
}

} // namespace
