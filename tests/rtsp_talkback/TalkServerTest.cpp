// The talkback server through the RTSP port with a raw client: the Digest
// login, keep-alives, the voice right, and broken input that must end only
// the connection that sent it.
#include "TalkTestSupport.h"

#include "Component/Component.h"
#include "Flumen/IHttpTalkbackSvrSession.h"
#include "Rtsp/HttpTalkBack/HttpTalkbackSvrSession.h"

#include <gtest/gtest.h>

using namespace Ostrel::Flumen;
using TalkTest::Bytes;

namespace {

// Each test gets a server of its own, so the frame count starts at 0 and changes to accounts or
// filters do not reach the next test.
class TalkServer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_server.start()); }
    void TearDown() override { m_server.stop(); }

    TalkTest::CTalkServer m_server;
};

TEST_F(TalkServer, DigestLoginThenKeepAlives)
{
    TalkTest::CRawTalk talk;
    ASSERT_TRUE(talk.connect(m_server.port()));
    ASSERT_TRUE(talk.send(TalkTest::talkRequest("POST")));
    const std::string challenge = talk.readMessage();
    ASSERT_EQ(challenge.rfind("HTTP/1.1 401 Unauthorized\r\n", 0), 0u) << challenge;
    EXPECT_NE(challenge.find("WWW-Authenticate: Digest "), std::string::npos) << challenge;

    // A wrong answer is challenged again on the same connection.
    ASSERT_TRUE(talk.send(TalkTest::talkRequest(
        "POST", TalkTest::digestAnswer(TalkTest::challengeOf(challenge), TalkTest::CTalkServer::talker, "nope"))));
    const std::string again = talk.readMessage();
    ASSERT_EQ(again.rfind("HTTP/1.1 401 Unauthorized\r\n", 0), 0u) << again;

    // Answers the latest challenge and not the first: the digest is computed over the nonce, which
    // may have changed.
    ASSERT_TRUE(talk.send(TalkTest::talkRequest(
        "POST", TalkTest::digestAnswer(TalkTest::challengeOf(again), TalkTest::CTalkServer::talker,
                                       TalkTest::CTalkServer::password))));
    const std::string ok = talk.readMessage();
    ASSERT_EQ(ok.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << ok;
    EXPECT_NE(ok.find("Timeout:60\r\n"), std::string::npos);

    // Keep-alives need no new login.
    for (int i = 0; i < 3; ++i) {
        // Sent without an Authorization header: the login belongs to the connection, and a 401
        // here would mean that it was forgotten.
        ASSERT_TRUE(talk.send(TalkTest::talkRequest("OPTIONS")));
        EXPECT_EQ(talk.readMessage().rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    }
    // Audio in between is played.
    ASSERT_TRUE(talk.send(TalkTest::packet(0, Bytes(160, 0xD5))));
    ASSERT_TRUE(TalkTest::waitFor([&] { return m_server.decodedFrames() == 1; }));
    // The raw client just drops the connection; the server has to notice that and end its session.
    talk.close();
    EXPECT_TRUE(m_server.waitSessionsGone());
}

TEST_F(TalkServer, AccountWithoutTheVoiceRightIsForbidden)
{
    TalkTest::CRawTalk talk;
    ASSERT_TRUE(talk.connect(m_server.port()));
    EXPECT_EQ(talk.login(TalkTest::CTalkServer::mute, TalkTest::CTalkServer::password), "HTTP/1.1 403 Forbidden");
    // Audio sent anyway is not played, and the talk is not open for a
    // request without credentials.
    ASSERT_TRUE(talk.send(TalkTest::packet(0, Bytes(160, 0xD5))));
    // The OPTIONS also serves as a barrier. It follows the audio on the same connection, so once
    // its 401 has arrived the server has already dealt with the packet, and the check for 0 frames
    // does not run too early.
    ASSERT_TRUE(talk.send(TalkTest::talkRequest("OPTIONS")));
    EXPECT_EQ(talk.readMessage().rfind("HTTP/1.1 401 Unauthorized\r\n", 0), 0u);
    EXPECT_EQ(m_server.decodedFrames(), 0);
    EXPECT_EQ(m_server.encoder().started(), 0u);

    // Without the voice filter of the device, watching is enough.
    m_server.accounts().userManager().setVoiceFilter(false);
    // A new connection, because the first one has already been turned down. The account is the
    // same, so the filter is what makes the difference between 403 and 200.
    TalkTest::CRawTalk other;
    ASSERT_TRUE(other.connect(m_server.port()));
    EXPECT_EQ(other.login(TalkTest::CTalkServer::mute, TalkTest::CTalkServer::password), "HTTP/1.1 200 OK");
}

TEST_F(TalkServer, WithoutTheHostDecoderTheTalkIsForbidden)
{
    // Possible only after start(), which registers the decoder factory that is taken away here.
    m_server.setDecoderPresent(false);
    TalkTest::CRawTalk talk;
    ASSERT_TRUE(talk.connect(m_server.port()));
    EXPECT_EQ(talk.login(TalkTest::CTalkServer::talker, TalkTest::CTalkServer::password), "HTTP/1.1 403 Forbidden");
    // The encoder it had opened is let go again with the connection.
    talk.close();
    EXPECT_TRUE(m_server.waitSessionsGone());
    EXPECT_EQ(m_server.encoder().started(), 0u);
    // Puts back the registration that start() made, so that stop() finds what it expects to
    // remove.
    m_server.setDecoderPresent(true);
}

TEST_F(TalkServer, AudioBeforeTheLoginIsDropped)
{
    TalkTest::CRawTalk talk;
    ASSERT_TRUE(talk.connect(m_server.port()));
    ASSERT_TRUE(talk.send(TalkTest::talkRequest("POST")));
    const std::string challenge = TalkTest::challengeOf(talk.readMessage());
    ASSERT_FALSE(challenge.empty());
    // Sent between the challenge and the answer to it, when the connection is known but not yet
    // logged in.
    ASSERT_TRUE(talk.send(TalkTest::packet(0, Bytes(160, 0x11))));
    ASSERT_TRUE(talk.send(TalkTest::talkRequest(
        "POST", TalkTest::digestAnswer(challenge, TalkTest::CTalkServer::talker, TalkTest::CTalkServer::password))));
    ASSERT_EQ(talk.readMessage().rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    ASSERT_TRUE(talk.send(TalkTest::packet(0, Bytes(160, 0x22))));
    // The fill bytes tell the packets apart: had the early one been played, the recording would
    // hold 0x11 bytes in front of the 0x22 ones.
    ASSERT_TRUE(TalkTest::waitFor([&] { return m_server.decodedFrames() == 1; }));
    EXPECT_EQ(m_server.decoded(), std::string(160, '\x22'));
}

TEST_F(TalkServer, TwoTalksShareTheDecoder)
{
    TalkTest::CRawTalk first;
    TalkTest::CRawTalk second;
    ASSERT_TRUE(first.connect(m_server.port()));
    ASSERT_TRUE(second.connect(m_server.port()));
    ASSERT_EQ(first.login(TalkTest::CTalkServer::talker, TalkTest::CTalkServer::password), "HTTP/1.1 200 OK");
    ASSERT_EQ(second.login(TalkTest::CTalkServer::talker, TalkTest::CTalkServer::password), "HTTP/1.1 200 OK");
    ASSERT_TRUE(first.send(TalkTest::packet(0, Bytes(160, 0x01))));
    // Waiting for the first frame before the second is sent fixes their order in the shared
    // recording.
    ASSERT_TRUE(TalkTest::waitFor([&] { return m_server.decodedFrames() == 1; }));
    // The first talk ends; the second still plays.
    first.close();
    // The second packet must come after the server has really dropped the first session. Otherwise
    // the test would not show that the decoder survives its end.
    ASSERT_TRUE(TalkTest::waitFor([] { return CHttpTalkbackSvrSession::liveSessions() == 1; }));
    ASSERT_TRUE(second.send(TalkTest::packet(0, Bytes(160, 0x02))));
    ASSERT_TRUE(TalkTest::waitFor([&] { return m_server.decodedFrames() == 2; }));
    // Both talks end up in one recording, one behind the other.
    EXPECT_EQ(m_server.decoded(), std::string(160, '\x01') + std::string(160, '\x02'));
}

TEST_F(TalkServer, BrokenInputEndsOnlyItsConnection)
{
    // 1048576, or 0x00100000, which the head below carries as 00 10 00 00. No payload follows: the
    // announced length alone has to end the connection.
    const uint32_t oversize = 1u << 20;
    struct Case {
        const char* what;
        Bytes bytes;
        // True where the server cannot tell that the input is broken. In the cut packet 100 bytes
        // are announced and 5 follow, so it would rightly wait for the other 95 until the client
        // closes.
        bool clientCloses;
    };
    const Case cases[] = {
        {"a packet longer than the receive buffer",
         {'$', 0, uint8_t(oversize >> 24), uint8_t(oversize >> 16), uint8_t(oversize >> 8), uint8_t(oversize)},
         false},
        {"a garbage head", {'G', 'A', 'R', 'B', 'A', 'G', 'E', '\r', '\n', '\r', '\n'}, false},
        {"a connection cut mid-packet", {'$', 0, 0, 0, 0, 100, 1, 2, 3, 4, 5}, true},
    };
    for (const Case& c : cases) {
        // A second client waits at its challenge meanwhile.
        TalkTest::CRawTalk waiting;
        ASSERT_TRUE(waiting.connect(m_server.port()));
        ASSERT_TRUE(waiting.send(TalkTest::talkRequest("POST")));
        const std::string challenge = TalkTest::challengeOf(waiting.readMessage());
        ASSERT_FALSE(challenge.empty()) << c.what;

        // Logs in first, so that the bytes hit an open talk and not the handling of requests
        // before the login.
        TalkTest::CRawTalk broken;
        ASSERT_TRUE(broken.connect(m_server.port()));
        ASSERT_EQ(broken.login(TalkTest::CTalkServer::talker, TalkTest::CTalkServer::password), "HTTP/1.1 200 OK")
            << c.what;
        ASSERT_TRUE(broken.send(c.bytes)) << c.what;
        if (c.clientCloses)
            broken.close();
        else
            EXPECT_TRUE(broken.closedByPeer()) << c.what << ": the connection stalls instead of ending";
        // The one session left is that of the waiting client.
        EXPECT_TRUE(TalkTest::waitFor([] { return CHttpTalkbackSvrSession::liveSessions() == 1; })) << c.what;
        EXPECT_EQ(m_server.decodedFrames(), 0) << c.what;

        // Answers the challenge from before the breakage: the waiting session must have kept its
        // state while the other one ended.
        ASSERT_TRUE(waiting.send(TalkTest::talkRequest(
            "POST",
            TalkTest::digestAnswer(challenge, TalkTest::CTalkServer::talker, TalkTest::CTalkServer::password))));
        EXPECT_EQ(waiting.readMessage().rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << c.what;
        waiting.close();
        broken.close();
        // The next case counts live sessions again, so none may be left over from this one.
        EXPECT_TRUE(m_server.waitSessionsGone()) << c.what;
    }
}

} // namespace

namespace {

TEST(TalkServerSession, SessionsWithoutAConnectionDeleteThemselves)
{
    initFlumenHttpTalkbackSvrComponent();
    // The counter covers the whole process, so the test compares with the value it found and does
    // not assume 0.
    const int before = CHttpTalkbackSvrSession::liveSessions();
    {
        // Never given a connection; the end of the block drops the last reference, and the session
        // has to go with it.
        auto unused = Component::createComponentObject<IHttpTalkbackSvrSession>(nullptr, Component::ClassID::local);
        ASSERT_TRUE(unused);
        EXPECT_EQ(unused->getVersion().getName(), std::string("CHttpTalkbackSvrSession"));
    }
    {
        auto refused = Component::createComponentObject<IHttpTalkbackSvrSession>(nullptr, Component::ClassID::local);
        ASSERT_TRUE(refused);
        // 28 is the length of the request text. The request is complete, so the empty socket
        // pointer is the reason for the refusal.
        EXPECT_FALSE(refused->init({}, "POST /videotalk HTTP/1.1\r\n\r\n", 28));
        auto sock = std::make_shared<Tessel::CSockStream>();
        EXPECT_FALSE(refused->init(sock, "x", 1)) << "one init per session";
    }
    {
        auto closed = Component::createComponentObject<IHttpTalkbackSvrSession>(nullptr, Component::ClassID::local);
        ASSERT_TRUE(closed);
        EXPECT_FALSE(closed->init(std::make_shared<Tessel::CSockStream>(), "POST", 4)) << "a socket never opened";
    }
    // Polled, because a session need not be gone at the moment its reference is dropped.
    EXPECT_TRUE(TalkTest::waitFor([&] { return CHttpTalkbackSvrSession::liveSessions() == before; }));
}

} // namespace
