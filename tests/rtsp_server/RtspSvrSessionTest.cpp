// The RTSP session over a real TCP connection on the loopback interface:
// what init does with the bytes the manager already read, how socket
// errors and manager notices end the session, and that it ends only once.
#include "FakeSvrSession.h"
#include "support/LoopbackPair.h"

#include "Rtsp/Server/RtspSvrSession.h"

#include "Fundus/Thread.h"
#include "Tessel/SockAcceptor.h"
#include "Tessel/SockStream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

using namespace RtspServerTest;

namespace {

class CTestRtspSession : public CRtspSvrSession {
public:
    using CRtspSvrSession::CRtspSvrSession;
    using CRtspSvrSession::m_authModule;
    using CRtspSvrSession::m_sessionEvent;
    using CRtspSvrSession::m_sessionSocket;
    using CRtspSvrSession::on_exception;
};

// Both ends of one loopback TCP connection: the server end for the session,
// the client end for the test.
struct Connection {
    Memory::TSharedPtr<Tessel::CSockStream> server = std::make_shared<Tessel::CSockStream>();
    Tessel::CSockStream client;

    bool open() { return TestSupport::openLoopbackPair(*server, client); }

    // What the client end receives until `until` appears or time runs out.
    std::string readUntil(const std::string& until, int count = 1, int timeoutMs = 10000)
    {
        std::string text;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            size_t found = 0;
            int seen = 0;
            while ((found = text.find(until, found)) != std::string::npos) {
                ++seen;
                found += until.size();
            }
            if (seen >= count) {
                break;
            }
            char buf[4096];
            const int n = client.Recv(buf, sizeof(buf));
            if (n > 0) {
                text.append(buf, static_cast<size_t>(n));
            } else if (n < 0) {
                break;
            } else {
                Fundus::CThread::sleep(5);
            }
        }
        return text;
    }
};

bool waitCollected(CRecordingManager& manager, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        {
            std::lock_guard<std::mutex> lock(manager.mutex);
            if (!manager.collected.empty()) {
                return true;
            }
        }
        Fundus::CThread::sleep(5);
    }
    return false;
}

} // namespace

TEST(RtspSvrSession, PreReadRequestsAreAnsweredInOrderAndLaterOnesArrive)
{
    Connection connection;
    ASSERT_TRUE(connection.open());
    CRecordingManager manager;
    auto session = std::make_unique<CTestRtspSession>(&manager);
    const std::string preRead = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\nOPTIONS * RTSP/1.0\r\nCSeq: 2\r\n\r\n";
    ASSERT_EQ(session->init(connection.server, preRead.data(), static_cast<int>(preRead.size()), nullptr), 0);
    std::string text = connection.readUntil("\r\n\r\n", 2);
    const size_t first = text.find("CSeq: 1\r\n");
    const size_t second = text.find("CSeq: 2\r\n");
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_LT(first, second);

    // Requests that come later go through the connection channel.
    const std::string later = "OPTIONS * RTSP/1.0\r\nCSeq: 3\r\n\r\n";
    ASSERT_EQ(connection.client.Send_n(later.data(), later.size(), 5000000), static_cast<int>(later.size()));
    text = connection.readUntil("CSeq: 3\r\n");
    EXPECT_NE(text.find("RTSP/1.0 200 OK"), std::string::npos) << text;
    EXPECT_FALSE(session->hasExited());

    // The client goes away: a remote close ends the session, handed back
    // to the manager.
    connection.client.Close();
    ASSERT_TRUE(waitCollected(manager));
    EXPECT_EQ(session->exitCode() >> 16, 0x2u);
}

TEST(RtspSvrSession, InitFailuresEndTheSessionWithTheirCode)
{
    struct Case {
        std::string preRead;
        uint32_t cause;
    };
    const std::string tooLong = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\nX: " + std::string(40000, 'a') + "\r\n\r\n";
    for (const Case& c : {Case{tooLong, 0x33}, Case{"\x01\x02\x03 not rtsp\r\n\r\n", 0x32},
                          Case{"OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n@@@@ broken\r\n\r\n", 0x32}}) {
        Connection connection;
        ASSERT_TRUE(connection.open());
        CRecordingManager manager;
        auto session = std::make_unique<CTestRtspSession>(&manager);
        EXPECT_EQ(session->init(connection.server, c.preRead.data(), static_cast<int>(c.preRead.size()), nullptr),
                  -1);
        EXPECT_TRUE(session->hasExited());
        EXPECT_EQ(session->exitCode() >> 16, c.cause) << c.preRead.substr(0, 40);
        EXPECT_EQ(manager.collected.size(), 1u);
    }
    CRecordingManager manager;
    CTestRtspSession session(&manager);
    Memory::TSharedPtr<Tessel::CSockStream> none;
    EXPECT_EQ(session.init(none, "x", 1, nullptr), -1);
    EXPECT_EQ(session.exitCode(), 0u);
}

TEST(RtspSvrSession, TheFirstExitWinsAndLaterRequestsAreNotAnswered)
{
    Connection connection;
    ASSERT_TRUE(connection.open());
    CRecordingManager manager;
    auto session = std::make_unique<CTestRtspSession>(&manager);
    const std::string preRead = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    ASSERT_EQ(session->init(connection.server, preRead.data(), static_cast<int>(preRead.size()), nullptr), 0);
    connection.readUntil("CSeq: 1\r\n");

    session->on_exception((1 << 16) | 7);
    EXPECT_EQ(session->exitCode(), 0x020007u);
    session->on_exception(2 << 16);
    session->on_manager_event(0);
    EXPECT_EQ(session->exitCode(), 0x020007u);
    EXPECT_EQ(manager.collected.size(), 1u);
}

TEST(RtspSvrSession, ManagerNoticesEndTheSession)
{
    struct Case {
        int notice;
        bool ends;
        uint32_t code;
    };
    for (const Case& c : {Case{0, true, 0x960000}, Case{2, true, 0x9a0000}, Case{1, false, 0}, Case{9, false, 0}}) {
        CRecordingManager manager;
        CTestRtspSession session(&manager);
        session.on_manager_event(c.notice);
        EXPECT_EQ(session.hasExited(), c.ends) << c.notice;
        if (c.ends) {
            EXPECT_EQ(session.exitCode(), c.code) << c.notice;
            // Notice 0 (service stop) must have handed the session back before returning.
            EXPECT_EQ(manager.collected.size(), 1u) << c.notice;
        }
    }
}

TEST(RtspSvrSession, RefusedFirstRequestIsAnsweredBeforeTheEnd)
{
    Connection connection;
    ASSERT_TRUE(connection.open());
    CRecordingManager manager;
    auto session = std::make_unique<CTestRtspSession>(&manager);
    const std::string preRead = "PLAY rtsp://127.0.0.1/x RTSP/1.0\r\nCSeq: 5\r\nSession: 9\r\n\r\n";
    session->init(connection.server, preRead.data(), static_cast<int>(preRead.size()), nullptr);
    const std::string text = connection.readUntil("\r\n\r\n");
    EXPECT_NE(text.find("RTSP/1.0 455"), std::string::npos) << text;
    EXPECT_NE(text.find("CSeq: 5\r\n"), std::string::npos) << text;
    EXPECT_EQ(session->exitCode(), 0x330000u);
}

// A session keeps the configured report settings it reads, and of the
// manager's option record the origin (a trusted connection logs in with no
// credentials) and the socket that comes with it.
TEST(RtspSvrSession, KeepsTheConfiguredEventSettingsAndTheOriginOfItsOption)
{
    CScopedSessionConfig config;
    config.change([](RtspSvrSessionConfig& c) {
        c.rtspAuthType = Corsa::authTypeDigest;
        c.sessionEvent = SessionEventConfig{{0x13, 7, 8, 900, 4000, 150}, {}, {}};
    });
    struct Case {
        int32_t origin;
        const char* status;
    };
    for (const Case& c : {Case{Corsa::SessionOrigin::notGiven, "RTSP/1.0 401"}, Case{Corsa::SessionOrigin::trusted, "RTSP/1.0 200"}}) {
        SCOPED_TRACE(c.origin);
        Connection connection;
        ASSERT_TRUE(connection.open());
        CRecordingManager manager;
        auto session = std::make_unique<CTestRtspSession>(&manager);
        const SessionEventSettings& events = session->m_sessionEvent;
        EXPECT_EQ(events.eventMask, 0x13u);
        EXPECT_EQ(events.lostFrameReportSeconds, 7u);
        EXPECT_EQ(events.delayReportSeconds, 8u);
        EXPECT_EQ(events.videoDelayThresholdMs, 900u);
        EXPECT_EQ(events.resumeTimeoutThresholdMs, 4000u);
        EXPECT_EQ(events.audioDelayThresholdMs, 150u);

        Corsa::AddSessionOption option;
        option.originKind = c.origin;
        option.socket = std::make_shared<Tessel::CSock>();
        const std::string preRead = "OPTIONS rtsp://127.0.0.1/cam RTSP/1.0\r\nCSeq: 1\r\n\r\n";
        ASSERT_EQ(session->init(connection.server, preRead.data(), static_cast<int>(preRead.size()), &option), 0);
        EXPECT_EQ(session->m_sessionSocket, option.socket);
        const std::string reply = connection.readUntil("CSeq: 1\r\n");
        EXPECT_EQ(reply.rfind(c.status, 0), 0u) << reply;
        // A trusted connection is checked by nothing, so it holds no login module.
        EXPECT_EQ(session->m_authModule != nullptr, c.origin != Corsa::SessionOrigin::trusted);
        session->on_exception(1 << 16);
        EXPECT_TRUE(session->hasExited());
    }
}

TEST(RtspSvrSession, SilentClientIsDroppedAfterTheKeepAliveTime)
{
    CScopedSessionConfig config;
    config.change([](RtspSvrSessionConfig& c) { c.keepAliveSeconds = 1; });
    Connection connection;
    ASSERT_TRUE(connection.open());
    CRecordingManager manager;
    auto session = std::make_unique<CTestRtspSession>(&manager);
    const std::string preRead = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    ASSERT_EQ(session->init(connection.server, preRead.data(), static_cast<int>(preRead.size()), nullptr), 0);
    connection.readUntil("CSeq: 1\r\n");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitCollected(manager, std::chrono::seconds(15)));
    EXPECT_EQ(session->exitCode(), 0x60000u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

TEST(RtspSvrSession, TeardownEndsTheSessionAtOnce)
{
    CScopedSessionConfig config;
    config.change([](RtspSvrSessionConfig& c) { c.rtspAuthType = 0; });
    Connection connection;
    ASSERT_TRUE(connection.open());
    CRecordingManager manager;
    auto session = std::make_unique<CTestRtspSession>(&manager);
    const std::string preRead = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    ASSERT_EQ(session->init(connection.server, preRead.data(), static_cast<int>(preRead.size()), nullptr), 0);
    connection.readUntil("CSeq: 1\r\n");
    // A session this connection never made is not found, and nothing ends.
    const std::string foreign = "TEARDOWN rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: 2\r\nSession: 1\r\n\r\n";
    ASSERT_EQ(connection.client.Send_n(foreign.data(), foreign.size(), 5000000), static_cast<int>(foreign.size()));
    std::string text = connection.readUntil("CSeq: 2\r\n");
    EXPECT_NE(text.find("RTSP/1.0 454 Session Not Found"), std::string::npos) << text;
    const std::string teardown = "TEARDOWN rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: 3\r\n\r\n";
    ASSERT_EQ(connection.client.Send_n(teardown.data(), teardown.size(), 5000000), static_cast<int>(teardown.size()));
    text = connection.readUntil("CSeq: 3\r\n");
    EXPECT_NE(text.find("RTSP/1.0 200 OK"), std::string::npos) << text;
    ASSERT_TRUE(waitCollected(manager, std::chrono::seconds(5)));
    EXPECT_EQ(session->exitCode() >> 16, 0x1u);
}
