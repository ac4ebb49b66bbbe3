// The transports behind the exported class: its options reach them.
#include "UdpClientSupport.h"

#include "Flumen/RtspClientSession.h"
#include "Rtsp/Client/RtspClientDefs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace UdpClientTest;
using namespace Ostrel::Flumen;

namespace {

// Sets options through the exported session class and checks their effect in the requests the
// scripted server received. Both tests share this SDP and script(), which answers the whole
// dialogue and leaves only the Transport value of the SETUP answer to the test. Options go in
// before init; the tests then wait for READY, start play and wait for PLAY before they look at the
// recorded SETUP. The second test also carries media over a TCP connection that it accepts itself.
const std::string videoSdp = "v=0\r\n"
                             "o=- 1 1 IN IP4 127.0.0.1\r\n"
                             "s=Test\r\n"
                             "t=0 0\r\n"
                             "a=control:*\r\n"
                             "a=x-transport-supported:GB28181_Cascade\r\n"
                             "m=video 0 RTP/AVP 96\r\n"
                             "a=rtpmap:96 H264/90000\r\n"
                             "a=fmtp:96 packetization-mode=1\r\n"
                             "a=control:trackID=0\r\n";

// Gives the lower port of the offered pair, or 0 when the header has none; atoi ends at the dash.
int offeredPort(const std::string& transport)
{
    size_t at = transport.find(";client_port=");
    return at == std::string::npos ? 0 : atoi(transport.c_str() + at + 13);
}

// Answers SETUP with the offered client ports and the given rest.
CFakeServer::Script script(std::function<std::string(const std::string& offered)> transport)
{
    // The callback is captured by value because the server goes on calling it after script() has
    // returned.
    return [transport](const CFakeServer::Request& r) -> std::string {
        if (r.method == "OPTIONS")
            return reply(r, "200 OK", "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN\r\n");
        if (r.method == "DESCRIBE")
            return reply(r, "200 OK", "Content-Type: application/sdp\r\n", videoSdp);
        if (r.method == "SETUP")
            return reply(r, "200 OK",
                         "Session: 12345678\r\nTransport: " + transport(headerValue(r.text, "Transport")) + "\r\n");
        // PLAY and TEARDOWN both end here, with the session number that the SETUP answer gave.
        return reply(r, "200 OK", "Session: 12345678\r\n");
    };
}

// Looks at the first SETUP only, which is enough with one track; empty when none has arrived.
std::string setupTransport(CFakeServer& server)
{
    for (const auto& r : server.requests())
        if (r.method == "SETUP")
            return headerValue(r.text, "Transport");
    return {};
}

} // namespace

TEST(UdpExportedClass, PortRangeOptionChoosesThePairs)
{
    CFakeServer server(script([](const std::string& offered) {
        int port = offeredPort(offered);
        // Repeats the client's ports, as a server must. Ports 40000 and 40001 are only named: this
        // test sends no media.
        return "RTP/AVP/UDP;unicast;client_port=" + std::to_string(port) + "-" + std::to_string(port + 1) +
               ";server_port=40000-40001";
    }));
    COwner owner;
    // Transport 0 gives the UDP session; the next test passes 1 for the interleaved one.
    CRtspClientSession* session = CRtspClientSession::create(0, false);
    ASSERT_NE(session, nullptr);
    RtspClientIntPair range{20400, 20500};
    EXPECT_EQ(session->setConfig(clientConfigUdpPortRange, &range, sizeof range), 0);
    // The refused pair comes after the good one on purpose: the port check further down also shows
    // that 80-90 did not replace 20400-20500.
    RtspClientIntPair wrong{80, 90};
    EXPECT_EQ(session->setConfig(clientConfigUdpPortRange, &wrong, sizeof wrong), -1);
    ASSERT_EQ(session->init(server.url().c_str(), owner.GetID(), -1, false, RtspMessageProc()), 0);
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_READY, 10s));
    ASSERT_EQ(session->play(-1), 0);
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_PLAY, 10s));
    int port = offeredPort(setupTransport(server));
    EXPECT_GE(port, 20400);
    EXPECT_LE(port, 20500);
    session->close();
    // With one track the five requests are OPTIONS, DESCRIBE, SETUP, PLAY and TEARDOWN, so the
    // fifth shows that close reached the server.
    EXPECT_TRUE(server.waitRequests(5, 5s)); // the TEARDOWN
}

TEST(UdpExportedClass, CascadeOptionMakesTheSeparateMediaConnection)
{
    int serverPort = 0;
    // Opened before the script is made, because the lambda copies serverPort at that moment.
    int listener = TestSupport::listenLoopbackTcp(serverPort);
    ASSERT_GE(listener, 0);
    CFakeServer server(script([serverPort](const std::string& offered) {
        int port = offeredPort(offered);
        return "RTP/AVP/TCP;unicast;destination=127.0.0.1;client_port=" + std::to_string(port) + "-" +
               std::to_string(port + 1) + ";server_port=" + std::to_string(serverPort) + "-" +
               std::to_string(serverPort + 1) + ";source=127.0.0.1;tcpmode=passive";
    }));
    COwner owner;
    CFrameCollector frames;
    CRtspClientSession* session = CRtspClientSession::create(1, false);
    ASSERT_NE(session, nullptr);
    // The empty braces zero the members that are not set below.
    RtspClientGBRequire cascade{};
    cascade.mediaMode = 1;
    cascade.mediaIp = "127.0.0.1";
    cascade.tcpMode = 0;
    EXPECT_EQ(session->setConfig(clientConfigGBRequire, &cascade, sizeof cascade), 0);
    ASSERT_EQ(session->init(server.url().c_str(), owner.GetID(), -1, false, RtspMessageProc()), 0);
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_READY, 10s));
    // Attached between READY and play, so the receiver is in place before media can flow.
    ASSERT_EQ(session->attachDataProc(0, RtspDataProc(&CFrameCollector::onFrame, &frames)), 0);
    ASSERT_EQ(session->play(0), 0);
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_PLAY, 10s));
    auto requests = server.requests();
    // Guards the index below: the second request is the DESCRIBE, so the option has to show up
    // before any SETUP is sent.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(headerValue(requests[1].text, "Require"), "GB28181_Cascade");
    EXPECT_NE(setupTransport(server).find(";tcpmode=active"), std::string::npos);
    // The offer said active and the answer passive, so it is the client that connects to this
    // listener.
    int media = tcpAccept(listener, 10s);
    ASSERT_GE(media, 0);
    for (const auto& packet : h264KeyFramePackets(0x7777)) {
        // Each packet goes out behind its size in two bytes, high byte first; a 72-byte packet
        // starts with 0x00 0x48. Prefix and packet are sent from one buffer.
        std::vector<uint8_t> framed(2 + packet.size());
        framed[0] = static_cast<uint8_t>(packet.size() >> 8);
        framed[1] = static_cast<uint8_t>(packet.size());
        std::copy(packet.begin(), packet.end(), framed.begin() + 2);
        ASSERT_TRUE(tcpSend(media, framed));
    }
    // A missing frame is noted without leaving the test, so the session and sockets below are
    // still closed.
    EXPECT_TRUE(frames.waitCount(0, 1, 5s));
    EXPECT_EQ(owner.count(MSG_RTSP_FAIL), 0);
    // The session is closed before the media socket, so it does not see its peer drop the
    // connection while still playing.
    session->close();
    EXPECT_TRUE(server.waitRequests(5, 5s));
    tcpClose(media);
    tcpClose(listener);
}
