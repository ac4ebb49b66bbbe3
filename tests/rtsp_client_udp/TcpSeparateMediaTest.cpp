// The separate TCP media connection of the interleaved transport (the
// cascade setting) against a scripted server: the port offered in SETUP,
// the connection in both directions, length-prefixed RTP becoming frames,
// and the answers and peers that end the session.
#include "UdpClientSupport.h"

#include "Rtsp/Client/RtspClientDefs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace UdpClientTest;
using namespace Ostrel::Flumen;

namespace {

// Runs the interleaved client against a scripted RTSP server while the media travels on a second
// TCP connection held by the test. startServer opens the listener whose port goes into the SETUP
// answer and keeps the client's Transport header in offer; start configures the client and begins
// the session; play waits for READY and attaches the frame collector. The tests read offer and
// open media only after MSG_RTSP_PLAY, when the SETUP exchange is over. sendFrames then writes to
// whichever connection media holds, accepted or dialled. The failure cases stop at MSG_RTSP_FAIL
// instead.
std::string cascadeSdp(bool supported, int tracks = 1)
{
    std::string sdp = "v=0\r\n"
                      "o=- 1 1 IN IP4 127.0.0.1\r\n"
                      "s=Test\r\n"
                      "t=0 0\r\n"
                      "a=control:*\r\n";
    // A session-level attribute has to stand before the first m= line; further down it would
    // belong to the video track.
    if (supported)
        sdp += "a=x-transport-supported:GB28181_Cascade\r\n";
    sdp += "m=video 0 RTP/AVP 96\r\n"
           "a=rtpmap:96 H264/90000\r\n"
           "a=fmtp:96 packetization-mode=1\r\n"
           "a=control:trackID=0\r\n";
    if (tracks > 1)
        sdp += "m=audio 0 RTP/AVP 8\r\n"
               "a=rtpmap:8 PCMA/8000\r\n"
               "a=control:trackID=1\r\n";
    return sdp;
}

// Yields the first port of the offered pair: 13 is the length of ";client_port=", and atoi stops
// at the dash, so "36100-36101" gives 36100. Without the parameter the result is 0.
int offeredPort(const std::string& transport)
{
    size_t at = transport.find(";client_port=");
    return at == std::string::npos ? 0 : atoi(transport.c_str() + at + 13);
}

// Puts the packet's size in front as two bytes, high byte first, not counting the prefix itself. A
// 212-byte packet starts with 0x00 0xD4. The size has to fit in 16 bits.
std::vector<uint8_t> framed(const std::vector<uint8_t>& rtp)
{
    std::vector<uint8_t> out(2 + rtp.size());
    out[0] = static_cast<uint8_t>(rtp.size() >> 8);
    out[1] = static_cast<uint8_t>(rtp.size());
    std::copy(rtp.begin(), rtp.end(), out.begin() + 2);
    return out;
}

class TcpSeparateMedia : public ::testing::Test {
protected:
    // The client is closed, not deleted: its destructor is protected and the session deletes
    // itself. The wait therefore comes after close, and the server stays up until the client is
    // gone.
    void TearDown() override
    {
        if (client)
            client->close();
        EXPECT_TRUE(CTestUdpClient::waitAllGone(10s));
        server.reset();
        tcpClose(media);
        tcpClose(listener);
    }

    // answerMode: the tcpmode the server answers with.
    void startServer(const std::string& sdp, const std::string& answerMode)
    {
        // The listener comes first because the SETUP answer below needs its port number in
        // serverPort.
        listener = TestSupport::listenLoopbackTcp(serverPort);
        ASSERT_GE(listener, 0);
        server = std::make_unique<CFakeServer>([this, sdp, answerMode](const CFakeServer::Request& r) -> std::string {
            if (r.method == "OPTIONS")
                return reply(r, "200 OK", "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN\r\n");
            if (r.method == "DESCRIBE")
                return reply(r, "200 OK", "Content-Type: application/sdp\r\n", sdp);
            if (r.method == "SETUP") {
                std::string offered = headerValue(r.text, "Transport");
                int port = offeredPort(offered);
                // Kept for the tests to check. Each SETUP overwrites it, so it holds the latest
                // offer.
                offer = offered;
                // The answer repeats the client's own port and names the test's listener as the
                // server's: a listener on 40000 is announced as 40000-40001, though only the first
                // of the two is listened on.
                return reply(r, "200 OK",
                             "Session: 12345678\r\nTransport: RTP/AVP/TCP;unicast;destination=127.0.0.1;client_port=" +
                                 std::to_string(port) + "-" + std::to_string(port + 1) +
                                 ";server_port=" + std::to_string(serverPort) + "-" + std::to_string(serverPort + 1) +
                                 ";source=127.0.0.1;tcpmode=" + answerMode + "\r\n");
            }
            if (r.method == "PLAY")
                return reply(r, "200 OK", "Session: 12345678\r\n");
            return reply(r, "200 OK", "Session: 12345678\r\n");
        });
    }

    // All settings are written before init. A result of 0 only means that the session has started;
    // how it goes on arrives as messages to owner, which the tests wait for.
    void start(int tcpMode, int mediaMode = 1)
    {
        client = new CTestTcpClient();
        client->settings().gb_require = true;
        client->mediaTransportSettings().gb_media_mode = mediaMode;
        client->mediaTransportSettings().gb_media_ip = "127.0.0.1";
        client->mediaTransportSettings().gb_tcp_mode = tcpMode;
        ASSERT_EQ(client->init(server->url().c_str(), owner.GetID(), -1, false, CTestTcpClient::MsgProc()), 0);
    }

    void play()
    {
        ASSERT_TRUE(owner.waitFor(MSG_RTSP_READY, 10s));
        // The collector is attached before play so that the first frame cannot arrive without a
        // receiver.
        ASSERT_EQ(client->attachDataProc(0, RtspClientDataProc(&CFrameCollector::onFrame, &frames)), 0);
        ASSERT_EQ(client->play(0), 0);
    }

    // Needs media to be connected. Each packet gets its own length prefix, so the client can cut
    // the byte stream back into RTP packets.
    void sendFrames()
    {
        for (const auto& packet : h264KeyFramePackets(0x5151))
            ASSERT_TRUE(tcpSend(media, framed(packet)));
    }

    std::unique_ptr<CFakeServer> server;
    int listener = -1;
    int serverPort = 0;
    int media = -1;
    std::string offer;
    COwner owner;
    CFrameCollector frames;
    CTestTcpClient* client = nullptr;
};

} // namespace

TEST_F(TcpSeparateMedia, ActiveClientConnectsAfterTheAnswer)
{
    startServer(cascadeSdp(true), "passive");
    start(0);
    play();
    // By this message the SETUP answer has been handled, so offer is filled in and the client
    // knows where to connect.
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_PLAY, 10s));
    int port = offeredPort(offer);
    EXPECT_NE(offer.find("RTP/AVP/TCP;unicast;destination=127.0.0.1;client_port="), std::string::npos) << offer;
    EXPECT_NE(offer.find(";tcpmode=active"), std::string::npos) << offer;
    EXPECT_GE(port, 10000);
    EXPECT_LE(port, 60000);
    std::string peerIp;
    int peerPort = 0;
    // The connection may already be waiting in the listener's queue; the timeout only bounds the
    // wait.
    media = tcpAccept(listener, 10s, &peerIp, &peerPort);
    ASSERT_GE(media, 0);
    // It connects from the port it offered.
    EXPECT_EQ(peerPort, port);
    sendFrames();
    ASSERT_TRUE(frames.waitCount(0, 1, 5s));
    EXPECT_EQ(frames.frames(0).front().getType(), 'I');
    EXPECT_EQ(owner.count(MSG_RTSP_FAIL), 0);
}

TEST_F(TcpSeparateMedia, PassiveClientListensBeforeTheSetup)
{
    startServer(cascadeSdp(true), "active");
    start(1);
    play();
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_PLAY, 10s));
    EXPECT_NE(offer.find(";tcpmode=passive"), std::string::npos) << offer;
    int port = offeredPort(offer);
    // Someone other than the server is turned away; the server gets in.
    int stranger = tcpConnect("127.0.0.1", port, "127.0.0.2");
    if (stranger >= 0) {
        // Results are ignored because the client may drop the connection while the packets are
        // being written.
        for (const auto& packet : h264KeyFramePackets(0x5151))
            tcpSend(stranger, framed(packet));
        // Passes only if no frame turns up, so a good run spends the full 500 ms here.
        EXPECT_FALSE(frames.waitCount(0, 1, 500ms));
        tcpClose(stranger);
    }
    media = tcpConnect("127.0.0.1", port);
    ASSERT_GE(media, 0);
    sendFrames();
    ASSERT_TRUE(frames.waitCount(0, 1, 5s));
    EXPECT_EQ(owner.count(MSG_RTSP_FAIL), 0);
}

// One way for the session to fail: what the SDP and the two sides' modes are, and the message code
// and client cause expected from it.
struct CascadeFailure {
    const char* name;
    bool supported;
    int tcpMode;
    const char* answerMode;
    uint32_t code;
    uint32_t cause;
};

class TcpSeparateFailure : public TcpSeparateMedia, public ::testing::WithParamInterface<CascadeFailure> {};

TEST_P(TcpSeparateFailure, EndsTheSession)
{
    const CascadeFailure& c = GetParam();
    startServer(cascadeSdp(c.supported), c.answerMode);
    start(c.tcpMode);
    long code = 0;
    // Without the cascade attribute the session fails before READY, so play() would wait for a
    // message that never comes. With it, READY still arrives and the failure follows from the mode
    // in the SETUP answer.
    if (c.supported) {
        play();
    }
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_FAIL, 10s, &code));
    // The message carries a long; comparing as 32 bits makes a code with its top bit set match
    // whether or not it was sign-extended.
    EXPECT_EQ(static_cast<uint32_t>(code), c.code);
    EXPECT_EQ(client->getErrorCode(), c.cause);
}

// Mode 0 offers active and mode 1 offers passive, so an answer with the same word leaves both ends
// connecting or both listening, and each gives 461. The names become part of the test names, so
// they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Answers, TcpSeparateFailure,
    ::testing::Values(CascadeFailure{"ServerWithoutCascade", false, 0, "passive", rtspStatusCode(501),
                                     rtspClientCause(500, 26)},
                      CascadeFailure{"BothActive", true, 0, "active", rtspStatusCode(461), rtspClientCause(400, 26)},
                      CascadeFailure{"BothPassive", true, 1, "passive", rtspStatusCode(461),
                                     rtspClientCause(400, 26)}),
    [](const ::testing::TestParamInfo<CascadeFailure>& info) { return std::string(info.param.name); });

TEST_F(TcpSeparateMedia, SecondTrackGetsNoPort)
{
    startServer(cascadeSdp(true, 2), "passive");
    start(0);
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_READY, 10s));
    // Track -1 brings in the second track as well, which play() with its track 0 would leave out.
    ASSERT_EQ(client->play(-1), 0);
    long code = 0;
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_FAIL, 10s, &code));
    EXPECT_EQ(static_cast<uint32_t>(code), static_cast<uint32_t>(rtspCodeSendFailed));
    // (The SETUP that then has no record fails again in the engine, which
    // may write its own cause over this one.)
    uint32_t cause = client->getErrorCode();
    EXPECT_TRUE(cause == rtspClientCause(1000, 7) || cause == rtspClientCause(1000)) << std::hex << cause;
}

TEST_F(TcpSeparateMedia, GivenAddressOffersItAndBindsNothing)
{
    // The SDP lacks the cascade attribute, yet this session reaches PLAY: media mode 2 does not
    // depend on it, while mode 1 ends with 501.
    startServer(cascadeSdp(false), "passive");
    // Set up by hand because start() gives no media port, and here the port must come from the
    // settings.
    client = new CTestTcpClient();
    client->settings().gb_require = true;
    client->mediaTransportSettings().gb_media_mode = 2;
    client->mediaTransportSettings().gb_media_ip = "127.0.0.1";
    client->mediaTransportSettings().gb_media_port = 36100;
    client->mediaTransportSettings().gb_tcp_mode = 1;
    ASSERT_EQ(client->init(server->url().c_str(), owner.GetID(), -1, false, CTestTcpClient::MsgProc()), 0);
    play();
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_PLAY, 10s));
    // The host receives the media itself: the offer is its address and port.
    EXPECT_EQ(offer, "RTP/AVP/TCP;unicast;destination=127.0.0.1;client_port=36100-36101;tcpmode=passive");
}
