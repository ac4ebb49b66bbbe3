// The client engine against a scripted server: the request road, bad
// answers that must end the session cleanly with the right codes, the
// server's own requests, authentication and keep-alive.
#include "ClientTestSupport.h"

#include "Rtsp/Client/RtspClientDefs.h"

#include "Corsa/Events.h"
#include "Tessel/QuicConfig.h"
#include "Tessel/Sock.h"
#include "support/LoopbackSockConverters.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <thread>

using namespace ClientTest;
using namespace Ostrel::Flumen;

namespace {

const std::string twoTrackSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=fake\r\nt=0 0\r\n"
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:track0\r\n"
    "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/48000/1\r\n"
    "a=fmtp:97 streamtype=5;profile-level-id=15;mode=AAC-hbr;config=1188;sizelength=13;indexlength=3;"
    "indexdeltalength=3\r\na=control:track1\r\n";

// A well-behaved server; hooks may replace single answers.
struct ServerBehaviour {
    std::string sdp = twoTrackSdp;
    std::string publicMethods = "OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER";
    std::string sessionTimeout = "60";
    std::function<std::string(const CFakeServer::Request&)> override;
    std::atomic<bool> silentKeepAlive{false};
    std::atomic<bool> playing{false};

    std::string answer(const CFakeServer::Request& r)
    {
        if (override) {
            std::string a = override(r);
            if (a != "<default>")
                return a;
        }
        if (r.method == "OPTIONS") {
            if (playing && silentKeepAlive)
                return "";
            return reply(r, "200 OK", "Public: " + publicMethods + "\r\n");
        }
        if (r.method == "DESCRIBE")
            return reply(r, "200 OK", "Content-Type: application/sdp\r\n", sdp);
        if (r.method == "SETUP")
            return reply(r, "200 OK",
                         "Transport: " + headerValue(r.text, "Transport") + "\r\nSession: 1234;timeout=" +
                             sessionTimeout + "\r\n");
        if (r.method == "PLAY") {
            playing = true;
            return reply(r, "200 OK", "Session: 1234\r\nRange: npt=0.000-\r\n");
        }
        if (r.method == "GET_PARAMETER") {
            if (playing && silentKeepAlive)
                return "";
            return reply(r, "200 OK", "Session: 1234\r\n");
        }
        if (r.method == "TEARDOWN")
            return reply(r, "200 OK", "Session: 1234\r\n");
        return "";
    }
};

class FakeServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = std::make_unique<CFakeServer>([this](const CFakeServer::Request& r) { return behaviour.answer(r); });
    }

    void TearDown() override
    {
        if (client)
            client->close();
        EXPECT_TRUE(CTestClient::waitAllGone(10s));
        server.reset();
    }

    CTestClient* start(const std::string& url, std::function<void(CTestClient&)> configure = {})
    {
        client = new CTestClient();
        if (configure)
            configure(*client);
        EXPECT_EQ(client->init(url.c_str(), owner.GetID(), -1, false, CTestClient::MsgProc()), 0);
        return client;
    }

    std::vector<CFakeServer::Request> requestsOf(const std::string& method)
    {
        std::vector<CFakeServer::Request> out;
        for (auto& r : server->requests())
            if (r.method == method)
                out.push_back(r);
        return out;
    }

    ServerBehaviour behaviour;
    std::unique_ptr<CFakeServer> server;
    COwner owner;
    CTestClient* client = nullptr;
};

TEST_F(FakeServerTest, PullRoadSetsUpEveryTrackInterleavedThenPlays)
{
    start(server->url());
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_READY, 10s));
    ASSERT_EQ(client->play(-1), 0);
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_PLAY, 10s));

    auto all = server->requests();
    ASSERT_GE(all.size(), 5u);
    EXPECT_EQ(all[0].method, "OPTIONS");
    EXPECT_EQ(all[1].method, "DESCRIBE");
    EXPECT_EQ(headerValue(all[1].text, "User-Agent"), "RtspClient/3.0");
    EXPECT_EQ(headerValue(all[1].text, "Accept"), "application/sdp");
    auto setups = requestsOf("SETUP");
    ASSERT_EQ(setups.size(), 2u);
    EXPECT_NE(setups[0].text.find(server->url() + "/track0 RTSP/1.0"), std::string::npos);
    EXPECT_EQ(headerValue(setups[0].text, "Transport"), "RTP/AVP/TCP;unicast;interleaved=0-1;mode=play");
    EXPECT_EQ(headerValue(setups[1].text, "Transport"), "RTP/AVP/TCP;unicast;interleaved=2-3;mode=play");
    EXPECT_EQ(headerValue(setups[1].text, "Session"), "1234");
    auto plays = requestsOf("PLAY");
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_EQ(headerValue(plays[0].text, "Session"), "1234");
    // CSeq grows by one per request.
    for (size_t i = 1; i < all.size(); ++i)
        EXPECT_EQ(all[i].cseq, all[i - 1].cseq + 1);
    EXPECT_EQ(owner.count(MSG_RTSP_FAIL), 0);

    client->close();
    client = nullptr;
    EXPECT_TRUE(server->waitRequests(all.size() + 1, 5s));
    EXPECT_EQ(requestsOf("TEARDOWN").size(), 1u);
}

// What PLAY leaves on the media session: interleaved RTP noted, and the
// frame supervision of a traced session or else of a verified stream.
TEST_F(FakeServerTest, PlaySetsTheMediaSupervision)
{
    struct Case {
        bool traced;
        bool verified;
        uint32_t supervision[4]; // first words of option 9; 0xFFFFFFFF: not set
    } cases[] = {
        {true, true, {1, 60000, 67, 7}},
        {false, true, {0, 60000, 0, 60000}},
        {false, false, {0xFFFFFFFFu, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        COwner owner; // one per session: each case waits for its own messages
        client = new CTestClient();
        if (c.traced)
            client->enableTracer(7);
        if (c.verified)
            client->enableStreamVerify();
        ASSERT_EQ(client->init(server->url().c_str(), owner.GetID(), -1, false, CTestClient::MsgProc()), 0);
        ASSERT_TRUE(owner.waitFor(MSG_RTSP_READY, 10s));
        // What DESCRIBE left in option 9 is not the supervision.
        uint32_t described[18] = {};
        ASSERT_EQ(client->mediaOption(9, described, sizeof described), 0);
        ASSERT_EQ(client->play(-1), 0);
        ASSERT_TRUE(owner.waitFor(MSG_RTSP_PLAY, 10s));
        uint32_t noted = 0;
        ASSERT_EQ(client->mediaOption(8, &noted, sizeof noted), 0);
        EXPECT_EQ(noted, 1u);
        // The owner hears of the PLAY answer before the session configures
        // its supervision on the reactor, so the record is awaited.
        const uint32_t* want = c.supervision[0] == 0xFFFFFFFFu ? described : c.supervision;
        uint32_t record[18] = {};
        int rc = 0;
        TestSupport::waitUntil(
            [&] {
                rc = client->mediaOption(9, record, sizeof record);
                return rc != 0 || std::equal(record, record + 4, want);
            },
            5s);
        ASSERT_EQ(rc, 0);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(record[i], want[i]) << "word " << i << " traced " << c.traced << " verified " << c.verified;
        client->close();
        client = nullptr;
        EXPECT_TRUE(CTestClient::waitAllGone(10s));
    }
}

struct BadAnswerCase {
    const char* name;
    std::function<std::string(const CFakeServer::Request&)> script;
    long code;
    uint32_t cause;
};

class BadAnswer : public FakeServerTest, public ::testing::WithParamInterface<BadAnswerCase> {};

TEST_P(BadAnswer, EndsTheSessionOnceWithItsCodes)
{
    behaviour.override = GetParam().script;
    start(server->url(), [](CTestClient& c) { c.settings().message_timeout = 2; });
    long code = 0;
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_FAIL, 10s, &code)) << GetParam().name;
    EXPECT_EQ(code, GetParam().code) << std::hex << code;
    EXPECT_EQ(client->getErrorCode(), GetParam().cause) << std::hex << client->getErrorCode();
    EXPECT_FALSE(owner.waitFor(MSG_RTSP_READY, 100ms));
    std::this_thread::sleep_for(300ms); // nothing may follow the failure
    EXPECT_EQ(owner.count(MSG_RTSP_FAIL), 1);
}

std::string defaultAnswer(const CFakeServer::Request&) { return "<default>"; }

INSTANTIATE_TEST_SUITE_P(
    Cases, BadAnswer,
    ::testing::Values(
        BadAnswerCase{"garbage text",
                      [](const CFakeServer::Request& r) {
                          return r.method == "OPTIONS" ? std::string("HELLO THERE\r\n\r\n") : defaultAnswer(r);
                      },
                      rtspCodeBadMessage, rtspClientCause(500, 11)},
        BadAnswerCase{"binary garbage",
                      [](const CFakeServer::Request& r) {
                          return r.method == "OPTIONS" ? std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)
                                                       : defaultAnswer(r);
                      },
                      rtspCodeSendFailed, rtspClientCause(500, 6)},
        BadAnswerCase{"200 without CSeq",
                      [](const CFakeServer::Request& r) {
                          return r.method == "OPTIONS" ? std::string("RTSP/1.0 200 OK\r\nPublic: DESCRIBE\r\n\r\n")
                                                       : defaultAnswer(r);
                      },
                      rtspCodeBadMessage, rtspClientCause(500, 11)},
        BadAnswerCase{"200 with a foreign CSeq",
                      [](const CFakeServer::Request& r) {
                          return r.method == "DESCRIBE" ? std::string("RTSP/1.0 200 OK\r\nCSeq: 99\r\n\r\n")
                                                        : defaultAnswer(r);
                      },
                      rtspCodeBadMessage, rtspClientCause(500, 11)},
        BadAnswerCase{"DESCRIBE without SDP",
                      [](const CFakeServer::Request& r) {
                          return r.method == "DESCRIBE" ? reply(r, "200 OK") : defaultAnswer(r);
                      },
                      rtspCodeBadMessage, rtspClientCause(500, 11)},
        BadAnswerCase{"DESCRIBE 404",
                      [](const CFakeServer::Request& r) {
                          return r.method == "DESCRIBE" ? reply(r, "404 Not Found") : defaultAnswer(r);
                      },
                      rtspCodeUnknownStatus, rtspClientCause(404)},
        // Trace documents the JSON reader refuses (65 deep, where the JSON
        // library throws at a limit of 64; 5000 deep, past its default)
        // change nothing about the failure.
        BadAnswerCase{"DESCRIBE 404 with a trace 65 deep",
                      [](const CFakeServer::Request& r) {
                          std::string deep;
                          for (int i = 0; i < 65; ++i) deep += "{\"log\":";
                          deep += R"({"ExitInfo":{"exitcode":65536}})";
                          deep.append(65, '}');
                          return r.method == "DESCRIBE" ? reply(r, "404 Not Found", "Private-Type: TraceInfo\r\n", deep)
                                                        : defaultAnswer(r);
                      },
                      rtspCodeUnknownStatus, rtspClientCause(404)},
        BadAnswerCase{"DESCRIBE 404 with a trace 5000 deep",
                      [](const CFakeServer::Request& r) {
                          return r.method == "DESCRIBE" ? reply(r, "404 Not Found", "Private-Type: TraceInfo\r\n",
                                                                std::string(5000, '[') + std::string(5000, ']'))
                                                        : defaultAnswer(r);
                      },
                      rtspCodeUnknownStatus, rtspClientCause(404)},
        BadAnswerCase{"DESCRIBE 503",
                      [](const CFakeServer::Request& r) {
                          return r.method == "DESCRIBE" ? reply(r, "503 Service Unavailable") : defaultAnswer(r);
                      },
                      rtspStatusCode(503), rtspClientCause(503)},
        BadAnswerCase{"OPTIONS 500",
                      [](const CFakeServer::Request& r) {
                          return r.method == "OPTIONS" ? reply(r, "500 Internal Server Error") : defaultAnswer(r);
                      },
                      rtspCodeUnknownStatus, rtspClientCause(500)},
        BadAnswerCase{"closed after OPTIONS",
                      [](const CFakeServer::Request& r) {
                          return r.method == "OPTIONS" ? std::string("<close>") : defaultAnswer(r);
                      },
                      rtspCodeSendFailed, rtspClientCause(601, 3)},
        BadAnswerCase{"never answers",
                      [](const CFakeServer::Request&) { return std::string(); }, rtspCodeTimeout,
                      rtspClientCause(408, 2)},
        BadAnswerCase{"401 without a challenge",
                      [](const CFakeServer::Request& r) {
                          return r.method == "DESCRIBE" ? reply(r, "401 Unauthorized") : defaultAnswer(r);
                      },
                      rtspStatusCode(401), rtspClientCause(401)}),
    [](const ::testing::TestParamInfo<BadAnswerCase>& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (!isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST_F(FakeServerTest, RedirectLoopEndsWithTheRedirectCode)
{
    int describes = 0;
    behaviour.override = [&](const CFakeServer::Request& r) {
        if (r.method != "DESCRIBE")
            return std::string("<default>");
        ++describes;
        return reply(r, "302 Found", "Location: " + server->url() + "\r\n");
    };
    start(server->url());
    long code = 0;
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_FAIL, 15s, &code));
    EXPECT_EQ(code, static_cast<long>(rtspStatusCode(302)));
    EXPECT_EQ(client->getErrorCode(), rtspClientCause(302));
    // Each redirect starts the connection again, up to the limit.
    EXPECT_EQ(describes, client->settings().max_redirects + 1);
}

TEST_F(FakeServerTest, RedirectIsFollowedToTheNewServer)
{
    ServerBehaviour second;
    CFakeServer target([&](const CFakeServer::Request& r) { return second.answer(r); });
    behaviour.override = [&](const CFakeServer::Request& r) {
        if (r.method != "DESCRIBE")
            return std::string("<default>");
        return reply(r, "302 Found", "Location: " + target.url("/moved") + "\r\n");
    };
    start(server->url());
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_READY, 10s));
    auto moved = target.requests();
    ASSERT_GE(moved.size(), 2u);
    EXPECT_EQ(moved[0].method, "OPTIONS");
    EXPECT_NE(moved[1].text.find("DESCRIBE " + target.url("/moved") + " RTSP/1.0"), std::string::npos);
    EXPECT_EQ(owner.count(MSG_RTSP_FAIL), 0);
}

TEST_F(FakeServerTest, ConnectionRefusedIsAConnectFailure)
{
    int port;
    {
        CFakeServer closed([](const CFakeServer::Request&) { return std::string(); });
        port = closed.port();
    }
    start("rtsp://127.0.0.1:" + std::to_string(port) + "/live");
    long code = 0;
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_FAIL, 10s, &code));
    EXPECT_EQ(code, static_cast<long>(rtspCodeConnectFailed));
    EXPECT_EQ(client->getErrorCode(), rtspClientCause(504, 7));
}

// A host that registers the UDT, QUIC or KWRT socket converter gets a
// client of that kind: the converter makes and connects the control
// connection, and the session runs on it as on TCP.
TEST_F(FakeServerTest, ConvertedSocketKindsConnectThroughTheHostsConverter)
{
    TestSupport::CLoopbackSockConverters converters;
    Tessel::zquic_client_ssl_config quic{};
    std::string uri = "ws://127.0.0.1:" + std::to_string(server->port()) + "/live";
    struct Case {
        int type;
        void* extra;
    } cases[] = {{Tessel::CSock::SOCK_TYPE_UDT, nullptr},
                 {Tessel::CSock::SOCK_TYPE_QUIC, &quic},
                 {Tessel::CSock::SOCK_TYPE_KWRT, uri.data()}};
    for (const Case& c : cases) {
        COwner own;
        auto* session = new CTestClient();
        Memory::TSharedPtr<Tessel::CSock> none;
        ASSERT_EQ(session->init(server->url().c_str(), own.GetID(), c.type, none, c.extra, false,
                                CTestClient::MsgProc()),
                  0)
            << c.type;
        EXPECT_TRUE(own.waitFor(MSG_RTSP_READY, 10s)) << c.type;
        EXPECT_EQ(own.count(MSG_RTSP_FAIL), 0) << c.type;
        session->close();
        EXPECT_TRUE(CTestClient::waitAllGone(10s));
    }
    EXPECT_EQ(converters.counts().sockets.load(), 3);
    EXPECT_EQ(converters.counts().connects.load(), 3);
    // QUIC needs its client TLS settings, KWRT its URI.
    for (int type : {Tessel::CSock::SOCK_TYPE_QUIC, Tessel::CSock::SOCK_TYPE_KWRT}) {
        auto* session = new CTestClient();
        Memory::TSharedPtr<Tessel::CSock> none;
        EXPECT_EQ(session->init(server->url().c_str(), owner.GetID(), type, none, nullptr, false,
                                CTestClient::MsgProc()),
                  -1);
        session->close();
    }
}

// With a trace level asked for, the first I-frame of a standard RTP stream
// sends a keep-alive at once (its answer carries the servers' trace
// information); the tracer takes the frame's figures and the statistics.
TEST_F(FakeServerTest, FirstIFrameWithATraceLevelSendsAKeepAliveAtOnce)
{
    start(server->url(), [](CTestClient& c) {
        c.settings().trace_level = 1;
        c.enableTracer(0);
    });
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_READY, 10s));
    ASSERT_EQ(client->play(-1), 0);
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_PLAY, 10s));
    const size_t before = server->requests().size();
    uint32_t figures[7] = {0, 1000, 640, 480, 1, 25, 50};
    Corsa::EventParameter param;
    param.kind = Corsa::eventKindFirstIFrame;
    param.data = figures;
    param.length = sizeof figures;
    EXPECT_EQ(client->onOtherEvent(Corsa::mediaEventFirstIFrameReceived, &param), 0);
    ASSERT_TRUE(server->waitRequests(before + 1, 5s));
    const std::string method = server->requests()[before].method;
    EXPECT_TRUE(method == "GET_PARAMETER" || method == "OPTIONS") << method;
    // A short record is not read; the first audio sent and the receive
    // statistics only reach the tracer.
    param.length = 8;
    EXPECT_EQ(client->onOtherEvent(Corsa::mediaEventFirstIFrameReceived, &param), 0);
    EXPECT_EQ(client->onOtherEvent(Corsa::mediaEventFirstAudioSent, nullptr), 0);
    EXPECT_EQ(client->onOtherEvent(Corsa::mediaEventRecvStatistics, nullptr), 0);
    EXPECT_EQ(owner.count(MSG_RTSP_FAIL), 0);
}

TEST_F(FakeServerTest, UnusableUrlsFailInit)
{
    auto* c = new CTestClient();
    EXPECT_EQ(c->init(nullptr, owner.GetID(), -1, false, CTestClient::MsgProc()), -1);
    c->close();
    c = new CTestClient();
    EXPECT_EQ(c->init("rtsp://not-a-number/x", owner.GetID(), -1, false, CTestClient::MsgProc()), -1);
    c->close();
    c = new CTestClient();
    Memory::TSharedPtr<Tessel::CSock> none;
    EXPECT_EQ(c->init(server->url().c_str(), owner.GetID(), 2, none, nullptr, false, CTestClient::MsgProc()), -1);
    c->close();
    EXPECT_EQ(owner.count(MSG_RTSP_FAIL), 0);
}

TEST_F(FakeServerTest, SdpWithoutMediaGivesNothingToPlay)
{
    behaviour.sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=empty\r\nt=0 0\r\n";
    start(server->url());
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_READY, 10s));
    EXPECT_EQ(client->play(-1), -1);
    EXPECT_TRUE(requestsOf("SETUP").empty());
}

TEST_F(FakeServerTest, ServerRequestsAndNotices)
{
    start(server->url());
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_READY, 10s));
    size_t before = server->requests().size();
    // A server OPTIONS is refused with 405 and its own CSeq.
    server->sendRaw("OPTIONS * RTSP/1.0\r\nCSeq: 77\r\n\r\n");
    ASSERT_TRUE(server->waitRequests(before + 1, 5s));
    auto answer = server->requests().back();
    EXPECT_EQ(answer.text.rfind("RTSP/1.0 405", 0), 0u) << answer.text;
    EXPECT_EQ(answer.cseq, 77);

    auto notice = [](const char* method, const std::string& body) {
        return std::string(method) + " rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: 5\r\nContent-Type: text/parameters\r\n"
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    server->sendRaw(notice("GET_PARAMETER", "OffLine:UserCode:1000;\r\n"));
    server->sendRaw(notice("GET_PARAMETER", "OffLine:UserCode:999;\r\n"));
    long code = 0;
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_USRMSG, 5s, &code));
    EXPECT_EQ(code, 999);
    EXPECT_EQ(owner.count(MSG_RTSP_USRMSG), 1);
    server->sendRaw(notice("SET_PARAMETER", "is_session_end:false;\r\n"));
    server->sendRaw(notice("SET_PARAMETER", "is_session_end:true;\r\n"));
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_FINISH, 5s));
    EXPECT_EQ(owner.count(MSG_RTSP_FINISH), 1);
    server->sendRaw(notice("GET_PARAMETER", "OffLine:Internal Error;\r\n"));
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_FAIL, 5s, &code));
    EXPECT_EQ(code, static_cast<long>(rtspStatusCode(500)));
    EXPECT_EQ(client->getErrorCode(), rtspClientCause(500, 17));
    // The notices got no answer.
    EXPECT_EQ(server->requests().size(), before + 1);
}

TEST_F(FakeServerTest, BasicCredentialsAnswerTheChallengeOnceEach)
{
    behaviour.override = [](const CFakeServer::Request& r) {
        if (r.method == "DESCRIBE" && headerValue(r.text, "Authorization") != "Basic dXNlcjpwYXNz")
            return reply(r, "401 Unauthorized", "WWW-Authenticate: Basic realm=\"fake\"\r\n");
        return std::string("<default>");
    };
    start("rtsp://user:pass@127.0.0.1:" + std::to_string(server->port()) + "/live");
    EXPECT_EQ(client->url(), server->url());
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_READY, 10s));
    ASSERT_EQ(client->play(-1), 0);
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_PLAY, 10s));
    auto describes = requestsOf("DESCRIBE");
    ASSERT_EQ(describes.size(), 2u);
    EXPECT_EQ(headerValue(describes[0].text, "Authorization"), "");
    for (const auto& r : requestsOf("SETUP")) {
        // Exactly one Authorization line on every later request.
        size_t first = r.text.find("Authorization:");
        ASSERT_NE(first, std::string::npos);
        EXPECT_EQ(r.text.find("Authorization:", first + 1), std::string::npos);
    }
    // No request carries the credentials in its URL.
    for (const auto& r : server->requests())
        EXPECT_EQ(r.text.find("user:pass@"), std::string::npos);
}

TEST_F(FakeServerTest, BasicIsNeverChosenOverDigestAndCanBeKeptToTls)
{
    // Both offered, Basic first: the answer is Digest.
    behaviour.override = [](const CFakeServer::Request& r) {
        if (r.method == "DESCRIBE" && headerValue(r.text, "Authorization").empty())
            return reply(r, "401 Unauthorized",
                         "WWW-Authenticate: Basic realm=\"fake\"\r\nWWW-Authenticate: Digest realm=\"fake\", "
                         "nonce=\"n0nce\"\r\n");
        return std::string("<default>");
    };
    start(server->url(), [](CTestClient& c) { c.setAuthrization("user", "pass"); });
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_READY, 10s));
    auto describes = requestsOf("DESCRIBE");
    ASSERT_EQ(describes.size(), 2u);
    EXPECT_EQ(headerValue(describes[1].text, "Authorization").rfind("Digest ", 0), 0u);
}

TEST_F(FakeServerTest, BasicOnlyOverTlsKeepsThePasswordOffAPlainConnection)
{
    behaviour.override = [](const CFakeServer::Request& r) {
        if (r.method == "DESCRIBE")
            return reply(r, "401 Unauthorized", "WWW-Authenticate: Basic realm=\"fake\"\r\n");
        return std::string("<default>");
    };
    start(server->url(), [](CTestClient& c) {
        c.setAuthrization("user", "pass");
        c.settings().basic_only_over_tls = true;
    });
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_FAIL, 10s));
    for (const auto& r : server->requests())
        EXPECT_EQ(headerValue(r.text, "Authorization"), "") << r.text;
}

TEST_F(FakeServerTest, DigestLineIsComputedPerRequestBeforeTheBlankLine)
{
    behaviour.override = [](const CFakeServer::Request& r) {
        if (r.method != "OPTIONS" && headerValue(r.text, "Authorization").rfind("Digest ", 0) != 0)
            return reply(r, "401 Unauthorized", "WWW-Authenticate: Digest realm=\"fake\", nonce=\"n0nce\"\r\n");
        return std::string("<default>");
    };
    start(server->url(), [](CTestClient& c) { c.setAuthrization("user", "pass"); });
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_READY, 10s));
    ASSERT_EQ(client->play(-1), 0);
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_PLAY, 10s));
    auto describes = requestsOf("DESCRIBE");
    ASSERT_EQ(describes.size(), 2u);
    std::string auth = headerValue(describes[1].text, "Authorization");
    EXPECT_NE(auth.find("username=\"user\""), std::string::npos) << auth;
    EXPECT_NE(auth.find("uri=\"" + server->url() + "\""), std::string::npos) << auth;
    size_t line = describes[1].text.find("\r\nAuthorization: ");
    EXPECT_EQ(describes[1].text.find("\r\n", line + 2), describes[1].text.find("\r\n\r\n"));
    auto setups = requestsOf("SETUP");
    ASSERT_EQ(setups.size(), 2u);
    EXPECT_NE(headerValue(setups[0].text, "Authorization").find("uri=\"" + server->url() + "/track0\""),
              std::string::npos);
    EXPECT_NE(headerValue(setups[0].text, "Authorization"), headerValue(setups[1].text, "Authorization"));
}

TEST_F(FakeServerTest, LaterRequestsChallengedFirstAreSentAgain)
{
    // Only the second SETUP asks for credentials (and PLAY would): the refused
    // SETUP goes out again for its own track.
    behaviour.override = [](const CFakeServer::Request& r) {
        bool challenged = (r.method == "SETUP" && r.text.find("/track1 RTSP") != std::string::npos) ||
                          r.method == "PLAY";
        if (challenged && headerValue(r.text, "Authorization").empty())
            return reply(r, "401 Unauthorized", "WWW-Authenticate: Basic realm=\"fake\"\r\n");
        return std::string("<default>");
    };
    start(server->url(), [](CTestClient& c) { c.setAuthrization("user", "pass"); });
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_READY, 10s));
    ASSERT_EQ(client->play(-1), 0);
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_PLAY, 10s));
    // Requests may be in flight together: each refusal is matched to its
    // own request by CSeq, and exactly that request goes out again.
    auto signedFor = [&](const std::string& method, const std::string& target) {
        int n = 0;
        for (const auto& r : requestsOf(method))
            n += !headerValue(r.text, "Authorization").empty() && r.text.find(target) != std::string::npos;
        return n;
    };
    TestSupport::waitUntil([&] { return signedFor("SETUP", "/track1 RTSP") >= 1; }, 5s);
    EXPECT_EQ(signedFor("SETUP", "/track1 RTSP"), 1);
    EXPECT_EQ(signedFor("SETUP", "/track0 RTSP"), 0);
    EXPECT_EQ(signedFor("PLAY", "PLAY "), 1);
    for (const auto& r : requestsOf("SETUP")) {
        if (r.text.find("/track1 RTSP") != std::string::npos) {
            EXPECT_EQ(headerValue(r.text, "Transport"), "RTP/AVP/TCP;unicast;interleaved=2-3;mode=play");
        }
    }
    EXPECT_EQ(owner.count(MSG_RTSP_FAIL), 0);
    // A request sent again overtakes those that were waiting, yet the CSeqs
    // on the wire still rise one by one.
    auto all = server->requests();
    for (size_t i = 1; i < all.size(); ++i)
        EXPECT_EQ(all[i].cseq, all[i - 1].cseq + 1) << all[i].method << " after " << all[i - 1].method;
}

TEST_F(FakeServerTest, PullsAfterTheFirstSetupIsChallenged)
{
    // The first SETUP is refused until it carries credentials; PLAY is only
    // good once every track has been set up.
    std::atomic<int> setUp{0};
    behaviour.override = [&setUp](const CFakeServer::Request& r) {
        if (r.method == "SETUP") {
            if (r.text.find("/track0 RTSP") != std::string::npos && headerValue(r.text, "Authorization").empty())
                return reply(r, "401 Unauthorized", "WWW-Authenticate: Basic realm=\"fake\"\r\n");
            ++setUp;
        }
        if (r.method == "PLAY" && setUp != 2)
            return reply(r, "455 Method Not Valid in This State");
        return std::string("<default>");
    };
    start(server->url(), [](CTestClient& c) { c.setAuthrization("user", "pass"); });
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_READY, 10s));
    ASSERT_EQ(client->play(-1), 0);
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_PLAY, 10s));
    EXPECT_EQ(owner.count(MSG_RTSP_FAIL), 0);
    auto setups = requestsOf("SETUP");
    ASSERT_EQ(setups.size(), 3u);
    // The refused track goes out again, signed, with its own channels.
    EXPECT_NE(setups[1].text.find("/track0 RTSP"), std::string::npos);
    EXPECT_FALSE(headerValue(setups[1].text, "Authorization").empty());
    EXPECT_EQ(headerValue(setups[1].text, "Transport"), "RTP/AVP/TCP;unicast;interleaved=0-1;mode=play");
    EXPECT_NE(setups[2].text.find("/track1 RTSP"), std::string::npos);
    EXPECT_EQ(headerValue(setups[2].text, "Transport"), "RTP/AVP/TCP;unicast;interleaved=2-3;mode=play");
    EXPECT_EQ(requestsOf("PLAY").size(), 1u);
    auto all = server->requests();
    for (size_t i = 1; i < all.size(); ++i)
        EXPECT_EQ(all[i].cseq, all[i - 1].cseq + 1) << all[i].method << " after " << all[i - 1].method;
}

TEST_F(FakeServerTest, RepeatedRefusalEndsWithTheAuthenticationCode)
{
    behaviour.override = [](const CFakeServer::Request& r) {
        if (r.method == "DESCRIBE")
            return reply(r, "401 Unauthorized", "WWW-Authenticate: Basic realm=\"fake\"\r\n");
        return std::string("<default>");
    };
    start(server->url(), [](CTestClient& c) { c.setAuthrization("user", "wrong"); });
    long code = 0;
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_FAIL, 10s, &code));
    EXPECT_EQ(code, static_cast<long>(rtspStatusCode(401)));
    // The first DESCRIBE and two retries; a refusal after credentials is told first.
    EXPECT_EQ(requestsOf("DESCRIBE").size(), 3u);
    EXPECT_GE(owner.count(MSG_RTSP_AUTH), 1);
}

TEST_F(FakeServerTest, PauseResumeAndPauseInquiry)
{
    behaviour.override = [](const CFakeServer::Request& r) {
        if (r.method == "PAUSE")
            return reply(r, "200 OK", "Session: 1234\r\n");
        if (r.method == "GET_PARAMETER" && r.text.find("Require: Live Pause") != std::string::npos)
            return reply(r, "200 OK", "Content-Type: text/parameters\r\n", "Allow: Pause");
        return std::string("<default>");
    };
    start(server->url());
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_READY, 10s));
    ASSERT_EQ(client->play(-1), 0);
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_PLAY, 10s));
    ASSERT_EQ(client->inquirePause(), 0);
    long code = -1;
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_PAUSE_SUPPORT, 5s, &code));
    EXPECT_EQ(code, 1);
    ASSERT_EQ(client->pause(), 0);
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_PAUSE, 5s));
    ASSERT_EQ(client->play(-1), 0);
    auto plays = requestsOf("PLAY");
    TestSupport::waitUntil(
        [&] {
            plays = requestsOf("PLAY");
            return plays.size() >= 2;
        },
        5s);
    ASSERT_EQ(plays.size(), 2u);
    EXPECT_NE(headerValue(plays[0].text, "Range"), "");
    // Resuming continues where the pause left off: no range.
    EXPECT_EQ(headerValue(plays[1].text, "Range"), "");
    EXPECT_EQ(owner.count(MSG_RTSP_FAIL), 0);
}

void addTwoLines(Corsa::RtspMethod, RtspReqExtMsg& ext)
{
    ext.lines.push_back("X-First: 1");
    ext.lines.push_back("X-Second: 2");
}

TEST_F(FakeServerTest, HostLinesGoLastBeforeTheBlankLine)
{
    start(server->url(), [](CTestClient& c) { c.regReqExtInfoCallBack(RtspReqExtProc(&addTwoLines)); });
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_READY, 10s));
    auto describes = requestsOf("DESCRIBE");
    ASSERT_EQ(describes.size(), 1u);
    const std::string& text = describes[0].text;
    EXPECT_NE(text.find("\r\nX-First: 1\r\nX-Second: 2\r\n\r\n"), std::string::npos) << text;
}

struct KeepAliveCase {
    const char* publicMethods;
    const char* expected;
};

class KeepAlive : public FakeServerTest, public ::testing::WithParamInterface<KeepAliveCase> {};

TEST_P(KeepAlive, MethodFollowsPublicAndSilenceEndsTheSession)
{
    behaviour.publicMethods = GetParam().publicMethods;
    behaviour.sessionTimeout = "2";
    start(server->url(), [](CTestClient& c) { c.settings().limit_alive_interval = false; });
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_READY, 10s));
    ASSERT_EQ(client->play(-1), 0);
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_PLAY, 10s));
    // A keep-alive each second (a third of the 2 s session time-out).
    size_t before = requestsOf(GetParam().expected).size();
    std::this_thread::sleep_for(4500ms);
    EXPECT_GE(requestsOf(GetParam().expected).size(), before + 2);
    EXPECT_EQ(owner.count(MSG_RTSP_FAIL), 0);

    behaviour.silentKeepAlive = true;
    auto silentFrom = std::chrono::steady_clock::now();
    long code = 0;
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_FAIL, 10s, &code));
    EXPECT_LT(std::chrono::steady_clock::now() - silentFrom, 8s);
    EXPECT_EQ(code, static_cast<long>(rtspCodeTimeout));
    EXPECT_EQ(client->getErrorCode(), rtspClientCause(408, 1));
}

INSTANTIATE_TEST_SUITE_P(Cases, KeepAlive,
                         ::testing::Values(KeepAliveCase{"OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN", "OPTIONS"},
                                           KeepAliveCase{"DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER",
                                                         "GET_PARAMETER"}));

} // namespace
