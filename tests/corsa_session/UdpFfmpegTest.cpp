// A session sending RTP over independent UDP channels to ffmpeg, which
// reads an SDP written with our SDP code; the BYE of stopMedia ends its
// input. What it records must decode completely.

#include "support/MissingPeer.h"
#include "SessionFixture.h"

#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Session/TransportChannelIndepent.h"
#include "Tessel/SockDgram.h"
#include "support/Ffprobe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

using namespace Corsa;
using namespace SessionTest;

namespace {

// Port 0 lets the system pick a free loopback port. A failed open gives a null pointer, so a
// caller should check the result before using it.
Memory::TSharedPtr<Tessel::CSock> udpSocket()
{
    auto s = std::make_shared<Tessel::CSockDgram>();
    if (s->Open("127.0.0.1", 0) < 0) return nullptr;
    return s;
}

// The order carries this test: the SDP names the ports, ffmpeg binds them, and only then does the
// session send. After the stop ffmpeg must exit before its recording is counted.
TEST(UdpFfmpeg, FfmpegRecordsAndDecodesTheDatagrams)
{
    if (!TestSupport::ffmpegAvailable() || !TestSupport::ffprobeAvailable()) FLUMEN_SKIP_OR_FAIL() << "ffmpeg missing";
    CSourceFactory factory;
    if (!loadClip("h264_aac.mp4", factory.frames)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    factory.speed = 4;
    int rate = 0, channels = 0;
    std::string config = aacConfigHex(factory.frames, rate, channels);
    ASSERT_FALSE(config.empty());
    int vport = freeUdpPortPair(), aport = 0;
    // freeUdpPortPair closes its probe sockets before it returns, so a second call may find the
    // very same pair. It is repeated, up to 20 times in all, until the audio pair differs from the
    // video pair; 0 means that no pair was found.
    for (int i = 0; i < 20 && (aport == 0 || aport == vport); ++i) aport = freeUdpPortPair();
    ASSERT_GT(vport, 0);
    ASSERT_GT(aport, 0);
    ASSERT_NE(vport, aport);

    CSdpParser sdp;
    sdp.addName("session test");
    sdp.setOrigin("-", "0", "0", "IN", "IP4", "127.0.0.1");
    sdp.addConnectionToSession("127.0.0.1", 0, 1, "IN", 1);
    int v = sdp.addMedia("video", vport, 1, "RTP/AVP", "96", 0);
    sdp.addAttributeToMedia(v, "rtpmap", "96 H264/90000");
    sdp.addAttributeToMedia(v, "fmtp", "96 packetization-mode=1");
    int a = sdp.addMedia("audio", aport, 1, "RTP/AVP", "97", 1);
    // For 44100 Hz stereo this gives "97 MPEG4-GENERIC/44100/2".
    std::string rtpmap = "97 MPEG4-GENERIC/" + std::to_string(rate) + "/" + std::to_string(channels);
    sdp.addAttributeToMedia(a, "rtpmap", rtpmap.c_str());
    // The 13 size bits and 3 index bits make a 16-bit header for each AAC unit. The units travel
    // without ADTS headers, so the config value is what tells the receiver how to decode them.
    std::string fmtp = "97 streamtype=5;profile-level-id=15;mode=AAC-hbr;sizelength=13;indexlength=3;"
                       "indexdeltalength=3;config=" + config;
    sdp.addAttributeToMedia(a, "fmtp", fmtp.c_str());
    std::string sdpText = sdp.getStream();
    // The source and the tracks configured below get the same text that ffmpeg reads, so payload
    // types and control names agree on both sides.
    factory.sdp = sdpText;

    TestSupport::CTempFolder tmp("session-udp");
    ASSERT_TRUE(TestSupport::writeFile(tmp.file("in.sdp"), sdpText));
    std::string out = tmp.file("out.ts");
    // The whitelist is needed because the SDP is a file that in turn opens rtp and udp inputs.
    // With -c copy ffmpeg only repacks the streams, so damage stays in the output for the later
    // decode to reveal. The timeout bounds how long the join below can take.
    std::string cmd = "timeout 60 ffmpeg -hide_banner -nostdin -v error -protocol_whitelist file,udp,rtp"
                      " -buffer_size 8388608 -i " + tmp.file("in.sdp") + " -map 0 -c copy -f mpegts " + out +
                      " 2>" + tmp.file("ffmpeg.log");
    // std::system blocks until ffmpeg exits, hence a thread of its own. It captures cmd by
    // reference, so the string has to live until the join.
    std::thread ffmpeg([&] { (void)std::system(cmd.c_str()); });
    // Datagrams sent to a port that is not bound yet are lost, and with them perhaps the first key
    // frame. The video RTP port and the audio RTCP port stand for the four.
    ASSERT_TRUE(waitFor([&] { return udpPortBound(vport) && udpPortBound(aport + 1); }, 30000));

    auto channel = CTransportChannelIndepent::create(0);
    std::vector<Memory::TSharedPtr<Tessel::CSock>> socks;
    // The index is the channel id. Track 1 is configured below with ids 2 and 3, which are aport
    // and aport + 1 here, so this order must match ch1 and ch2.
    int ports[4] = {vport, vport + 1, aport, aport + 1};
    for (int id = 0; id < 4; ++id) {
        socks.push_back(udpSocket());
        ASSERT_TRUE(socks.back());
        ASSERT_EQ(0, channel->addDataChannel(socks.back(), id, "127.0.0.1", ports[id]));
    }

    CObserver observer;
    CMediaSession* session = CMediaSession::create(&observer);
    ASSERT_EQ(0, session->createMedia(liveRequest(factory, "udp/1")));
    for (int track = 0; track < 2; ++track) {
        MediaConfigInfoRequest req;
        req.track = track;
        req.ch1 = 2 * track;
        req.ch2 = 2 * track + 1;
        req.packetForm = formRtp;
        req.rtcpEnable = 1;
        req.sdp.text = sdpText;
        MediaConfigInfoResponse resp;
        ASSERT_EQ(0, session->configMedia(req, resp));
    }
    session->setTransport(channel.get());
    session->startStreaming(MediaFrameProc());
    // Stopping any earlier would cut off the end of the clip and spoil the frame count.
    ASSERT_TRUE(waitFor([&] { return factory.shared.finished.load(); }, 60000));
    MediaStopInfoRequest stop;
    session->stopMedia(stop); // BYE on both RTCP channels
    // The recording is complete only once ffmpeg has closed it, so nothing reads the output before
    // this point.
    ffmpeg.join();
    session->setTransport(nullptr);
    CMediaSession::destroy(session);
    channel.reset();

    std::string log;
    TestSupport::readFile(tmp.file("ffmpeg.log"), log);
    size_t videoFrames = 0;
    // Whatever is not audio counts as video, so this assumes a clip with just those two kinds.
    for (const auto& f : factory.frames) videoFrames += f.getType() != 'A';
    long decoded = TestSupport::countDecodedFrames(out, "v:0");
    // Up to three frames may be missing, and none may be extra: for 250 video frames the accepted
    // range is 247 to 250. The log and the SDP are printed on failure.
    EXPECT_GE(decoded, static_cast<long>(videoFrames) - 3) << log << "\n" << sdpText;
    EXPECT_LE(decoded, static_cast<long>(videoFrames));
    EXPECT_GT(TestSupport::countDecodedFrames(out, "a:0"), 100) << log;
}

// TS in RTP (PT 33): both media in one program on one RTP flow.
TEST(UdpFfmpeg, TsOverRtpDecodes)
{
    if (!TestSupport::ffmpegAvailable() || !TestSupport::ffprobeAvailable()) FLUMEN_SKIP_OR_FAIL() << "ffmpeg missing";
    CSourceFactory factory;
    if (!loadClip("h264_aac.mp4", factory.frames)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    factory.speed = 4;
    int port = freeUdpPortPair();
    ASSERT_GT(port, 0);
    CSdpParser sdp;
    sdp.addName("ts test");
    sdp.setOrigin("-", "0", "0", "IN", "IP4", "127.0.0.1");
    sdp.addConnectionToSession("127.0.0.1", 0, 1, "IN", 1);
    // One media line is enough although the clip has audio too, because the transport stream
    // inside carries both.
    int v = sdp.addMedia("video", port, 1, "RTP/AVP", "33", 0);
    sdp.addAttributeToMedia(v, "rtpmap", "33 MP2T/90000");
    std::string sdpText = sdp.getStream();
    TestSupport::CTempFolder tmp("session-tsrtp");
    ASSERT_TRUE(TestSupport::writeFile(tmp.file("in.sdp"), sdpText));
    std::string out = tmp.file("out.ts");
    std::string cmd = "timeout 60 ffmpeg -hide_banner -nostdin -v error -protocol_whitelist file,udp,rtp"
                      " -buffer_size 8388608 -i " + tmp.file("in.sdp") + " -map 0 -c copy -f mpegts " + out +
                      " 2>" + tmp.file("ffmpeg.log");
    std::thread ffmpeg([&] { (void)std::system(cmd.c_str()); });
    ASSERT_TRUE(waitFor([&] { return udpPortBound(port) && udpPortBound(port + 1); }, 30000));
    auto channel = CTransportChannelIndepent::create(0);
    auto rtp = udpSocket(), rtcp = udpSocket();
    ASSERT_EQ(0, channel->addDataChannel(rtp, 0, "127.0.0.1", port));
    ASSERT_EQ(0, channel->addDataChannel(rtcp, 1, "127.0.0.1", port + 1));
    CObserver observer;
    CMediaSession* session = CMediaSession::create(&observer);
    ASSERT_EQ(0, session->createMedia(liveRequest(factory, "tsrtp/1")));
    // Only track 0 is configured, and unlike in the test above it gets no SDP text.
    MediaConfigInfoRequest req;
    req.track = 0;
    req.ch1 = 0;
    req.ch2 = 1;
    req.packetForm = formTsOverRtp;
    req.rtcpEnable = 1;
    MediaConfigInfoResponse resp;
    ASSERT_EQ(0, session->configMedia(req, resp));
    session->setTransport(channel.get());
    session->startStreaming(MediaFrameProc());
    ASSERT_TRUE(waitFor([&] { return factory.shared.finished.load(); }, 60000));
    MediaStopInfoRequest stop;
    session->stopMedia(stop);
    ffmpeg.join();
    session->setTransport(nullptr);
    CMediaSession::destroy(session);
    channel.reset();
    std::string log;
    TestSupport::readFile(tmp.file("ffmpeg.log"), log);
    size_t videoFrames = 0;
    for (const auto& f : factory.frames) videoFrames += f.getType() != 'A';
    // Video and audio are counted separately, which shows that both came through the single flow.
    long decoded = TestSupport::countDecodedFrames(out, "v:0");
    EXPECT_GE(decoded, static_cast<long>(videoFrames) - 3) << log;
    EXPECT_LE(decoded, static_cast<long>(videoFrames));
    EXPECT_GT(TestSupport::countDecodedFrames(out, "a:0"), 100) << log;
}

// Datagrams from anyone but the peer never reach the engine; a null peer is
// learnt from the first datagram.
struct UdpSink {
    void onMedia(int id, const CMediaFrame& f)
    {
        std::lock_guard<std::mutex> g(m);
        // The payload is copied into a string, so the check does not depend on the frame after the
        // callback returns.
        got.emplace_back(id, std::string(reinterpret_cast<const char*>(f.getBuffer()), f.size()));
    }
    size_t count()
    {
        std::lock_guard<std::mutex> g(m);
        return got.size();
    }
    std::mutex m;
    std::vector<std::pair<int, std::string>> got;
};

TEST(UdpChannel, PeerFilteringAndLearning)
{
    auto channel = CTransportChannelIndepent::create(0);
    auto local = udpSocket();
    auto learner = udpSocket();
    auto peer = std::make_shared<Tessel::CSockDgram>();
    auto stranger = std::make_shared<Tessel::CSockDgram>();
    ASSERT_EQ(0, peer->Open("127.0.0.1", 0));
    ASSERT_EQ(0, stranger->Open("127.0.0.1", 0));
    Tessel::CSockAddrStorage peerAddr, localAddr, learnerAddr;
    peer->GetLocalAddr(peerAddr);
    local->GetLocalAddr(localAddr);
    learner->GetLocalAddr(learnerAddr);
    // Connect must be off for the stranger's datagram to reach the check at all.
    uint8_t off = 0;
    // Set before the channel is added and for id 0 only; the learner on id 2 keeps the default. On
    // a connected UDP socket the system itself discards other senders' datagrams, so the drop
    // counter would not move.
    ASSERT_EQ(0, channel->setDataChannelOption(0, CTransportChannelIndepent::dataUdpConnect, &off, 1));
    ASSERT_EQ(0, channel->addDataChannel(local, 0, "127.0.0.1", peerAddr.GetPort()));
    // A null address with port 0 leaves the peer open until a datagram arrives.
    ASSERT_EQ(0, channel->addDataChannel(learner, 2, nullptr, 0));
    UdpSink sink;
    channel->setEngineSink(ChannelMediaProc(&UdpSink::onMedia, &sink));

    // "bad" goes to the same socket ahead of "good". Once "good" has reached the sink, "bad" has
    // already been judged, so the drop counter can be read without a further wait.
    ASSERT_GT(stranger->SendTo("bad", 3, localAddr), 0);
    ASSERT_GT(peer->SendTo("good", 4, localAddr), 0);
    // The stranger is the first to write to the learner and so becomes its peer, although channel
    // 0 rejects it.
    ASSERT_GT(stranger->SendTo("first", 5, learnerAddr), 0);
    ASSERT_TRUE(waitFor([&] { return sink.count() == 2; }));
    EXPECT_GE(channel->droppedDatagrams(), 1u); // the stranger's "bad"
    // The learner now knows its peer (and is connected to it): another
    // sender never gets through, and sends go to the learnt peer.
    ASSERT_GT(peer->SendTo("late", 4, learnerAddr), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // checking for absence
    {
        std::lock_guard<std::mutex> g(sink.m);
        ASSERT_EQ(2u, sink.got.size());
        for (auto& [id, text] : sink.got) EXPECT_EQ(id == 0 ? "good" : "first", text);
    }
    // Sent on id 2, for which no address was ever given: its arrival at the stranger shows that
    // the learnt one is used for sending.
    ASSERT_EQ(0, channel->sendMedia(2, frameOf(std::string("reply")), 1));
    char buf[16] = {};
    // Polls until a datagram of exactly five bytes, the length of "reply", has been read.
    ASSERT_TRUE(waitFor([&] { return stranger->Recv(buf, sizeof buf) == 5; }));
    EXPECT_EQ("reply", std::string(buf, 5));
    EXPECT_EQ(-1, channel->addDataChannel(local, 0, "127.0.0.1", 9)); // id taken
    EXPECT_EQ(0, channel->removeDataChannel(0));
    // The first removal freed the id, so a second one finds nothing and reports failure.
    EXPECT_EQ(-1, channel->removeDataChannel(0));
    int pkt = 188;
    EXPECT_EQ(0, channel->setOption("PKTSIZE", &pkt, 4));
    EXPECT_EQ(-1, channel->setOption("Unknown", &pkt, 4));
}

} // namespace
