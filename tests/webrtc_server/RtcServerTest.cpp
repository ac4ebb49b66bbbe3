// The WebRTC media server: configuration, the shared UDP port, the routing
// of a peer's first STUN request to its pending session, statistics, and a
// session that outlives the server.
#include "../webrtc_proto/StunRequest.h"
#include "TestRtcSession.h"
#include "support/MissingPeer.h"

#include "Flumen/IRtcSession.h"
#include "Flumen/IRtcSvr.h"
#include "Flumen/InitFlumen.h"
#include "Fundus/Error.h"
#include "WebRtc/Protocol/Dtls/RtcDtlsCertificate.h"
#include "WebRtc/Protocol/Stun/RtcStunPacket.h"
#include "WebRtc/Server/RtcSessionManager.h"
#include "WebRtc/Server/RtcSvr.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

using namespace Ostrel::Flumen;

namespace {

// A peer's UDP socket on loopback.
struct UdpPeer {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    UdpPeer()
    {
        // The port stays 0, so the kernel picks a free one. Two peers therefore get different
        // source ports, which is how the server tells them apart on loopback.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    }
    ~UdpPeer() { close(fd); }
    void send(int port, const std::string& data)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }
    // One datagram within ms, or empty.
    std::string receive(int ms)
    {
        // A timeout and a poll error both give an empty string, as does an empty datagram. Tests
        // compare with "" to show that no answer came within the time.
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return {};
        char buf[2048];
        const ssize_t n = recv(fd, buf, sizeof(buf), 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }
};

// A UDP port that was free a moment ago.
int freeUdpPort()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    socklen_t len = sizeof(a);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    // Binding to port 0 lets the kernel choose, and only getsockname tells which port it chose.
    // The socket is closed before returning, since the server has to bind the same port itself.
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// Collects the command's standard output until it ends. The exit status is not reported, and a
// pipe that cannot be opened gives an empty string, so callers must check the text.
std::string run(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0)
        out.append(buf, n);
    pclose(pipe);
    return out;
}

// Runs the component's initialisation on each call and returns the one server of the process. Its
// state carries over from test to test unless it is stopped.
IRtcSvr& server()
{
    initFlumenRtcServerComponent();
    return CRtcSvr::instance();
}

// Stops the server after each test, also when an ASSERT left the test early, so listener and
// settings do not leak into the next one.
class RtcServer : public ::testing::Test {
protected:
    void TearDown() override { server().stopRtcSvr(true); }
};

} // namespace

TEST_F(RtcServer, ConfigurationByIdAndAfterStop)
{
    IRtcSvr& svr = server();
    ASSERT_TRUE(svr.startRtcSvr(0));
    std::vector<std::string> addrs = {"192.0.2.1", "2001:db8::1"};
    int port = 9000;
    std::string stun = "stun.example";
    int32_t stunPort = 19302, mode = RtcIceMode::full, transport = 1;
    RtcFlowStatConfig flow;
    flow.liveFlow = 1;
    // A reserved element is set as well, to show that the whole structure is carried and not just
    // the named flow fields.
    flow.reserved[3] = 77;
    bool ecdsa = false;
    // Each id goes with its own value type, such as bool here, a list of strings for the listen
    // addresses and RtcFlowStatConfig for flowStat. The variable passed must match the id.
    EXPECT_TRUE(svr.setConfig(RtcSvrConfigId::useEcdsaCert, &ecdsa));
    EXPECT_TRUE(svr.setConfig(RtcSvrConfigId::iceListenAddrs, &addrs));
    EXPECT_TRUE(svr.setConfig(RtcSvrConfigId::iceListenPort, &port));
    EXPECT_TRUE(svr.setConfig(RtcSvrConfigId::stunServerAddr, &stun));
    EXPECT_TRUE(svr.setConfig(RtcSvrConfigId::stunServerPort, &stunPort));
    EXPECT_TRUE(svr.setConfig(RtcSvrConfigId::iceMode, &mode));
    EXPECT_TRUE(svr.setConfig(RtcSvrConfigId::flowStat, &flow));
    EXPECT_TRUE(svr.setConfig(RtcSvrConfigId::transportMode, &transport));

    // These start out different from the stored values, for instance 0 against port 9000 and true
    // against false. A getConfig that returned true without writing would be noticed.
    std::vector<std::string> addrsOut;
    int portOut = 0;
    std::string stunOut;
    int32_t stunPortOut = 0, modeOut = 0, transportOut = 0;
    RtcFlowStatConfig flowOut;
    bool ecdsaOut = true;
    EXPECT_TRUE(svr.getConfig(RtcSvrConfigId::useEcdsaCert, &ecdsaOut));
    EXPECT_TRUE(svr.getConfig(RtcSvrConfigId::iceListenAddrs, &addrsOut));
    EXPECT_TRUE(svr.getConfig(RtcSvrConfigId::iceListenPort, &portOut));
    EXPECT_TRUE(svr.getConfig(RtcSvrConfigId::stunServerAddr, &stunOut));
    EXPECT_TRUE(svr.getConfig(RtcSvrConfigId::stunServerPort, &stunPortOut));
    EXPECT_TRUE(svr.getConfig(RtcSvrConfigId::iceMode, &modeOut));
    EXPECT_TRUE(svr.getConfig(RtcSvrConfigId::flowStat, &flowOut));
    EXPECT_TRUE(svr.getConfig(RtcSvrConfigId::transportMode, &transportOut));
    EXPECT_FALSE(ecdsaOut);
    EXPECT_EQ(addrsOut, addrs);
    EXPECT_EQ(portOut, 9000);
    EXPECT_EQ(stunOut, stun);
    EXPECT_EQ(stunPortOut, 19302);
    EXPECT_EQ(modeOut, RtcIceMode::full);
    EXPECT_EQ(transportOut, 1);
    // Data-channel media (2) and unknown modes are refused, the mode in force kept.
    for (int32_t refused : {2, 3, -1}) {
        EXPECT_FALSE(svr.setConfig(RtcSvrConfigId::transportMode, &refused)) << refused;
        EXPECT_TRUE(svr.getConfig(RtcSvrConfigId::transportMode, &transportOut));
        EXPECT_EQ(transportOut, 1) << refused;
    }
    EXPECT_EQ(flowOut.liveFlow, 1);
    EXPECT_EQ(flowOut.reserved[3], 77u);

    int scratch = 0;
    // Ids run from 0 to 7, so 8 is the first above the range and -1 the first below. A null target
    // is refused for a valid id too.
    EXPECT_FALSE(svr.setConfig(8, &scratch));
    EXPECT_FALSE(svr.getConfig(-1, &scratch));
    EXPECT_FALSE(svr.getConfig(RtcSvrConfigId::iceListenPort, nullptr));

    EXPECT_TRUE(svr.stopRtcSvr(false));
    // The listen port can be neither read nor written once the server is stopped; a start has to
    // come first.
    EXPECT_FALSE(svr.getConfig(RtcSvrConfigId::iceListenPort, &portOut));
    EXPECT_FALSE(svr.setConfig(RtcSvrConfigId::iceListenPort, &port));
    Json::Value stats;
    EXPECT_EQ(svr.getStatisticInfo(stats), -1);
    // The stopped server hands out no session manager, so callers have to check for null.
    EXPECT_EQ(CRtcSvr::instance().getSessionManager(), nullptr);

    ASSERT_TRUE(svr.startRtcSvr(0)); // defaults again
    EXPECT_TRUE(svr.getConfig(RtcSvrConfigId::iceListenPort, &portOut));
    // The 9000 set before the stop is gone, as is the STUN port 19302 below. A restart begins from
    // the defaults.
    EXPECT_EQ(portOut, -1);
    EXPECT_TRUE(svr.getConfig(RtcSvrConfigId::stunServerPort, &stunPortOut));
    EXPECT_EQ(stunPortOut, 3478);
}

TEST_F(RtcServer, PortsOutOfRangeRunWithoutSocketAndRestartReplacesTheListener)
{
    IRtcSvr& svr = server();
    EXPECT_TRUE(svr.startRtcSvr(0));
    // 70000 does not fit a 16-bit port. The start still succeeds, but no socket is opened:
    // localPort is 0 while the session manager exists.
    EXPECT_TRUE(svr.startRtcSvr(70000));
    EXPECT_EQ(CRtcSvr::instance().localPort(), 0);
    EXPECT_NE(CRtcSvr::instance().getSessionManager(), nullptr);

    const int port = freeUdpPort();
    ASSERT_TRUE(svr.startRtcSvr(port));
    EXPECT_EQ(CRtcSvr::instance().localPort(), port);
    // Held across the restart to compare identity: a new port must replace the listener but not
    // the manager, or sessions waiting in it would be lost.
    auto manager = CRtcSvr::instance().getSessionManager();
    const int second = freeUdpPort();
    ASSERT_TRUE(svr.startRtcSvr(second));
    EXPECT_EQ(CRtcSvr::instance().localPort(), second);
    EXPECT_EQ(CRtcSvr::instance().getSessionManager(), manager); // sessions stay
    // Port 0 on a running server leaves the present listener alone, so the second port stays in
    // force.
    ASSERT_TRUE(svr.startRtcSvr(0));
    EXPECT_EQ(CRtcSvr::instance().localPort(), second);
    EXPECT_FALSE(CRtcSvr::instance().getCertificate()->get_fingerprint().empty());
}

TEST_F(RtcServer, FirstSignedRequestBindsItsPendingSessionOnly)
{
    IRtcSvr& svr = server();
    const int port = freeUdpPort();
    ASSERT_TRUE(svr.startRtcSvr(port));
    auto manager = CRtcSvr::instance().getSessionManager();
    ASSERT_NE(manager, nullptr);
    // The user pair is what a first request is matched by, and the password is the key its
    // MESSAGE-INTEGRITY must verify with.
    TestRtcSession session("srv1:peer1", "sessionpassword0123456789abcdefg");
    ASSERT_EQ(manager->addSession(&session), 0);

    UdpPeer intruder;
    // The right USERNAME with a wrong password, without integrity, or
    // without FINGERPRINT: nothing binds, nothing answers.
    intruder.send(port, makeStunRequest("srv1:peer1", "guess", true, true));
    intruder.send(port, makeStunRequest("srv1:peer1", "", false, true));
    intruder.send(port, makeStunRequest("srv1:peer1", "sessionpassword0123456789abcdefg", true, false));
    intruder.send(port, std::string("\x16\xfe\xfd", 3) + std::string(20, '\0')); // DTLS: dropped
    // One wait covers the four datagrams above: any answer to any of them would end it early with
    // a non-empty string.
    EXPECT_EQ(intruder.receive(300), "");
    EXPECT_EQ(session.bindings.load(), 0);

    UdpPeer peer;
    const std::string request = makeStunRequest("srv1:peer1", "sessionpassword0123456789abcdefg", true, true);
    peer.send(port, request);
    // The server works on its own thread, so the test waits for the session's socket before it
    // looks at the result.
    ASSERT_TRUE(session.waitBound(5000));
    // The session answers the very request that bound it, from its own socket. The peer does not
    // have to send a second one.
    const std::string answer = peer.receive(5000);
    CRtcStunPacket response;
    ASSERT_EQ(response.decode(answer.data(), static_cast<int>(answer.size())), 0);
    EXPECT_TRUE(response.is_binding_response());
    EXPECT_TRUE(response.verify_integrity("sessionpassword0123456789abcdefg"));

    // The same request from elsewhere reaches the shared port: the session
    // is no longer pending, so it is dropped.
    intruder.send(port, request);
    EXPECT_EQ(intruder.receive(300), "");
    EXPECT_EQ(session.bindings.load(), 1);
    // The bound peer's next request goes to the session's own socket.
    peer.send(port, request);
    // The session's socket shares the local port but is connected to this peer, and the kernel
    // prefers the connected socket for its datagrams. The shared listener keeps serving strangers.
    EXPECT_NE(peer.receive(5000), "");
    // One answer came with the binding and one with this request; the intruder's copy added none.
    EXPECT_EQ(session.answers.load(), 2);

    // The first collect takes the session out of the manager, so the second finds nothing and
    // returns -1.
    EXPECT_EQ(manager->collect(&session), 0);
    EXPECT_EQ(manager->collect(&session), -1);
    // The session lives on this stack frame. Waiting for its close keeps the network thread from
    // calling into a destroyed object.
    EXPECT_TRUE(session.finish());
}

TEST_F(RtcServer, AioiceChecksSucceedAgainstTheSharedPort)
{
    // Importing both modules is the probe: a non-zero exit status means that the interpreter or a
    // module is missing.
    if (std::system("/usr/bin/python3 -c 'import aiortc, aioice' >/dev/null 2>&1") != 0)
        FLUMEN_SKIP_OR_FAIL() << "python3-aiortc missing";
    IRtcSvr& svr = server();
    const int port = freeUdpPort();
    ASSERT_TRUE(svr.startRtcSvr(port));
    auto manager = CRtcSvr::instance().getSessionManager();
    TestRtcSession session("srvufrag:peer", "srvpassword0123456789abcdefghijk");
    ASSERT_EQ(manager->addSession(&session), 0);
    // The script's "srvufrag" and "peer" form the user pair "srvufrag:peer" that the session was
    // added with. The timeout bounds a hanging peer to 60 seconds, and dropping stderr keeps the
    // output parseable as JSON.
    const std::string out = run("timeout 60 /usr/bin/python3 " WEBRTC_PEER_SCRIPTS "/aiortc_peer.py ice-dtls 127.0.0.1 " +
                                std::to_string(port) +
                                " srvufrag srvpassword0123456789abcdefghijk peer peerpassword0123456789 - /dev/null"
                                " 2>/dev/null");
    Json::Value result;
    std::istringstream in(out);
    // On failure the raw output is printed, which is the only trace of a script that died or timed
    // out.
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &result, nullptr)) << out;
    EXPECT_EQ(result["ice"].asString(), "completed");
    EXPECT_EQ(session.bindings.load(), 1);
    // The peer decides how many checks it sends, so only a lower bound holds here, while the
    // binding must happen exactly once.
    EXPECT_GE(session.answers.load(), 1);
    manager->collect(&session);
    EXPECT_TRUE(session.finish());
}

TEST(RtcSessionManagerTable, PendingConnectedCollectAndClose)
{
    // A manager of its own, with no server running. It accepts two sessions with the same user
    // pair; null is refused.
    auto manager = CRtcSessionManager::create(0, nullptr);
    TestRtcSession first("a:b", "p1"), twin("a:b", "p1"), other("c:d", "p2");
    EXPECT_EQ(manager->addSession(nullptr), -1);
    ASSERT_EQ(manager->addSession(&first), 0);
    ASSERT_EQ(manager->addSession(&twin), 0);
    ASSERT_EQ(manager->addSession(&other), 0);
    EXPECT_EQ(manager->collect(&other), 0); // pending only
    EXPECT_EQ(manager->collect(&other), -1); // neither
    EXPECT_EQ(manager->collect(nullptr), -1);

    manager->close(false); // pending forgotten, nobody told
    EXPECT_EQ(first.closeEvents.load() + twin.closeEvents.load(), 0);
    // The close emptied the pending table, so a late collect is answered with -1 as for an unknown
    // session.
    EXPECT_EQ(manager->collect(&first), -1);
}

TEST(RtcSessionManagerTable, ForceCloseTellsEveryConnectedSessionOnce)
{
    const int port = freeUdpPort();
    IRtcSvr& svr = server();
    ASSERT_TRUE(svr.startRtcSvr(port));
    auto manager = CRtcSvr::instance().getSessionManager();
    TestRtcSession first("a:b", "pw"), twin("a:b", "pw"), failing("e:f", "pw");
    // Makes addConnect return -1 after it has counted the call, as if the session could not open
    // its socket.
    failing.failConnect = 1;
    manager->addSession(&first);
    manager->addSession(&twin);
    manager->addSession(&failing);
    UdpPeer peer;
    peer.send(port, makeStunRequest("a:b", "pw", true, true));
    ASSERT_TRUE(first.waitBound(5000)); // the one added first is served
    UdpPeer other;
    other.send(port, makeStunRequest("e:f", "pw", true, true));
    // Polls for at most 100 * 20 ms = 2 seconds, because the event arrives on another thread.
    for (int i = 0; i < 100 && failing.closeEvents == 0; ++i)
        usleep(20000); // the failed bind ends the session through its event
    EXPECT_EQ(failing.closeEvents.load(), 1);
    // Only one session is bound per request; the twin with the same user pair stays pending.
    EXPECT_EQ(twin.bindings.load(), 0);

    // A session reports statistics only once its media type is not negative, and type 0 is counted
    // as live. The bytes are a running total, not a rate.
    first.mediaType = 0;
    first.bytesSent = 4096;
    Json::Value stats;
    ASSERT_EQ(svr.getStatisticInfo(stats), 0);
    EXPECT_EQ(stats["LiveSessionCount"].asInt(), 1);
    EXPECT_EQ(stats["LiveFlow"].asInt(), 0); // flow off, mark advanced
    RtcFlowStatConfig flow;
    flow.liveFlow = 1;
    svr.setConfig(RtcSvrConfigId::flowStat, &flow);
    // The first query already took the 4096 bytes into account, so only the 3 * 1024 since then
    // count: 3072 / 1024 = 3. Without the advanced mark the result would be 7.
    first.bytesSent = 4096 + 3 * 1024;
    ASSERT_EQ(svr.getStatisticInfo(stats), 0);
    EXPECT_EQ(stats["LiveFlow"].asInt(), 3);
    EXPECT_EQ(stats["VodSessionCount"].asInt(), 0);

    // Called here because this test does not use the RtcServer fixture and so has no TearDown to
    // do it.
    svr.stopRtcSvr(true);
    EXPECT_EQ(first.closeEvents.load(), 1);
    EXPECT_EQ(twin.closeEvents.load(), 0); // pending: forgotten
    // Sessions outlive the server: their late collect reaches a live manager.
    EXPECT_EQ(manager->collect(&first), -1);
    EXPECT_EQ(manager->collect(&twin), -1);
    // The test's own reference goes first: the sessions below must be able to finish without the
    // manager being held here.
    manager.reset();
    EXPECT_TRUE(first.finish());
    EXPECT_TRUE(twin.finish());
    EXPECT_TRUE(failing.finish());
}

TEST(RtcInterfaces, DefaultsAndFactories)
{
    // Overrides only what is needed to create an object, so the calls below reach the interface's
    // default methods. These report failure, and startRtcSvr also sets the last error.
    struct Bare : IRtcSvr {
        void destroy() override {}
        Fundus::CVersion getVersion() override { return {}; }
    } bare;
    Json::Value v;
    EXPECT_FALSE(bare.startRtcSvr(1));
    EXPECT_EQ(Fundus::getLastError(), 0x10030010u);
    EXPECT_EQ(bare.getStatisticInfo(v), -1);
    EXPECT_FALSE(bare.rev_func1());
    struct BareSession : IRtcSession {
        void destroy() override {}
        Fundus::CVersion getVersion() override { return {}; }
    } session;
    EXPECT_EQ(session.setParam(v), -1);
    // The session interface follows the same pattern, with the same error code as the server's
    // default start.
    EXPECT_FALSE(session.setRemoteSdp(""));
    EXPECT_EQ(Fundus::getLastError(), 0x10030010u);
    // These numbers are part of the interface. Checking them at compile time stops a reordering
    // from silently changing what callers pass.
    static_assert(RtcSessionEvent::localSdpReady == 1 && RtcSessionEvent::closeRequest == 2 &&
                  RtcSessionEvent::iceCandidates == 4);
    static_assert(RtcSvrConfigId::useEcdsaCert == 0 && RtcSvrConfigId::transportMode == 7);
    EXPECT_EQ(CRtcSvr::instance().getVersion().getName(), "RtcSvr");
    EXPECT_STREQ(IRtcSvr::IFactory::iid(), "Flumen::RtcSvr");
    EXPECT_STREQ(IRtcSession::IFactory::iid(), "Flumen::IRtcSession");
}

TEST(RtcServerCertificate, EcdsaOffBeforeTheFirstStartGivesRsa)
{
    // The "threadsafe" style starts the test binary anew for the child, where "fast" would only
    // fork and inherit a certificate made by an earlier test. The child exits with 0 only if the
    // certificate is RSA after both starts, and _Exit skips static destructors while server
    // threads may still run.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A death test runs in a fresh process: the certificate is not made yet.
    EXPECT_EXIT(
        {
            IRtcSvr& svr = server();
            bool off = false;
            svr.setConfig(RtcSvrConfigId::useEcdsaCert, &off);
            svr.startRtcSvr(0);
            const bool rsa = !CRtcSvr::instance().getCertificate()->is_ecdsa();
            bool on = true;
            svr.setConfig(RtcSvrConfigId::useEcdsaCert, &on);
            svr.startRtcSvr(0); // made once: the setting comes too late
            std::_Exit(rsa && !CRtcSvr::instance().getCertificate()->is_ecdsa() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
