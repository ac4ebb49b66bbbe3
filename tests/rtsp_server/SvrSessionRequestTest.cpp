// The request road of a server session, driven with whole messages as the
// connection cuts them.
#include "FakeSvrSession.h"

#include "Rtsp/SessionAliveTimer.h"
#include "Rtsp/Server/RtspSvrSharedConfig.h"
#include "Rtsp/Server/SvrSessionRequestHooks.h"
#include "Tessel/SockDgram.h"
#include "support/ServedHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

using namespace RtspServerTest;

namespace {

const char* const optionsStar = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n";

} // namespace

TEST(SvrSessionRequest, OptionsStarIsAnsweredBeforeAnyAuthentication)
{
    CScopedSessionConfig config;
    config.change([](RtspSvrSessionConfig& c) { c.rtspAuthType = 5; }); // nothing configured: all else refused
    CFakeSvrSession session;
    EXPECT_EQ(session.feed(optionsStar), 0);
    ASSERT_TRUE(session.waitForReplies(1));
    const std::string reply = session.sent().front();
    EXPECT_EQ(statusLine(reply), "RTSP/1.0 200 OK");
    EXPECT_NE(reply.find("CSeq: 1\r\n"), std::string::npos) << reply;
    uint32_t code = 0;
    EXPECT_FALSE(session.exited(code));
}

TEST(SvrSessionRequest, PlayAsFirstRequestIs455AndEndsTheSession)
{
    CFakeSvrSession session;
    session.m_sessionEvent.eventMask = 0x2; // keep the reason texts
    session.feed("PLAY rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: 7\r\nSession: 1\r\n\r\n");
    ASSERT_TRUE(session.waitForReplies(1));
    const std::string reply = session.sent().front();
    EXPECT_EQ(statusLine(reply), "RTSP/1.0 455 Method Not Valid in This State") << reply;
    EXPECT_NE(reply.find("CSeq: 7\r\n"), std::string::npos) << reply;
    uint32_t code = 0;
    ASSERT_TRUE(session.exited(code));
    EXPECT_EQ(code, 0x330000u);
    EXPECT_NE(session.errorText().find("[reqcode is 455]"), std::string::npos) << session.errorText();
}

TEST(SvrSessionRequest, ReasonTextsOnlyWhenSubscribedAndBounded)
{
    CFakeSvrSession quiet;
    quiet.m_sessionEvent.eventMask = 0x1;
    quiet.appendErrorText("[not kept]");
    EXPECT_TRUE(quiet.errorText().empty());

    CFakeSvrSession session;
    session.m_sessionEvent.eventMask = 0x4;
    const std::string piece(100, 'x');
    for (int i = 0; i < 100; ++i) {
        session.appendErrorText(piece.c_str());
    }
    // Cleared whenever it has grown past 2048 characters: never unbounded.
    EXPECT_LE(session.errorText().size(), 2048u + piece.size());
}

TEST(SvrSessionRequest, RepliesFromTheClientAndBrokenTextAreHandledQuietly)
{
    CFakeSvrSession session;
    EXPECT_EQ(session.feed("RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\n"), 0);
    EXPECT_TRUE(session.sent().empty());

    CFakeSvrSession broken;
    EXPECT_EQ(broken.feed("\x01\x02garbage\r\n\r\n"), -1);
    EXPECT_TRUE(broken.sent().empty());
}

TEST(SvrSessionRequest, ConnectionLimitRefusesTheSessionOverIt)
{
    CScopedSessionConfig config;
    const unsigned before = CSvrSessionBase::sessionCount();
    config.change([&](RtspSvrSessionConfig& c) { c.maxConns = static_cast<int32_t>(before + 1); });
    {
        CFakeSvrSession first;
        EXPECT_EQ(first.feed(optionsStar), 0);
        ASSERT_TRUE(first.waitForReplies(1));
        EXPECT_EQ(statusLine(first.sent().front()), "RTSP/1.0 200 OK");

        CFakeSvrSession second;
        EXPECT_EQ(second.feed("OPTIONS * RTSP/1.0\r\nCSeq: 4\r\n\r\n"), -1);
        ASSERT_TRUE(second.waitForReplies(1));
        const std::string reply = second.sent().front();
        EXPECT_EQ(statusLine(reply), "RTSP/1.0 503 Service Unavailable") << reply;
        EXPECT_NE(reply.find("CSeq: 4\r\n"), std::string::npos) << reply;
        EXPECT_EQ(CSvrSessionBase::sessionCount(), before + 2);

        // The first keeps working.
        EXPECT_EQ(first.feed("OPTIONS * RTSP/1.0\r\nCSeq: 2\r\n\r\n"), 0);
        ASSERT_TRUE(first.waitForReplies(2));
        EXPECT_EQ(statusLine(first.sent()[1]), "RTSP/1.0 200 OK");
    }
    EXPECT_EQ(CSvrSessionBase::sessionCount(), before);
    // A session destroyed before its first message was never counted.
    { CFakeSvrSession unused; }
    EXPECT_EQ(CSvrSessionBase::sessionCount(), before);
}

TEST(SvrSessionRequest, KeepAlivePeriodFollowsTheSetting)
{
    struct Case {
        int setting;
        int seconds;
        uint32_t period;
    };
    for (const Case& c : {Case{0, 60, 40}, Case{1, 1, 1}, Case{30, 30, 20}}) {
        CScopedSessionConfig config;
        config.change([&](RtspSvrSessionConfig& s) { s.keepAliveSeconds = c.setting; });
        CFakeSvrSession session;
        session.feed(optionsStar);
        ASSERT_NE(session.m_aliveTimer, nullptr);
        EXPECT_EQ(session.m_keepAliveSeconds, c.seconds) << c.setting;
        EXPECT_EQ(session.m_aliveTimer->getPeriod(), c.period) << c.setting;
    }
}

TEST(SvrSessionRequest, CredentialsNeverReachTheLog)
{
    CScopedSessionConfig config;
    config.change([](RtspSvrSessionConfig& c) { c.rtspAuthType = 0; });
    CFakeSvrSession session;
    testing::internal::CaptureStderr();
    session.feed("OPTIONS rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: 1\r\n"
                 "Authorization: Basic c2VjcmV0OnNlY3JldA==\r\n\r\n");
    session.waitForReplies(1, std::chrono::seconds(2));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("c2VjcmV0OnNlY3JldA=="), std::string::npos) << log;
}

TEST(SvrSessionState, StateRecordNamesTheMethodAndRefusesOthers)
{
    CFakeSvrSession session;
    RtspSessionStatus status{};
    EXPECT_EQ(session.get_rtspsession_state(rtspAnnounce, 2, &status), -1);
    EXPECT_EQ(session.get_rtspsession_state(rtspRecord, 2, &status), -1);
    EXPECT_EQ(session.get_rtspsession_state(12, 2, &status), -1);

    RtspSessionStatus ok{};
    session.setPeerAddress(Tessel::CSockAddrStorage("::ffff:192.0.2.7", 5540));
    ASSERT_EQ(session.get_rtspsession_state(rtspOptions, 2, &ok), 0);
    EXPECT_STREQ(ok.method, "OPTION");
    EXPECT_EQ(ok.state, 2u);
    EXPECT_STREQ(ok.clientIp, "192.0.2.7");
    EXPECT_EQ(ok.port, 5540);
    EXPECT_EQ(std::to_string(ok.sessionId), session.sessionIdText());

    session.m_isTalk = true;
    RtspSessionStatus talk{};
    ASSERT_EQ(session.get_rtspsession_state(rtspTeardown, 0, &talk), 0);
    EXPECT_STREQ(talk.urlType, "talk");
    EXPECT_STREQ(talk.method, "TEARDOWN");
}

// The manager's threads (the session dump) take a session's state record
// from the moment it is listed, at its connection, while the session's own
// thread reads its first DESCRIBE into the URL the record copies: every
// record holds no URL yet or the whole one.
TEST(SvrSessionState, UrlReadWhileTheFirstDescribeWritesIt)
{
    CScopedSessionConfig config;
    config.change([](RtspSvrSessionConfig& c) { c.rtspAuthType = 0; });
    const std::string url = "rtsp://127.0.0.1/cam/realmonitor?channel=1&subtype=0&tag=" + std::string(160, 'b');
    int seen = 0;
    for (int round = 0; round < 200; ++round) {
        CFakeSvrSession session;
        std::atomic<bool> started{false};
        std::atomic<bool> done{false};
        std::string bad;
        std::thread reader([&] {
            while (!done.load()) {
                RtspSessionStatus status{};
                session.get_rtspsession_state(rtspDescribe, 2, &status);
                const std::string got(status.url, strnlen(status.url, sizeof status.url));
                if (got == url) {
                    ++seen;
                } else if (!got.empty() && bad.empty()) {
                    bad = got;
                }
                started = true;
            }
        });
        while (!started.load()) {
            std::this_thread::yield();
        }
        session.feed("DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 1\r\n\r\n");
        done = true;
        reader.join();
        ASSERT_TRUE(bad.empty()) << bad;
    }
    // The DESCRIBE did write the URL the reads looked for.
    EXPECT_GT(seen, 0);
}

TEST(SvrSessionEnd, LocalPortPairsAreEvenAndOddInsideTheRange)
{
    CFakeSvrSession session;
    for (int i = 0; i < 5; ++i) {
        Memory::TSharedPtr<Tessel::CSockDgram> rtp;
        Memory::TSharedPtr<Tessel::CSockDgram> rtcp;
        int rtpPort = -1;
        int rtcpPort = -1;
        ASSERT_EQ(session.guess_local_port(rtp, rtpPort, rtcp, rtcpPort), 0);
        ASSERT_TRUE(rtp && rtcp);
        EXPECT_EQ(rtpPort % 2, 0);
        EXPECT_EQ(rtcpPort, rtpPort + 1);
        EXPECT_GE(rtpPort, 20000);
        EXPECT_LE(rtcpPort, 40000); // the settings record's range
        EXPECT_GT(rtp->GetHandle(), 0);
        EXPECT_GT(rtcp->GetHandle(), 0);
    }
}

// The pairs come from the RTP port range of the "RTSP" table (the settings
// record), not from a range of their own; a range without a pair gives none.
TEST(SvrSessionEnd, LocalPortPairsComeFromTheConfiguredRange)
{
    // An even port p with p + 1 free: the one pair of the ranges below.
    int p = -1;
    for (int i = 0; i < 64 && (p < 0 || p % 2 != 0); ++i)
        p = TestSupport::freeUdpPortPair();
    ASSERT_TRUE(p > 1 && p % 2 == 0) << p;
    struct Case {
        int first;
        int last;
        bool pair; // p, p + 1
    };
    const Case cases[] = {{p, p + 1, true}, {p - 1, p + 1, true}, {p, p, false}, {p - 1, p, false}};
    const RtspSvrSessionConfig saved = sharedSessionConfig();
    CFakeSvrSession session;
    for (const Case& c : cases) {
        RtspSvrSessionConfig config = saved;
        config.rtpStartPort = c.first;
        config.rtpEndPort = c.last;
        replaceSharedSessionConfig(config);
        Memory::TSharedPtr<Tessel::CSockDgram> rtp;
        Memory::TSharedPtr<Tessel::CSockDgram> rtcp;
        int rtpPort = -1;
        int rtcpPort = -1;
        const int result = session.guess_local_port(rtp, rtpPort, rtcp, rtcpPort);
        if (!c.pair) {
            EXPECT_EQ(result, -1) << c.first << "-" << c.last;
            continue;
        }
        ASSERT_EQ(result, 0) << c.first << "-" << c.last;
        EXPECT_EQ(rtpPort, p) << c.first << "-" << c.last;
        EXPECT_EQ(rtcpPort, p + 1);
        // Its one pair held: no other, and none outside the range either.
        Memory::TSharedPtr<Tessel::CSockDgram> otherRtp;
        Memory::TSharedPtr<Tessel::CSockDgram> otherRtcp;
        EXPECT_EQ(session.guess_local_port(otherRtp, rtpPort, otherRtcp, rtcpPort), -1);
    }
    replaceSharedSessionConfig(saved);
}

TEST(SvrSessionEnd, MulticastAddressCheck)
{
    CFakeSvrSession session;
    struct Case {
        const char* address;
        bool valid;
    };
    for (const Case& c : {Case{"239.255.255.255", true}, Case{"224.0.0.1", true}, Case{"240.0.0.1", false},
                          Case{"223.255.255.255", false}, Case{"ff02::1", true}, Case{"fe80::1", false},
                          Case{"not-an-address", false}, Case{"", false}}) {
        EXPECT_EQ(session.isValidMulticastAddress(c.address), c.valid) << c.address;
    }
    EXPECT_FALSE(session.isValidMulticastAddress(nullptr));
}

namespace {

int refusingPreHook(const RtspMsgPreInput& in, RtspMsgPreOutput& out)
{
    // Leaves the text alone (empty buffer) but refuses the request.
    (void)in;
    out.status = 455;
    return 0;
}

int replacingMessageHook(const RtspMsgInput& in, RtspMsgOutput& out)
{
    if (in.reply != nullptr && std::strstr(in.reply, "200 OK") != nullptr) {
        std::snprintf(out.buffer, static_cast<size_t>(out.capacity), "RTSP/1.0 200 OK\r\nCSeq: 1\r\nX-Host: yes\r\n\r\n");
    }
    return 0;
}

template <class F>
SettingProc asSetting(const F& function)
{
    SettingProc proc;
    static_assert(sizeof(proc) == sizeof(function));
    std::memcpy(static_cast<void*>(&proc), &function, sizeof(proc));
    return proc;
}

} // namespace

TEST(SvrSessionRequest, HostHooksMayRefuseARequestOrReplaceTheReply)
{
    {
        CScopedSessionConfig config;
        config.change([](RtspSvrSessionConfig& c) { c.rtspMsgPreProc = asSetting(RtspMsgPreProc(&refusingPreHook)); });
        CFakeSvrSession session;
        session.feed(optionsStar);
        ASSERT_TRUE(session.waitForReplies(1));
        EXPECT_EQ(statusLine(session.sent().front()), "RTSP/1.0 455 Method Not Valid in This State");
        uint32_t code = 0;
        EXPECT_TRUE(session.exited(code));
        EXPECT_EQ(code, 0x330000u);
    }
    {
        CScopedSessionConfig config;
        config.change([](RtspSvrSessionConfig& c) { c.rtspMsgProc = asSetting(RtspMsgProc(&replacingMessageHook)); });
        CFakeSvrSession session;
        session.feed(optionsStar);
        ASSERT_TRUE(session.waitForReplies(1));
        EXPECT_NE(session.sent().front().find("X-Host: yes"), std::string::npos) << session.sent().front();
    }
}
