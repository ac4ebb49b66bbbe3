// The UDP transport against real servers: gst-rtsp-server over unicast and
// multicast, and our own flumen-host over unicast. A whole clip is pulled
// and its frames counted against ffprobe's packets of the file.
#include "support/MissingPeer.h"
#include "UdpClientSupport.h"

#include "support/LoopbackMulticast.h"

#include "Rtsp/Client/RtspClientDefs.h"

#include "support/Ffprobe.h"
#include "support/ServedHost.h"
#include "support/TestMedia.h"

#include "Corsa/OXFrame.h"

#include <gtest/gtest.h>

#include <set>

using namespace UdpClientTest;
using namespace Ostrel::Flumen;

namespace {

bool isMulticastGroupText(const std::string& ip)
{
    int first = atoi(ip.c_str());
    return first >= 224 && first <= 239;
}

class UdpRealServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        clip = TestSupport::testMediaFile("h264_aac.mp4");
        if (clip.empty())
            FLUMEN_SKIP_OR_FAIL() << "test media missing";
        if (!TestSupport::ffprobeAvailable() || !TestSupport::countClipPackets(clip, counts))
            FLUMEN_SKIP_OR_FAIL() << "ffprobe missing";
    }

    void TearDown() override
    {
        if (client)
            client->close();
        EXPECT_TRUE(CTestUdpClient::waitAllGone(10s));
    }

    void start(int transport, const std::string& url, std::function<void(CTestUdpClient&)> configure = {})
    {
        client = new CTestUdpClient(transport);
        // Loopback under load: room for a whole burst of the clip.
        client->mediaTransportSettings().udp_recv_buf = 4 << 20;
        if (configure)
            configure(*client);
        ASSERT_EQ(client->init(url.c_str(), owner.GetID(), -1, false, CTestUdpClient::MsgProc()), 0);
    }

    void playAll()
    {
        ASSERT_TRUE(owner.waitFor(MSG_RTSP_READY, 20s));
        ASSERT_EQ(client->attachDataProc(0, RtspClientDataProc(&CFrameCollector::onFrame, &frames)), 0);
        ASSERT_EQ(client->attachDataProc(1, RtspClientDataProc(&CFrameCollector::onFrame, &frames)), 0);
        ASSERT_EQ(client->play(-1), 0);
        ASSERT_TRUE(owner.waitFor(MSG_RTSP_PLAY, 20s));
    }

    void waitClip()
    {
        EXPECT_TRUE(frames.waitCount(0, counts.video, 40s));
        EXPECT_TRUE(frames.waitCount(1, counts.audio > 3 ? counts.audio - 3 : 0, 10s));
        std::this_thread::sleep_for(500ms); // anything extra would show now
    }

    void expectClipFrames()
    {
        auto video = frames.frames(0);
        auto audio = frames.frames(1);
        size_t keys = 0;
        for (auto& f : video) {
            EXPECT_EQ(Corsa::COXFrame::CheckFrameHeadFlag(f.getBuffer(), static_cast<uint32_t>(f.size()), true), 0);
            ASSERT_TRUE(f.getType() == 'I' || f.getType() == 'P') << f.getType();
            keys += f.getType() == 'I';
        }
        for (auto& f : audio)
            EXPECT_EQ(f.getType(), 'A');
        EXPECT_EQ(video.size(), counts.video);
        EXPECT_EQ(keys, counts.keys);
        // The server may leave out the encoder's priming blocks at the start.
        EXPECT_NEAR(static_cast<double>(audio.size()), static_cast<double>(counts.audio), 3.0);
        ASSERT_FALSE(video.empty());
        EXPECT_EQ(video.front().getType(), 'I');
    }

    std::string clip;
    TestSupport::ClipPacketCounts counts;
    COwner owner;
    CFrameCollector frames;
    CTestUdpClient* client = nullptr;
};

TEST_F(UdpRealServer, GstServerOverUnicast)
{
    if (!CGstServer::available())
        FLUMEN_SKIP_OR_FAIL() << "python3-gi with gst-rtsp-server missing";
    CGstServer server(clip, {"--udp-only"});
    ASSERT_TRUE(server.running());
    start(0, server.url());
    playAll();
    waitClip();
    expectClipFrames();
    EXPECT_EQ(owner.count(MSG_RTSP_FAIL), 0);
    client->close();
    client = nullptr;
}

TEST_F(UdpRealServer, GstServerOverMulticast)
{
    REQUIRE_LOOPBACK_MULTICAST();
    if (!CGstServer::available())
        FLUMEN_SKIP_OR_FAIL() << "python3-gi with gst-rtsp-server missing";
    // gst-rtsp-server holds its multicast ports exclusively: it runs in a
    // namespace of its own, its groups routed to us over a veth pair.
    std::string group = TestSupport::testGroup(40);
    CPeerNamespace peer;
    std::string why;
    if (!peer.start(group + "/32", why))
        FLUMEN_SKIP_OR_FAIL() << why;
    CGstServer server(clip, {"--multicast", group}, &peer);
    ASSERT_TRUE(server.running());
    start(2, server.url());
    playAll();
    auto pairs = client->pairs();
    ASSERT_EQ(pairs.size(), 2u);
    for (const auto& p : pairs) {
        EXPECT_TRUE(isMulticastGroupText(p.addr)) << p.addr;
        EXPECT_TRUE(p.rtpOpen);
    }
    waitClip();
    expectClipFrames();
    EXPECT_EQ(owner.count(MSG_RTSP_FAIL), 0);
    client->close();
    client = nullptr;
}

#ifdef FLUMEN_HOST_BINARY

TEST_F(UdpRealServer, OwnServerOverUnicast)
{
    TestSupport::CServedHost host;
    std::string why;
    if (!host.startSingleClipCamera(FLUMEN_HOST_BINARY, "U0001", why))
        FLUMEN_SKIP_OR_FAIL() << why;
    start(0, host.url(1, 0, false),
          [&host](CTestUdpClient& c) { c.setAuthrization("admin", host.password().c_str()); });
    playAll();
    // A live channel: frames keep coming; both tracks, key frame first.
    EXPECT_TRUE(frames.waitCount(0, 50, 20s));
    EXPECT_TRUE(frames.waitCount(1, 50, 20s));
    auto video = frames.frames(0);
    ASSERT_FALSE(video.empty());
    EXPECT_EQ(video.front().getType(), 'I');
    for (auto& f : video)
        EXPECT_EQ(Corsa::COXFrame::CheckFrameHeadFlag(f.getBuffer(), static_cast<uint32_t>(f.size()), true), 0);
    EXPECT_EQ(owner.count(MSG_RTSP_FAIL), 0);
    client->close();
    client = nullptr;
    EXPECT_TRUE(CTestUdpClient::waitAllGone(10s));
    host.stop();
    EXPECT_TRUE(host.healthy(why)) << why;
}

// The host receives the media itself (the address-given cascade mode): the
// client offers the host's port with tcpmode passive, and our server
// connects there and sends the track's RTP (and RTCP).
TEST_F(UdpRealServer, OwnServerSendsSeparateTcpMediaToTheGivenAddress)
{
    TestSupport::CServedHost host;
    std::string why;
    if (!host.startSingleClipCamera(FLUMEN_HOST_BINARY, "U0002", why))
        FLUMEN_SKIP_OR_FAIL() << why;
    int mediaPort = 0;
    int listener = TestSupport::listenLoopbackTcp(mediaPort);
    ASSERT_GE(listener, 0);
    auto* tcp = new CTestTcpClient();
    tcp->setAuthrization("admin", host.password().c_str());
    tcp->setPacketType(2);
    tcp->settings().gb_require = true;
    tcp->mediaTransportSettings().gb_media_mode = 2;
    tcp->mediaTransportSettings().gb_media_ip = "127.0.0.1";
    tcp->mediaTransportSettings().gb_media_port = mediaPort;
    tcp->mediaTransportSettings().gb_tcp_mode = 1;
    ASSERT_EQ(tcp->init(host.url(1, 0, false).c_str(), owner.GetID(), -1, false, CTestTcpClient::MsgProc()), 0);
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_READY, 20s));
    ASSERT_EQ(tcp->play(0), 0);
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_PLAY, 20s));
    int media = tcpAccept(listener, 10s);
    ASSERT_GE(media, 0);
    // The live channel may take a while to start under load.
    std::string bytes = tcpReadFor(media, 30s, 16384);
    tcpClose(media);
    tcpClose(listener);
    // Outside the cascade setting our server frames this connection as
    // interleaved RTSP: '$', channel, 2-byte length, one RTP packet.
    size_t at = 0, packets = 0;
    while (at + 4 <= bytes.size()) {
        ASSERT_EQ(bytes[at], '$') << "at " << at;
        EXPECT_EQ(bytes[at + 1] & 0xFE, 0) << "track 0 channels";
        size_t length = static_cast<uint8_t>(bytes[at + 2]) << 8 | static_cast<uint8_t>(bytes[at + 3]);
        if (at + 4 + length > bytes.size())
            break;
        ASSERT_GE(length, 8u);
        EXPECT_EQ(static_cast<uint8_t>(bytes[at + 4]) >> 6, 2) << "RTP version";
        at += 4 + length;
        ++packets;
    }
    EXPECT_EQ(owner.count(MSG_RTSP_FAIL), 0);
    tcp->close();
    if (packets < 10u) {
        host.stop();
        ADD_FAILURE() << packets << " packets in " << bytes.size() << " bytes; the server said:\n" << host.output();
    }
    EXPECT_TRUE(CTestUdpClient::waitAllGone(10s));
    host.stop();
    EXPECT_TRUE(host.healthy(why)) << why;
}

// Video and audio set up on one separate media connection both travel on
// it, each on its own channel pair, and what the client sends back on it
// (RTCP) is read by the server's channels of those tracks.
TEST_F(UdpRealServer, OwnServerCarriesEveryTrackOnTheSeparateTcpMedia)
{
    TestSupport::CServedHost host;
    std::string why;
    if (!host.startSingleClipCamera(FLUMEN_HOST_BINARY, "U0003", why))
        FLUMEN_SKIP_OR_FAIL() << why;
    int mediaPort = 0;
    int listener = TestSupport::listenLoopbackTcp(mediaPort);
    ASSERT_GE(listener, 0);
    auto* tcp = new CTestTcpClient();
    tcp->setAuthrization("admin", host.password().c_str());
    tcp->setPacketType(2);
    tcp->settings().gb_require = true;
    tcp->mediaTransportSettings().gb_media_mode = 2;
    tcp->mediaTransportSettings().gb_media_ip = "127.0.0.1";
    tcp->mediaTransportSettings().gb_media_port = mediaPort;
    tcp->mediaTransportSettings().gb_tcp_mode = 1;
    ASSERT_EQ(tcp->init(host.url(1, 0, false).c_str(), owner.GetID(), -1, false, CTestTcpClient::MsgProc()), 0);
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_READY, 20s));
    ASSERT_EQ(tcp->play(-1), 0);
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_PLAY, 20s));
    int media = tcpAccept(listener, 10s);
    ASSERT_GE(media, 0);
    std::string bytes = tcpReadFor(media, 30s, 65536);
    tcpClose(media);
    tcpClose(listener);
    size_t at = 0;
    std::set<int> channels;
    while (at + 4 <= bytes.size()) {
        ASSERT_EQ(bytes[at], '$') << "at " << at;
        size_t length = static_cast<uint8_t>(bytes[at + 2]) << 8 | static_cast<uint8_t>(bytes[at + 3]);
        if (at + 4 + length > bytes.size())
            break;
        channels.insert(static_cast<uint8_t>(bytes[at + 1]));
        at += 4 + length;
    }
    EXPECT_TRUE(channels.count(0)) << "video";
    EXPECT_TRUE(channels.count(2)) << "audio";
    EXPECT_EQ(owner.count(MSG_RTSP_FAIL), 0);
    tcp->close();
    EXPECT_TRUE(CTestUdpClient::waitAllGone(10s));
    host.stop();
    EXPECT_TRUE(host.healthy(why)) << why;
}

#endif

} // namespace
