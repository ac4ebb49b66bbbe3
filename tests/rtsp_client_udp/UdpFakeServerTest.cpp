// The UDP transport against a scripted server: the ports it offers, how it
// takes the answered ones, media arriving on them, and the answers it must
// refuse.
#include "UdpClientSupport.h"

#include "support/LoopbackMulticast.h"

#include "Rtsp/Client/RtspClientDefs.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace UdpClientTest;
using namespace Ostrel::Flumen;

namespace {

// Drives the UDP client through OPTIONS, DESCRIBE, SETUP and PLAY against an in-process server
// whose SETUP answers each test supplies, then checks the Transport headers sent, the port pairs
// held and the frames delivered. The fixture starts the server first, since the client takes its
// URL from it, and then the client; the owner's READY, PLAY and FAIL messages pace the steps.
// Media is sent by hand as RTP datagrams to the port or group negotiated. The last tests call the
// client's hooks directly while no answer is due, to see that surplus calls are turned down
// without disturbing the existing pairs.
const std::string twoTrackSdp = "v=0\r\n"
                                "o=- 1 1 IN IP4 127.0.0.1\r\n"
                                "s=Test\r\n"
                                "c=IN IP4 0.0.0.0\r\n"
                                "t=0 0\r\n"
                                "a=control:*\r\n"
                                "m=video 0 RTP/AVP 96\r\n"
                                "a=rtpmap:96 H264/90000\r\n"
                                "a=fmtp:96 packetization-mode=1\r\n"
                                "a=control:trackID=0\r\n"
                                "m=audio 0 RTP/AVP 8\r\n"
                                "a=rtpmap:8 PCMA/8000\r\n"
                                "a=control:trackID=1\r\n";

std::string multicastSdp(const std::string& group, int port, int ttl)
{
    std::string conn = ttl > 0 ? group + "/" + std::to_string(ttl) : group;
    return "v=0\r\n"
           "o=- 1 1 IN IP4 127.0.0.1\r\n"
           "s=Test\r\n"
           "t=0 0\r\n"
           "a=control:*\r\n"
           "m=video " +
           std::to_string(port) +
           " RTP/AVP 96\r\n"
           "c=IN IP4 " +
           conn +
           "\r\n"
           "a=rtpmap:96 H264/90000\r\n"
           "a=fmtp:96 packetization-mode=1\r\n"
           "a=control:trackID=0\r\n";
}

// Zero stands for a port the header did not give.
struct PortPair {
    int rtp = 0;
    int rtcp = 0;
};

// "client_port=a-b" (or "port=a-b") of a Transport value.
PortPair portsOf(const std::string& transport, const std::string& key = "client_port=")
{
    // For ";client_port=10000-10001" this gives 10000 and 10001. A missing key gives 0 and 0, and
    // a single port without "-" leaves rtcp at 0.
    PortPair p;
    // The leading ";" keeps the key "port=" from matching inside "client_port=" or "server_port=".
    // It also means that a key at the very start of the value is not found.
    size_t at = transport.find(";" + key);
    if (at == std::string::npos)
        return p;
    // Skips the ";" as well as the key, so the text begins at the first digit.
    const char* text = transport.c_str() + at + 1 + key.size();
    char* end = nullptr;
    p.rtp = static_cast<int>(strtol(text, &end, 10));
    // strtol leaves end on the first character it did not use; the second port is read just when
    // that is the dash.
    if (end && *end == '-')
        p.rtcp = static_cast<int>(strtol(end + 1, nullptr, 10));
    return p;
}

// The server's side of a SETUP: the Transport header of its answer.
using SetupAnswer = std::function<std::string(const CFakeServer::Request&, int setupIndex)>;

// The agreeable answer: the client gets back exactly the ports it offered, so it has no reason to
// rebind. Tests that send no media can use the fixed server ports, as nothing has to arrive from
// them.
std::string echoClientPorts(const CFakeServer::Request& request, int)
{
    std::string t = headerValue(request.text, "Transport");
    PortPair p = portsOf(t);
    return "RTP/AVP/UDP;unicast;client_port=" + std::to_string(p.rtp) + "-" + std::to_string(p.rtcp) +
           ";server_port=40000-40001;ssrc=1234ABCD";
}

// Holds one server and one client per test. The client is a raw pointer that the test closes but
// does not delete; its end is awaited through waitAllGone.
class UdpFakeServer : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (client)
            client->close();
        // Waits for the client to finish while the server is still there to talk to, and fails the
        // test if one is left after 10 seconds.
        EXPECT_TRUE(CTestUdpClient::waitAllGone(10s));
        // The server must go here and not with the members: its handler uses setups, which is
        // declared after server and so would be destroyed before it.
        server.reset();
    }

    // The script covers the whole session, and just the SETUP answer varies by test. An empty
    // string from the callback turns into a 461 reply; anything else becomes the Transport header
    // of a 200. Methods without a branch of their own, TEARDOWN among them, get a plain 200 with
    // the session id.
    void startServer(const std::string& sdp, SetupAnswer answer)
    {
        server = std::make_unique<CFakeServer>([this, sdp, answer](const CFakeServer::Request& r) -> std::string {
            if (r.method == "OPTIONS")
                return reply(r, "200 OK", "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN\r\n");
            if (r.method == "DESCRIBE")
                return reply(r, "200 OK", "Content-Type: application/sdp\r\n", sdp);
            if (r.method == "SETUP") {
                // The index counts SETUP requests from 0 in order of arrival, so with two tracks
                // the callback sees 0 and then 1. A refused SETUP uses up an index too.
                int index = setups++;
                std::string transport = answer(r, index);
                if (transport.empty())
                    return reply(r, "461 Unsupported Transport");
                return reply(r, "200 OK", "Session: 12345678;timeout=60\r\nTransport: " + transport + "\r\n");
            }
            if (r.method == "PLAY")
                return reply(r, "200 OK", "Session: 12345678\r\nRange: npt=0.000-\r\n");
            return reply(r, "200 OK", "Session: 12345678\r\n");
        });
    }

    // Transport 0 makes the client ask for unicast and 2 for multicast, as the headers checked
    // below show. The server must already be running, because the URL comes from it.
    void start(int transport, std::function<void(CTestUdpClient&)> configure = {}, const std::string& path = "/live")
    {
        client = new CTestUdpClient(transport);
        // Settings are changed before init, so that they are in place when the session begins and
        // its ports are chosen.
        if (configure)
            configure(*client);
        ASSERT_EQ(client->init(server->url(path).c_str(), owner.GetID(), -1, false, CTestUdpClient::MsgProc()), 0);
    }

    // Stops at the play call and does not wait for its outcome, so that tests expecting
    // MSG_RTSP_FAIL can share it with those expecting MSG_RTSP_PLAY.
    void playAll()
    {
        ASSERT_TRUE(owner.waitFor(MSG_RTSP_READY, 10s));
        // The collector is attached before play, so the first frame cannot slip past it. Track 0
        // alone is collected; play(-1) still sets up both tracks of the two-track SDP.
        ASSERT_EQ(client->attachDataProc(0, RtspClientDataProc(&CFrameCollector::onFrame, &frames)), 0);
        ASSERT_EQ(client->play(-1), 0);
    }

    // Kept in the order the server received the requests, so entry k belongs to the k-th SETUP.
    std::vector<std::string> setupTransports()
    {
        std::vector<std::string> out;
        for (const auto& r : server->requests())
            if (r.method == "SETUP")
                out.push_back(headerValue(r.text, "Transport"));
        return out;
    }

    std::unique_ptr<CFakeServer> server;
    std::atomic<int> setups{0};
    COwner owner;
    CFrameCollector frames;
    CTestUdpClient* client = nullptr;
};

// Sends each RTP packet of the key frame as its own datagram. The sender's local port and the ssrc
// are what the client can tell streams apart by, so tests vary these.
void sendKeyFrame(CUdpSender& sender, const std::string& ip, int port, uint32_t ssrc)
{
    for (const auto& packet : h264KeyFramePackets(ssrc))
        sender.sendTo(ip, port, packet);
}

// The frames of track 0 once a burst has been taken in.
size_t settledCount(CFrameCollector& frames)
{
    // Polls every 50 ms until the count holds still, for at least five polls (250 ms) and at most
    // fifty (2.5 s). Tests take this as their baseline, since a late frame of the first burst
    // would otherwise look like one from the second sender.
    size_t n = frames.frames(0).size();
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(50ms);
        size_t now = frames.frames(0).size();
        if (now == n && i >= 4)
            break;
        n = now;
    }
    return n;
}

} // namespace

TEST_F(UdpFakeServer, OffersOneEvenPairPerTrackFromTheDefaultRange)
{
    startServer(twoTrackSdp, echoClientPorts);
    start(0);
    playAll();
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_PLAY, 10s));
    auto transports = setupTransports();
    ASSERT_EQ(transports.size(), 2u);
    auto pairs = client->pairs();
    ASSERT_EQ(pairs.size(), 2u);
    // RTP sits on the even port and RTCP on the next one up, for example 10000 and 10001. The
    // offer, the client's own record and the socket's bound port must all agree, or media would be
    // sent to a port nobody reads.
    for (size_t i = 0; i < 2; ++i) {
        PortPair p = portsOf(transports[i]);
        EXPECT_NE(transports[i].find("RTP/AVP/UDP;unicast;client_port="), std::string::npos) << transports[i];
        EXPECT_NE(transports[i].find(";mode=play"), std::string::npos) << transports[i];
        EXPECT_EQ(p.rtp % 2, 0) << transports[i];
        EXPECT_EQ(p.rtcp, p.rtp + 1);
        EXPECT_GE(p.rtp, 10000);
        EXPECT_LE(p.rtp, 60000);
        // Pair k is offered in the k-th SETUP and is what the socket holds.
        EXPECT_EQ(pairs[i].rtpPort, p.rtp);
        EXPECT_EQ(client->boundRtpPort(i), p.rtp);
        EXPECT_NE(pairs[i].seq, 0u);
    }
    EXPECT_NE(portsOf(transports[0]).rtp, portsOf(transports[1]).rtp);
    EXPECT_EQ(owner.count(MSG_RTSP_FAIL), 0);
}

TEST_F(UdpFakeServer, TakesPortsFromTheHostsRange)
{
    startServer(twoTrackSdp, echoClientPorts);
    start(0, [](CTestUdpClient& c) {
        c.mediaTransportSettings().udp_port_min = 20000;
        c.mediaTransportSettings().udp_port_max = 20100;
    });
    playAll();
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_PLAY, 10s));
    for (const auto& t : setupTransports()) {
        PortPair p = portsOf(t);
        EXPECT_GE(p.rtp, 20000) << t;
        // The maximum limits the RTP port: a pair may start at 20100, which puts its RTCP port at
        // 20101.
        EXPECT_LE(p.rtcp, 20101) << t;
    }
}

TEST_F(UdpFakeServer, MediaArrivesOnTheOfferedPort)
{
    // The sender exists before the server because its port goes into the answer as server_port;
    // that is how the client learns which source to accept.
    auto sender = std::make_shared<CUdpSender>();
    int senderPort = sender->localPort();
    startServer(twoTrackSdp, [senderPort](const CFakeServer::Request& r, int) {
        PortPair p = portsOf(headerValue(r.text, "Transport"));
        return "RTP/AVP/UDP;unicast;client_port=" + std::to_string(p.rtp) + "-" + std::to_string(p.rtcp) +
               ";server_port=" + std::to_string(senderPort) + "-" + std::to_string(senderPort + 1) + ";ssrc=1234ABCD";
    });
    start(0);
    playAll();
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_PLAY, 10s));
    int port = portsOf(setupTransports()[0]).rtp;
    sendKeyFrame(*sender, "127.0.0.1", port, 0x1234ABCD);
    ASSERT_TRUE(frames.waitCount(0, 1, 5s));
    auto got = frames.frames(0);
    EXPECT_EQ(got.front().getType(), 'I');
    // Datagrams from another port are not the server's.
    size_t before = settledCount(frames);
    // Same address, port and SSRC as the accepted burst, so the source port is the one thing that
    // sets this sender apart.
    CUdpSender stranger;
    sendKeyFrame(stranger, "127.0.0.1", port, 0x1234ABCD);
    // Nothing signals a dropped datagram, so the test gives a wrongly accepted frame time to show
    // up before it compares counts.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(frames.frames(0).size(), before);
    EXPECT_EQ(owner.count(MSG_RTSP_FAIL), 0);
}

TEST_F(UdpFakeServer, RebindsToThePortsTheServerAnswers)
{
    int wanted = TestSupport::freeEvenUdpPort();
    ASSERT_GT(wanted, 0);
    startServer(twoTrackSdp, [wanted](const CFakeServer::Request&, int index) {
        // Each track gets a pair of its own: with wanted at 30000, track 0 is told 30000-30001 and
        // track 1 is told 30002-30003. The client offered ports of its own choice and has to move
        // to these.
        int port = wanted + 2 * index;
        return "RTP/AVP/UDP;unicast;client_port=" + std::to_string(port) + "-" + std::to_string(port + 1) +
               ";server_port=40000-40001";
    });
    start(0);
    playAll();
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_PLAY, 10s));
    auto pairs = client->pairs();
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].rtpPort, wanted);
    EXPECT_EQ(pairs[0].rtcpPort, wanted + 1);
    EXPECT_EQ(client->boundRtpPort(0), wanted);
    EXPECT_EQ(owner.count(MSG_RTSP_FAIL), 0);
}

// Answers that name ports no socket of ours may take end the session
// before PLAY, instead of binding something else.
struct RefusedAnswer {
    const char* name;
    const char* transport;
};

class UdpRefusedAnswer : public UdpFakeServer, public ::testing::WithParamInterface<RefusedAnswer> {};

TEST_P(UdpRefusedAnswer, FailsTheSession)
{
    std::string transport = GetParam().transport;
    startServer(twoTrackSdp, [transport](const CFakeServer::Request& r, int index) {
        // Just the first answer is bad. A second SETUP would be answered properly, so a failure
        // can be traced to the value under test.
        return index == 0 ? transport : echoClientPorts(r, index);
    });
    start(0);
    playAll();
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_FAIL, 10s)) << GetParam().name;
    EXPECT_EQ(owner.count(MSG_RTSP_PLAY), 0);
    EXPECT_EQ(client->getErrorCode(), rtspClientCause(1000));
    // Also checks that no pair took on the refused port. Zero is allowed here, as it marks a pair
    // without a port.
    for (const auto& pair : client->pairs())
        EXPECT_FALSE(pair.rtpPort > 65535 || (pair.rtpPort > 0 && pair.rtpPort < 1024)) << pair.rtpPort;
}

// The large values are chosen for what a cut to 16 bits would make of them: 70000 becomes 4464 and
// 99999 becomes 34463, both ordinary ports, while 65536 becomes 0. A range check made after such a
// cut would miss them. The names must stay alphanumeric or underscore, as GoogleTest builds test
// names from them.
INSTANTIATE_TEST_SUITE_P(
    Answers, UdpRefusedAnswer,
    ::testing::Values(
        RefusedAnswer{"BeyondPortSpace", "RTP/AVP/UDP;unicast;client_port=70000-70001;server_port=40000-40001"},
        RefusedAnswer{"WrapsIntoSystemPorts", "RTP/AVP/UDP;unicast;client_port=65536-65537;server_port=40000-40001"},
        RefusedAnswer{"SystemPort", "RTP/AVP/UDP;unicast;client_port=80-81;server_port=40000-40001"},
        RefusedAnswer{"ServerPortBeyondPortSpace", "RTP/AVP/UDP;unicast;client_port=0-0;server_port=99999-100000"}),
    [](const ::testing::TestParamInfo<RefusedAnswer>& info) { return std::string(info.param.name); });

TEST_F(UdpFakeServer, AnswerOutsideTheHostsRangeIsRefused)
{
    startServer(twoTrackSdp, [](const CFakeServer::Request&, int) {
        // 30000 is a usable port in itself; it is refused because the host confined the client to
        // 20000-20100.
        return std::string("RTP/AVP/UDP;unicast;client_port=30000-30001;server_port=40000-40001");
    });
    start(0, [](CTestUdpClient& c) {
        c.mediaTransportSettings().udp_port_min = 20000;
        c.mediaTransportSettings().udp_port_max = 20100;
    });
    playAll();
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_FAIL, 10s));
    EXPECT_EQ(owner.count(MSG_RTSP_PLAY), 0);
}

TEST_F(UdpFakeServer, OnvifPlaybackSetupCarriesTheReplayRequirement)
{
    startServer(twoTrackSdp, echoClientPorts);
    // The playback path is what differs from the other unicast tests, and it has to bring the
    // Require header into every SETUP, not just the first.
    start(0, {}, "/cam/playback?token=abc");
    playAll();
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_PLAY, 10s));
    for (const auto& r : server->requests()) {
        if (r.method == "SETUP") {
            EXPECT_EQ(headerValue(r.text, "Require"), "onvif-replay");
        }
    }
}

// With the media address handed in by the host, the client receives nothing itself: it opens no
// pair and offers the given address instead. Both tracks name the same ports, 36000 and the one
// after it.
TEST_F(UdpFakeServer, GivenMediaAddressMakesNoSockets)
{
    startServer(twoTrackSdp, echoClientPorts);
    start(0, [](CTestUdpClient& c) {
        c.settings().gb_require = true;
        c.mediaTransportSettings().gb_media_mode = 2;
        c.mediaTransportSettings().gb_media_ip = "127.0.0.1";
        c.mediaTransportSettings().gb_media_port = 36000;
    });
    playAll();
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_PLAY, 10s));
    EXPECT_TRUE(client->pairs().empty());
    auto transports = setupTransports();
    ASSERT_EQ(transports.size(), 2u);
    for (const auto& t : transports)
        EXPECT_NE(t.find("RTP/AVP/UDP;unicast;destination=127.0.0.1;client_port=36000-36001;mode=play"),
                  std::string::npos)
            << t;
}

// ---- multicast (in the test process's own network namespace)

TEST_F(UdpFakeServer, MulticastJoinsTheSdpGroupAndAsksForIt)
{
    REQUIRE_LOOPBACK_MULTICAST();
    std::string group = TestSupport::testGroup(20);
    int port = TestSupport::freeEvenUdpPort();
    ASSERT_GT(port, 0);
    auto sender = std::make_shared<CUdpSender>();
    int senderPort = sender->localPort();
    // The answer repeats the group and ports of the SDP and adds the SSRC and source port that the
    // sender below really uses.
    startServer(multicastSdp(group, port, 3), [group, port, senderPort](const CFakeServer::Request&, int) {
        return "RTP/AVP;multicast;destination=" + group + ";port=" + std::to_string(port) + "-" +
               std::to_string(port + 1) +
               ";ttl=3;ssrc=00C0FFEE;source=127.0.0.1;server_port=" + std::to_string(senderPort) + "-" +
               std::to_string(senderPort + 1);
    });
    start(2);
    playAll();
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_PLAY, 10s));
    auto transports = setupTransports();
    ASSERT_EQ(transports.size(), 1u);
    // Compared whole, not searched: group, ports and TTL must come from the SDP, and nothing may
    // follow them, not even the mode=play of a unicast request.
    EXPECT_EQ(transports[0], "RTP/AVP;multicast;destination=" + group + ";port=" + std::to_string(port) + "-" +
                                 std::to_string(port + 1) + ";ttl=3");
    auto pairs = client->pairs();
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].addr, group);
    EXPECT_TRUE(pairs[0].rtpOpen);
    EXPECT_TRUE(pairs[0].rtcpOpen);
    sendKeyFrame(*sender, group, port, 0x00C0FFEE);
    ASSERT_TRUE(frames.waitCount(0, 1, 5s));
    EXPECT_EQ(frames.frames(0).front().getType(), 'I');
    // Another sender in the group (another SSRC) is not this stream.
    size_t before = settledCount(frames);
    CUdpSender other;
    sendKeyFrame(other, group, port, 0x0BADBEEF);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(frames.frames(0).size(), before);
}

TEST_F(UdpFakeServer, MulticastWithoutTtlAsksForOne)
{
    REQUIRE_LOOPBACK_MULTICAST();
    std::string group = TestSupport::testGroup(21);
    int port = TestSupport::freeEvenUdpPort();
    // With ttl 0 the connection line has no "/ttl" part, and the client has to fall back to 1 in
    // its request.
    startServer(multicastSdp(group, port, 0), [group, port](const CFakeServer::Request&, int) {
        return "RTP/AVP;multicast;destination=" + group + ";port=" + std::to_string(port) + "-" +
               std::to_string(port + 1) + ";ttl=1";
    });
    start(2);
    playAll();
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_PLAY, 10s));
    auto transports = setupTransports();
    ASSERT_EQ(transports.size(), 1u);
    EXPECT_NE(transports[0].find(";ttl=1"), std::string::npos) << transports[0];
}

TEST_F(UdpFakeServer, MulticastWithoutGroupTakesTheAnswersGroup)
{
    REQUIRE_LOOPBACK_MULTICAST();
    std::string group = TestSupport::testGroup(22);
    int port = TestSupport::freeEvenUdpPort();
    auto sender = std::make_shared<CUdpSender>();
    // Neither a group nor a port is known from this SDP, so there is nothing to join until SETUP
    // is answered.
    startServer(multicastSdp("0.0.0.0", 0, 0), [group, port](const CFakeServer::Request&, int) {
        return "RTP/AVP;multicast;destination=" + group + ";port=" + std::to_string(port) + "-" +
               std::to_string(port + 1) + ";ttl=1";
    });
    start(2);
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_READY, 10s));
    // The steps of playAll are spelled out here to look at the pairs between READY and play: the
    // pair is already listed, but both its sockets are still closed.
    auto before = client->pairs();
    ASSERT_EQ(before.size(), 1u);
    EXPECT_FALSE(before[0].rtpOpen);
    EXPECT_FALSE(before[0].rtcpOpen);
    ASSERT_EQ(client->attachDataProc(0, RtspClientDataProc(&CFrameCollector::onFrame, &frames)), 0);
    ASSERT_EQ(client->play(-1), 0);
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_PLAY, 10s));
    auto transports = setupTransports();
    ASSERT_EQ(transports.size(), 1u);
    // Lacking a group, the request offers client ports and names no destination, which leaves the
    // choice to the server.
    EXPECT_NE(transports[0].find("RTP/AVP;multicast;client_port="), std::string::npos) << transports[0];
    EXPECT_EQ(transports[0].find("destination="), std::string::npos) << transports[0];
    auto after = client->pairs();
    EXPECT_EQ(after[0].addr, group);
    EXPECT_EQ(after[0].rtpPort, port);
    EXPECT_TRUE(after[0].rtpOpen);
    EXPECT_TRUE(after[0].rtcpOpen);
    // The answer gave no ssrc, so the client has no value to hold the stream to and an arbitrary
    // one must get through.
    sendKeyFrame(*sender, group, port, 0x1111);
    EXPECT_TRUE(frames.waitCount(0, 1, 5s));
}

TEST_F(UdpFakeServer, MulticastSourceFilterKeepsOnlyTheServer)
{
    REQUIRE_LOOPBACK_MULTICAST();
    std::string group = TestSupport::testGroup(23);
    int port = TestSupport::freeEvenUdpPort();
    startServer(multicastSdp(group, port, 1), [group, port](const CFakeServer::Request&, int) {
        return "RTP/AVP;multicast;destination=" + group + ";port=" + std::to_string(port) + "-" +
               std::to_string(port + 1) + ";ttl=1";
    });
    start(2, [](CTestUdpClient& c) { c.mediaTransportSettings().multicast_src_filter = true; });
    playAll();
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_PLAY, 10s));
    auto pairs = client->pairs();
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_TRUE(pairs[0].rtpOpen);
    // With the source filter on, the pair has an RTP socket and no RTCP socket at all, unlike the
    // unfiltered multicast pairs above.
    EXPECT_FALSE(pairs[0].rtcpExists);
    // The server is 127.0.0.1, and so is every sender here: media passes.
    CUdpSender sender;
    sendKeyFrame(sender, group, port, 0x2222);
    EXPECT_TRUE(frames.waitCount(0, 1, 5s));
}

TEST_F(UdpFakeServer, MulticastAnswerWithUnicastDestinationIsRefused)
{
    REQUIRE_LOOPBACK_MULTICAST();
    std::string group = TestSupport::testGroup(24);
    int port = TestSupport::freeEvenUdpPort();
    startServer(multicastSdp(group, port, 1), [port](const CFakeServer::Request&, int) {
        return "RTP/AVP;multicast;destination=10.1.2.3;port=" + std::to_string(port + 2) + "-" +
               std::to_string(port + 3) + ";ttl=1";
    });
    start(2);
    playAll();
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_FAIL, 10s));
    EXPECT_EQ(owner.count(MSG_RTSP_PLAY), 0);
}

// ---- the hooks called out of turn (while the session waits for its owner)

TEST_F(UdpFakeServer, SecondDescribeAnswerFails)
{
    startServer(twoTrackSdp, echoClientPorts);
    start(0);
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_READY, 10s));
    // The DESCRIBE answer was handled before READY and has made the two pairs. Handling it again
    // must not add to them or replace them.
    EXPECT_EQ(client->on_describe_rsp(), -1);
    EXPECT_EQ(client->pairs().size(), 2u);
}

TEST_F(UdpFakeServer, SetupBeyondTheLastPairIsRefused)
{
    // Used here for its single track, with unicast transport: one track gives one pair, so the
    // second SETUP below is already one too many.
    startServer(multicastSdp("127.0.0.1", 0, 0), echoClientPorts);
    start(0);
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_READY, 10s));
    ASSERT_EQ(client->pairs().size(), 1u);
    EXPECT_EQ(client->set_setup_info(0), 0);
    EXPECT_EQ(client->setupRecords(), 1u);
    // The first call took the only pair. This one must fail before it stores a record, since a
    // record without a pair would put the two lists out of step.
    EXPECT_EQ(client->set_setup_info(0), -1);
    EXPECT_EQ(client->setupRecords(), 1u);
    EXPECT_TRUE(owner.waitFor(MSG_RTSP_FAIL, 5s));
}

TEST_F(UdpFakeServer, AnswerWithoutAFreePairIsRefused)
{
    startServer(twoTrackSdp, echoClientPorts);
    start(0);
    playAll();
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_PLAY, 10s));
    // Both pairs have been answered by the time PLAY is reported, so this made-up reply for track
    // 1 finds none waiting for it.
    Ostrel::Flumen::RtspSetupReply extra;
    extra.cseq = 999;
    extra.trackId = 1;
    extra.transport.clientRtpPort = 30000;
    extra.transport.clientRtcpPort = 30001;
    // The reply is stored first, because on_setup_rsp is given just the sequence number and the
    // track and has to find the ports through them.
    client->addSetupReply(extra);
    EXPECT_EQ(client->on_setup_rsp(999, 1), -1);
    EXPECT_TRUE(owner.waitFor(MSG_RTSP_FAIL, 5s));
    // The pairs keep their own ports.
    for (const auto& pair : client->pairs())
        EXPECT_NE(pair.rtpPort, 30000);
}
