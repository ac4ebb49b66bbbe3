// A WebRTC-style session's own identity on shared packets: with option 21
// each protected packet carries that session's SSRC, and the payload type
// its SDP gave the track; the shared packing is left as it was.
#include "Corsa/Crypto/Srtp.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/TransportChannelIndepent.h"
#include "Corsa/Session/TransportChannelInterleave.h"
#include "Tessel/SockDgram.h"
#include "support/MissingPeer.h"
#include "SessionFixture.h"
#include "SessionTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Corsa;
using namespace SessionTest;

namespace {

// The key, the SRTP switch and the SSRC list are set before createMedia and configMedia, and the
// transport is attached only after both. The sent bytes are then checked from the peer's side.
TEST(MediaSessionOwnIds, ProtectedCopiesCarryTheSessionsSsrcAndPayloadType)
{
    CSourceFactory factory;
    // At most 30 frames are loaded, which keeps the run short: this test looks at packet headers,
    // not at the picture.
    if (!loadClip("h264_aac.mp4", factory.frames, 30)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    CObserver observer;
    SocketPair pair;
    auto* s = CMediaSession::create(&observer);
    SrtpKeyConfig key{};
    key.trackIndex = 0;
    key.encryptType = 1;
    key.keyLen = 30;
    // A fixed pattern from 3 (i = 0) to 148 (i = 29), so each value fits a byte and no two are
    // equal.
    for (int i = 0; i < 30; ++i) key.key[i] = static_cast<uint8_t>(i * 5 + 3);
    const uint32_t own = 0x11223344;
    key.ssrc = own;
    // The same key is passed for both directions, which lets the peer below open the packets with
    // key.key.
    ASSERT_EQ(0, s->setSrtpKeyConfig(0, key, key));
    uint8_t on = 1;
    ASSERT_EQ(0, s->setOption(mediaConfigSrtp, &on, 1));
    // Only the first of the eight slots is set, the others are zero, and the whole array is handed
    // over.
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
    // The channel writes to pair.sock while the test reads the raw descriptor at the other end of
    // the pair.
    ASSERT_EQ(0, ch->setInterleaveChannelSock(pair.sock, true));
    s->setTransport(ch);
    s->startStreaming(MediaFrameProc());
    std::vector<uint8_t> got;
    ASSERT_TRUE(readUntilSent(pair, factory, ch, got));
    CPeerCutter cutter;
    ASSERT_TRUE(cutter.feed(got.data(), got.size()));
    // With no items the loop below would check nothing and the test would pass without proof.
    ASSERT_FALSE(cutter.items.empty());
    CSrtpSession peer;
    ASSERT_EQ(0, peer.setInboundKey(1, key.key, 30, 0, 0));
    for (auto& item : cutter.items) {
        int len = static_cast<int>(item.bytes.size());
        // SRTP authentication covers the RTP header too. A packet whose SSRC or payload type was
        // changed after it was protected would therefore fail here, before the values are
        // compared.
        ASSERT_EQ(0, peer.unprotectRtp(item.bytes.data(), len));
        // The top bit of this byte is the RTP marker, so 0x66 and 0xE6 both mean payload type 102.
        EXPECT_EQ(102, item.bytes[1] & 0x7F);
        // The SSRC is in network order in bytes 8 to 11: 11 22 33 44 reads as 0x11223344. The
        // casts to uint32_t come before the shifts, so a high first byte cannot overflow a signed
        // int.
        uint32_t ssrc = uint32_t(item.bytes[8]) << 24 | uint32_t(item.bytes[9]) << 16 | uint32_t(item.bytes[10]) << 8 |
                        item.bytes[11];
        EXPECT_EQ(own, ssrc);
    }
    // The session lets go of the channel before either is destroyed, and the channel goes last.
    s->setTransport(nullptr);
    CMediaSession::destroy(s);
    ch->destroy();
}

} // namespace

namespace {

// RTCP picture loss from the receiver (option 23 on): the source is asked
// for a key frame, and a burst of requests asks only once.
TEST(MediaSessionOwnIds, PictureLossAsksTheSourceForAKeyFrame)
{
    CSourceFactory factory;
    if (!loadClip("h264_aac.mp4", factory.frames)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    factory.loop = true;
    factory.speed = 1;
    auto open = [](int& port) {
        auto s = std::make_shared<Tessel::CSockDgram>();
        if (s->Open("127.0.0.1", 0) < 0) return Memory::TSharedPtr<Tessel::CSock>();
        Tessel::CSockAddrStorage a;
        s->GetLocalAddr(a);
        port = a.GetPort();
        return Memory::TSharedPtr<Tessel::CSock>(s);
    };
    int txPorts[2], peerPorts[2];
    Memory::TSharedPtr<Tessel::CSock> tx[2], peer[2];
    for (int i = 0; i < 2; ++i) {
        tx[i] = open(txPorts[i]);
        peer[i] = open(peerPorts[i]);
        ASSERT_TRUE(tx[i] && peer[i]);
    }
    auto channel = CTransportChannelIndepent::create(0);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(0, channel->addDataChannel(tx[i], i, "127.0.0.1", peerPorts[i]));
    CObserver observer;
    CMediaSession* s = CMediaSession::create(&observer);
    uint8_t on = 1;
    ASSERT_EQ(0, s->setOption(mediaConfigNackReceive, &on, 1));
    ASSERT_EQ(0, s->createMedia(liveRequest(factory, "pli/1")));
    ASSERT_EQ(0, configTrack(s, 0, formRtp, 0));
    s->setTransport(channel.get());
    s->startStreaming(MediaFrameProc());
    ASSERT_TRUE(waitFor([&] { return factory.shared.framesDelivered.load() > 0; }, 10000));
    const int before = factory.shared.iframeRequests.load();
    // PLI: V=2 FMT=1, PT 206, length 2, sender SSRC, media SSRC.
    const uint8_t pli[12] = {0x81, 206, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2};
    auto* sock = dynamic_cast<Tessel::CSockDgram*>(peer[1].get());
    Tessel::CSockAddrStorage to("127.0.0.1", static_cast<unsigned short>(txPorts[1]));
    for (int i = 0; i < 5; ++i) sock->SendTo(pli, sizeof pli, to);
    EXPECT_TRUE(waitFor([&] { return factory.shared.iframeRequests.load() > before; }, 5000));
    EXPECT_LE(factory.shared.iframeRequests.load(), before + 2); // a second may pass in between, no more
    s->setTransport(nullptr);
    CMediaSession::destroy(s);
}

} // namespace
