// The tunnel against a scripted server: what goes out on each connection,
// answers that come in pieces or with an error status, and every way the
// server can break the tunnel.
#include "support/MissingPeer.h"
#include "TunnelTestSupport.h"

#include "Rtsp/Client/RtspClientDefs.h"

#include "support/ServedHost.h"

#include "Tessel/SockStream.h"
#include "Utils/Base64.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace TunnelTest;
using namespace Ostrel::Flumen;

namespace {

// Runs the tunnel client against a Python script whose mode decides how the server side behaves,
// then checks both what the script reported and which messages reached the owner. A test starts a
// script with serve, addresses it with url and lets start create a client that reports to an owner
// by ID. From there it waits for READY, PLAY or FAIL. Clients are never deleted here: close lets
// them end themselves, and the fixture closes those still listed and waits until they are gone. A
// test that closes its client itself must therefore clear the list.
class TunnelFakeServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!python3Available())
            FLUMEN_SKIP_OR_FAIL() << "python3 missing";
    }

    void TearDown() override
    {
        // Closing comes before waiting, and both happen while the servers and the fixture's owner
        // still exist, since members are destroyed only after TearDown.
        for (CTunnelClient* c : clients)
            c->close();
        EXPECT_TRUE(CTunnelClient::waitAllGone(15s));
    }

    CScript& serve(const std::string& mode)
    {
        // Each script sits behind its own pointer, so a reference returned earlier stays valid
        // when a second serve makes the vector grow.
        servers.push_back(std::make_unique<CScript>("fake_tunnel_server.py", std::vector<std::string>{"--mode", mode}));
        EXPECT_TRUE(servers.back()->running()) << servers.back()->output();
        return *servers.back();
    }

    std::string url(const CScript& server, const std::string& path = "/path?x=1")
    {
        return "rtsp://127.0.0.1:" + std::to_string(server.port()) + path;
    }

    CTunnelClient* start(const std::string& url, COwner& who)
    {
        auto* c = new CTunnelClient();
        // Listed before init, so that TearDown also closes a client whose init failed.
        clients.push_back(c);
        EXPECT_EQ(c->init(url.c_str(), who.GetID(), 0, false, CTunnelClient::MsgProc()), 0);
        return c;
    }

    std::vector<std::unique_ptr<CScript>> servers;
    std::vector<CTunnelClient*> clients;
    COwner owner;
};

TEST_F(TunnelFakeServer, RequestsTravelBase64OnThePostAndAnswersOnTheGet)
{
    // The GET answer head arrives in three pieces.
    CScript& server = serve("split");
    CTunnelClient* client = start(url(server), owner);
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_READY, 20s)) << server.output();

    EXPECT_EQ(server.fact("get-line"), "GET /path?x=1 HTTP/1.0");
    EXPECT_EQ(server.fact("post-line"), "POST /path?x=1 HTTP/1.0");
    EXPECT_EQ(server.fact("get-user-agent"), "RtspClient/3.0");
    EXPECT_EQ(server.fact("post-user-agent"), "RtspClient/3.0");
    EXPECT_EQ(server.fact("get-accept"), "application/x-rtsp-tunnelled");
    EXPECT_EQ(server.fact("post-content-type"), "application/x-rtsp-tunnelled");
    EXPECT_EQ(server.fact("post-content-length"), "32767");
    EXPECT_EQ(server.fact("get-cache-control"), "no-cache");
    EXPECT_EQ(server.fact("post-pragma"), "no-cache");
    EXPECT_EQ(server.fact("cookie-match"), "yes");
    // 16 random bytes in base64, the same on both connections.
    const std::string cookie = server.fact("get-cookie");
    EXPECT_EQ(cookie, client->cookie());
    // Base64 writes 3 bytes as 4 characters, so 16 bytes take 6 groups, 24 characters with the
    // padding.
    EXPECT_EQ(cookie.size(), 24u);
    EXPECT_EQ(Utils::base64DecodeLen(cookie.c_str()), 16);
    EXPECT_EQ(server.fact("request"), "OPTIONS");
    // DESCRIBE goes out before play is called; READY means the session is prepared, and SETUP's
    // transport is looked at only after PLAY.
    EXPECT_TRUE(server.waitOutput("request: DESCRIBE", 5s)) << server.output();

    ASSERT_EQ(client->play(-1), 0);
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_PLAY, 20s)) << server.output();
    EXPECT_NE(server.fact("transport").find("TCP;unicast;interleaved=0-1"), std::string::npos) << server.output();
    EXPECT_EQ(owner.count(MSG_RTSP_FAIL), 0);

    client->close();
    // The client may be gone at any moment after close, so TearDown must not find its pointer in
    // the list.
    clients.clear();
    EXPECT_TRUE(server.waitOutput("request: TEARDOWN", 10s)) << server.output();
    EXPECT_TRUE(server.waitOutput("post: closed by client", 10s)) << server.output();
    EXPECT_TRUE(server.waitOutput("get: closed by client", 10s)) << server.output();
    // Nothing but whole base64 groups went out on the POST connection.
    EXPECT_EQ(server.output().find("bad-base64"), std::string::npos) << server.output();
    // The GET connection is for answers only, so the script must not have reported client data on
    // it.
    EXPECT_EQ(server.output().find("get-data"), std::string::npos) << server.output();
}

TEST_F(TunnelFakeServer, EverySessionHasItsOwnCookie)
{
    CScript& first = serve("normal");
    CScript& second = serve("normal");
    COwner other;
    // Each client has its own owner, so that one READY cannot satisfy both waits.
    CTunnelClient* a = start(url(first), owner);
    CTunnelClient* b = start(url(second), other);
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_READY, 20s)) << first.output();
    ASSERT_TRUE(other.waitFor(MSG_RTSP_READY, 20s)) << second.output();
    EXPECT_EQ(a->cookie().size(), 24u);
    EXPECT_NE(a->cookie(), b->cookie());
}

// The HTTP status of the GET's answer is not what decides: the client still opens the POST with
// the same cookie and gets as far as READY. An answer it cannot use is another matter, see
// "bad-answer" below.
TEST_F(TunnelFakeServer, ErrorStatusOnTheGetStillLeadsToThePost)
{
    CScript& server = serve("error-status");
    start(url(server), owner);
    EXPECT_TRUE(owner.waitFor(MSG_RTSP_READY, 20s)) << server.output();
    EXPECT_EQ(server.fact("cookie-match"), "yes");
}

TEST_F(TunnelFakeServer, DataOnThePostConnectionIsThrownAway)
{
    CScript& server = serve("post-data");
    CTunnelClient* client = start(url(server), owner);
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_READY, 20s)) << server.output();
    // Going on to PLAY shows that the stray bytes were neither taken for RTSP answers nor treated
    // as a broken tunnel.
    ASSERT_EQ(client->play(-1), 0);
    EXPECT_TRUE(owner.waitFor(MSG_RTSP_PLAY, 20s)) << server.output();
    EXPECT_EQ(owner.count(MSG_RTSP_FAIL), 0);
}

// One way to break the tunnel and the code it must produce. The code depends on the connection:
// losing the GET counts as a failed send, losing the POST as a failed connect, while a malformed
// or oversized answer is a bad message.
struct BrokenCase {
    const char* mode;
    uint32_t code;
    int seconds; // how long the failure may take
};

// Adds the parameter to the fixture, so the broken modes share its helpers and its cleanup.
class TunnelBroken : public TunnelFakeServer, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(TunnelBroken, EndsTheSessionWithOneFailure)
{
    CScript& server = serve(GetParam().mode);
    CTunnelClient* client = start(url(server), owner);
    long code = 0;
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_FAIL, std::chrono::seconds(GetParam().seconds), &code)) << server.output();
    // The message carries the code as a long; it is brought back to 32 bits so that a
    // sign-extended value still compares equal.
    EXPECT_EQ(static_cast<uint32_t>(code), GetParam().code) << std::hex << code;
    EXPECT_NE(client->getErrorCode(), RtspClientError::none);
    // waitFor returns at the first failure. The pause gives a second one time to arrive before the
    // count is taken.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(owner.count(MSG_RTSP_FAIL), 1);
    EXPECT_EQ(owner.count(MSG_RTSP_PLAY), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, TunnelBroken,
                         ::testing::Values(BrokenCase{"bad-answer", rtspCodeBadMessage, 15},
                                           BrokenCase{"huge-answer", rtspCodeBadMessage, 15},
                                           BrokenCase{"close-get", rtspCodeSendFailed, 15},
                                           BrokenCase{"close-post", rtspCodeConnectFailed, 15},
                                           // the answer is waited for 10 s
                                           BrokenCase{"silent", rtspCodeTimeout, 30}),
                         [](const ::testing::TestParamInfo<BrokenCase>& info) {
                             std::string name = info.param.mode;
                             // GoogleTest does not accept a dash in a test name, so "close-get"
                             // becomes "closeget".
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

TEST_F(TunnelFakeServer, NobodyListeningIsAConnectFailure)
{
    const int port = TestSupport::freeTcpPort();
    ASSERT_GT(port, 0);
    // init still returns 0, which start checks: the refused connection is reported later, as a
    // message, not by the call.
    start("rtsp://127.0.0.1:" + std::to_string(port) + "/x", owner);
    long code = 0;
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_FAIL, 15s, &code));
    EXPECT_EQ(static_cast<uint32_t>(code), static_cast<uint32_t>(rtspCodeConnectFailed));
}

TEST_F(TunnelFakeServer, CloseWhileTheTunnelIsBeingBuilt)
{
    CScript& server = serve("silent");
    CTunnelClient* client = start(url(server), owner);
    // Once the script has seen the GET line, the client is connected and waiting for an answer
    // that does not come. Closing earlier would test a different moment.
    ASSERT_EQ(server.fact("get-line", 10s), "GET /path?x=1 HTTP/1.0");
    client->setClosed();
    client->close();
    clients.clear();
    EXPECT_TRUE(CTunnelClient::waitAllGone(10s));
    EXPECT_TRUE(server.waitOutput("get: closed by client", 10s)) << server.output();
    // A close asked for by the caller is not a failure, so the owner hears nothing.
    EXPECT_EQ(owner.count(MSG_RTSP_FAIL), 0);
}

// Each refusal is a plain -1 from the call itself, so one client can be used for all of them and
// no message has to be waited for.
TEST_F(TunnelFakeServer, InitRefusesWhatTheTunnelCannotUse)
{
    auto* client = new CTunnelClient();
    clients.push_back(client);
    auto given = std::make_shared<Tessel::CSockStream>();
    // The longer init also takes a ready-made socket; the tunnel opens two connections of its own
    // and turns a given one down.
    EXPECT_EQ(client->init("rtsp://127.0.0.1:1/x", owner.GetID(), 1, given, nullptr, false, CTunnelClient::MsgProc()),
              -1);
    EXPECT_EQ(client->init("rtsp://127.0.0.1:1/x", owner.GetID(), 7, false, CTunnelClient::MsgProc()), -1);
    EXPECT_EQ(client->init(nullptr, owner.GetID(), 0, false, CTunnelClient::MsgProc()), -1);
    // Host names are not resolved; a path that cannot go into a request line.
    EXPECT_EQ(client->init("rtsp://camera.invalid/x", owner.GetID(), 0, false, CTunnelClient::MsgProc()), -1);
    // The scheme has to be an RTSP one, even though the tunnel itself speaks HTTP.
    EXPECT_EQ(client->init("http://127.0.0.1/x", owner.GetID(), 1, {}, nullptr, false, CTunnelClient::MsgProc()),
              -1);
    EXPECT_EQ(client->init("rtsp://127.0.0.1/x", owner.GetID(), 5, {}, nullptr, false, CTunnelClient::MsgProc()),
              -1);
}

TEST_F(TunnelFakeServer, APathThatWouldSplitTheRequestLineFailsTheGet)
{
    CScript& server = serve("normal");
    // init accepts the blank, as start checks. The error comes when the GET is to be sent, because
    // "GET /a b HTTP/1.0" would have four parts instead of three.
    start(url(server, "/a b"), owner);
    long code = 0;
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_FAIL, 15s, &code));
    EXPECT_EQ(static_cast<uint32_t>(code), static_cast<uint32_t>(rtspCodeSendFailed));
    // Nothing may have reached the server, not even a damaged request line.
    EXPECT_EQ(server.output().find("get-line"), std::string::npos) << server.output();
}

TEST(TunnelCreate, TransportFourIsTheTunnel)
{
    CRtspClientSessionImpl* session = CRtspClientSessionImpl::create(rtspTransHttpTunnel, true);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->getTransType(), rtspTransHttpTunnel);
    // The factory returns the base type, so only the cast shows which class was really created.
    EXPECT_NE(dynamic_cast<CRtspOverHttpClientSession*>(session), nullptr);
    EXPECT_EQ(session->getPacketType(), 2);
    session->close();
    // It ends itself on the reactor; give it the moment it needs.
    std::this_thread::sleep_for(200ms);
}

} // namespace
