// Retransmission on request: between two sessions of the engine over UDP,
// the receiver's first look at some packets is thrown away (its packet
// filter); the gaps are asked for again with RTCP NACK, the sender answers
// from its packer's history, and every frame still arrives. Under SRTP the
// packet resent is the protected one first sent: the receiver never took it,
// so its replay check lets it in.

#include "support/MissingPeer.h"
#include "SessionFixture.h"

#include "Component/Component.h"
#include "Corsa/Rtp/RtpPacket.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/SrtpKeyConfig.h"
#include "Corsa/Session/NackSender.h"
#include "Corsa/Session/SessionRecords.h"
#include "Corsa/Session/TransportChannelIndepent.h"
#include "Tessel/SockDgram.h"

#include <gtest/gtest.h>

#include <list>
#include <set>

using namespace Corsa;
using namespace SessionTest;

namespace {

Memory::TSharedPtr<Tessel::CSock> udpSocket(int& port)
{
    auto s = std::make_shared<Tessel::CSockDgram>();
    if (s->Open("127.0.0.1", 0) < 0) return nullptr;
    Tessel::CSockAddrStorage a;
    s->GetLocalAddr(a);
    port = a.GetPort();
    return s;
}

// Drops every 25th RTP packet the first time it comes.
struct LossyFilter {
    int filter(int& ch, CMediaFrame& f)
    {
        if (ch != 0 || f.size() < 12) return 1;
        uint16_t seq = static_cast<uint16_t>(f.getBuffer()[2] << 8 | f.getBuffer()[3]);
        std::lock_guard<std::mutex> g(m);
        if (seen.insert(seq).second && ++count % 25 == 0) {
            ++dropped;
            return 0;
        }
        return 1;
    }
    std::mutex m;
    std::set<uint16_t> seen;
    size_t count = 0, dropped = 0;
};

// One run: sender and receiver, SRTP on both or on neither.
void lostPacketsAreResent(bool srtp)
{
    CSourceFactory factory;
    if (!loadClip("h264_aac.mp4", factory.frames)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    factory.speed = 4;
    factory.sdp = "v=0\r\ns=nack\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                  "a=fmtp:96 packetization-mode=1\r\na=control:trackID=0\r\n";
    uint8_t nack[48] = {1};
    SrtpKeyConfig key{};
    key.encryptType = srtpAesCm128HmacSha1_80;
    key.keyLen = 30;
    for (int i = 0; i < 30; ++i) key.key[i] = static_cast<uint8_t>(i * 7 + 1);
    auto protect = [&](CMediaSession* s) {
        if (!srtp) return;
        const uint8_t on = 1;
        s->setSrtpKeyConfig(0, key, key);
        s->setOption(mediaConfigSrtp, &on, 1);
    };

    // Both ends know each other's ports: the requests go out before any report.
    int txPorts[2], rxPorts[2];
    Memory::TSharedPtr<Tessel::CSock> txSocks[2], rxSocks[2];
    for (int i = 0; i < 2; ++i) {
        txSocks[i] = udpSocket(txPorts[i]);
        rxSocks[i] = udpSocket(rxPorts[i]);
        ASSERT_TRUE(txSocks[i] && rxSocks[i]);
    }
    auto txChannel = CTransportChannelIndepent::create(0);
    auto rxChannel = CTransportChannelIndepent::create(0);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(0, txChannel->addDataChannel(txSocks[i], i, "127.0.0.1", rxPorts[i]));
        ASSERT_EQ(0, rxChannel->addDataChannel(rxSocks[i], i, "127.0.0.1", txPorts[i]));
    }

    CObserver rxObserver;
    CMediaSession* rx = receivingSession(rxObserver, 0, formRtp, factory.sdp, TransformatCreateProc(), false,
                                         [&](CMediaSession* s) {
                                             s->setOption(32, nack, sizeof nack);
                                             protect(s);
                                         });
    ASSERT_TRUE(rx);
    CFrameCollector frames;
    LossyFilter lossy;
    rx->attach(0, frames.proc());
    rx->setAppDataCallback(AppDataProc(&LossyFilter::filter, &lossy));
    rx->setTransport(rxChannel.get());

    CObserver txObserver;
    CMediaSession* tx = CMediaSession::create(&txObserver);
    ASSERT_EQ(0, tx->setOption(32, nack, sizeof nack));
    protect(tx);
    ASSERT_EQ(0, tx->createMedia(liveRequest(factory, "nack/1")));
    MediaConfigInfoRequest out;
    out.track = 0;
    out.ch1 = 0;
    out.ch2 = 1;
    out.packetForm = formRtp;
    out.sdp.text = factory.sdp;
    MediaConfigInfoResponse resp;
    ASSERT_EQ(0, tx->configMedia(out, resp));
    tx->setTransport(txChannel.get());
    tx->startStreaming(MediaFrameProc());

    size_t want = 0;
    for (const auto& f : factory.frames) want += f.getType() != 'A';
    ASSERT_TRUE(waitFor([&] { return factory.shared.finished.load() && frames.videoCount() + 1 >= want; }, 30000))
        << frames.videoCount() << " of " << want;
    RtpStatistics stats;
    ASSERT_EQ(0, rx->getRtpStatInfo(0, stats));
    {
        std::lock_guard<std::mutex> g(lossy.m);
        EXPECT_GT(lossy.dropped, 10u);
    }
    EXPECT_EQ(0u, stats.framesLost);
    EXPECT_EQ(0u, stats.packetsLost);
    tx->setTransport(nullptr);
    rx->setTransport(nullptr);
    rx->setAppDataCallback(AppDataProc());
    CMediaSession::destroy(tx);
    CMediaSession::destroy(rx);
}

TEST(Nack, LostPacketsAreAskedForAndResent)
{
    for (bool srtp : {false, true}) {
        SCOPED_TRACE(srtp ? "SRTP" : "RTP");
        lostPacketsAreResent(srtp);
    }
}

} // namespace

namespace {

std::vector<uint8_t> rtpPacket(uint16_t seq)
{
    std::vector<uint8_t> p(20, 0);
    Corsa::writeRtpHeader(p.data(), false, 96, seq, seq * 3000u, 0x1234);
    p[12] = static_cast<uint8_t>(seq);
    return p;
}

// The component: packets back in order, a gap held until the missing one
// comes, and the gap offered as a NACK while it is open.
TEST(NackSenderComponent, ReordersAndAsksForTheGap)
{
    Corsa::initCorsaNackSenderComponent();
    auto nack = Component::createComponentObject<Corsa::INackSender>(nullptr, Component::ClassID::local, 2000u, 0,
                                                                      100, true);
    ASSERT_TRUE(nack);
    std::list<CMediaFrame> out;
    auto put = [&](uint16_t seq) {
        auto bytes = rtpPacket(seq);
        CMediaFrame f(bytes.size());
        f.append(bytes.data(), bytes.size());
        return nack->input(f);
    };
    EXPECT_EQ(1, put(65534));
    EXPECT_EQ(2, put(65535));
    EXPECT_EQ(2, nack->output(out));
    EXPECT_EQ(0, put(1)); // 0 is missing: 1 waits
    EXPECT_EQ(0, put(2));
    CMediaFrame rtcp;
    ASSERT_EQ(0, nack->takeRequest(0x99, rtcp));
    std::vector<uint8_t> bytes(rtcp.getBuffer(), rtcp.getBuffer() + rtcp.size());
    // RR then NACK (PT 205, FMT 1) for media 0x1234, PID 0, no other bits.
    ASSERT_EQ(8u + 16u, bytes.size());
    EXPECT_EQ(201, bytes[1]);
    EXPECT_EQ(0x81, bytes[8]);
    EXPECT_EQ(205, bytes[9]);
    EXPECT_EQ(0x1234u, Corsa::readBe32(&bytes[16]));
    EXPECT_EQ(0u, Corsa::readBe32(&bytes[20]));
    EXPECT_EQ(1, nack->takeRequest(0x99, rtcp)); // asked once
    EXPECT_EQ(3, put(0)); // the retransmission: 0, 1, 2 go
    EXPECT_EQ(3, nack->output(out));
    std::vector<uint16_t> order;
    for (auto& f : out) order.push_back(Corsa::readBe16(f.getBuffer() + 2));
    EXPECT_EQ((std::vector<uint16_t>{65534, 65535, 0, 1, 2}), order);
    CMediaFrame junk(4);
    junk.append("abcd", 4);
    EXPECT_EQ(-1, nack->input(junk));
}

} // namespace
