// A live stream on the RTSP connection goes through the host's sender when
// the host offers one: the sender is made once, attached to the client's
// connection, carries the replies while the stream plays and is released
// with the session. While the stream plays, its media and the replies take
// that one way in order: a slow client reads whole packets and whole
// replies. Without the host's factory the session sends as it always did,
// through its own channel.
#include "FakeSvrSession.h"
#include "HostSender.h"
#include "support/InterleavedStream.h"
#include "support/LoopbackPair.h"
#include "support/MissingPeer.h"

#include "Fundus/Thread.h"
#include "Rtsp/RtspDefs.h"
#include "Rtsp/RtspUrlParser.h"
#include "Rtsp/Server/RtspSvrSession.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>

using namespace RtspServerTest;

namespace {

class CSenderTestSession : public CRtspSvrSession {
public:
    using CRtspSvrSession::CRtspSvrSession;
    using CRtspSvrSession::m_mediaSession;
    using CRtspSvrSession::m_playing;
    using CRtspSvrSession::m_sendStrategy;
    using CRtspSvrSession::m_streamSender;
    using CRtspSvrSession::m_urlInfo;
    using CRtspSvrSession::on_exception;
};


const std::string firstRequest = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n";

// A started session of the given transport kind and URL type, its sending
// path set up as PLAY sets it up.
void startStream(CSenderTestSession& session, Connection& connection, int kind, int urlType)
{
    ASSERT_EQ(session.init(connection.server, firstRequest.data(), static_cast<int>(firstRequest.size()), nullptr),
              0);
    ASSERT_TRUE(connection.readUntil("CSeq: 1\r\n"));
    session.m_sendStrategy.transType = kind;
    session.m_urlInfo.urlType = urlType;
}

} // namespace

TEST(RtspSvrSessionHostSender, LiveStreamRepliesGoThroughTheHostsSender)
{
    CScopedSessionConfig config;
    config.change([](RtspSvrSessionConfig& c) { c.rtspAuthType = 0; });
    CHostSenderFactory factory;
    Connection connection;
    ASSERT_TRUE(connection.open());
    CRecordingManager manager;
    auto session = std::make_unique<CSenderTestSession>(&manager);
    startStream(*session, connection, rtspTransportInterleaved, CRtspUrlParser::urlLive);

    ASSERT_EQ(session->handle_transportStrategy(), 0);
    EXPECT_EQ(factory.created.load(), 1);
    EXPECT_NE(session->m_streamSender.load(), nullptr);
    EXPECT_EQ(session->m_sendStrategy.state, SendStrategyState::stateDone);
    // Set up once: a second start makes no second sender.
    ASSERT_EQ(session->handle_transportStrategy(), 0);
    EXPECT_EQ(factory.created.load(), 1);

    // Playing: the server's own request and the answer to the client's
    // leave through the sender, on the client's connection.
    session->m_playing = true;
    const std::string notice = "GET_PARAMETER rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: 41\r\n\r\n";
    EXPECT_EQ(session->send_cmd(notice.c_str()), 0);
    ASSERT_TRUE(connection.readUntil("CSeq: 41\r\n"));
    ASSERT_TRUE(connection.send("OPTIONS * RTSP/1.0\r\nCSeq: 2\r\n\r\n"));
    ASSERT_TRUE(connection.readUntil("CSeq: 2\r\n")) << connection.received;
    const std::string direct = connection.watched->direct();
    EXPECT_NE(direct.find(notice), std::string::npos) << direct;
    EXPECT_NE(direct.find("CSeq: 2\r\n"), std::string::npos) << direct;

    session->on_exception(1 << 16);
    EXPECT_TRUE(session->hasExited());
    EXPECT_EQ(factory.closed.load(), 0);
    session.reset();
    EXPECT_EQ(factory.closed.load(), 1); // released with the session
}

TEST(RtspSvrSessionHostSender, OtherStreamsAndHostsWithoutTheFactorySendAsBefore)
{
    CScopedSessionConfig config;
    config.change([](RtspSvrSessionConfig& c) { c.rtspAuthType = 0; });
    struct Case {
        const char* name;
        bool factory;
        int kind;
        int urlType;
    };
    const Case cases[] = {
        {"no factory, live", false, rtspTransportInterleaved, CRtspUrlParser::urlLive},
        {"factory, playback", true, rtspTransportInterleaved, CRtspUrlParser::urlVod},
        // Only the RTSP connection takes the host's sender.
        {"factory, live over UDP", true, rtspTransportUdp, CRtspUrlParser::urlLive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CHostSenderFactory> factory;
        if (c.factory)
            factory = std::make_unique<CHostSenderFactory>();
        Connection connection;
        ASSERT_TRUE(connection.open());
        CRecordingManager manager;
        auto session = std::make_unique<CSenderTestSession>(&manager);
        startStream(*session, connection, c.kind, c.urlType);
        session->handle_transportStrategy();
        EXPECT_EQ(session->m_streamSender.load(), nullptr);
        EXPECT_NE(session->m_sendStrategy.state, SendStrategyState::stateHostSender);
        if (factory) {
            EXPECT_EQ(factory->created.load(), 0);
        }

        session->m_playing = true;
        ASSERT_TRUE(connection.send("OPTIONS * RTSP/1.0\r\nCSeq: 2\r\n\r\n"));
        ASSERT_TRUE(connection.readUntil("CSeq: 2\r\n")) << connection.received;
        EXPECT_EQ(connection.watched->direct().find("CSeq: 2\r\n"), std::string::npos);
        session->on_exception(1 << 16);
    }
}

TEST(RtspSvrSessionHostSender, MediaAndRepliesWhileTheStreamPlaysReachASlowClientWhole)
{
    CClipStream clip;
    if (!clip.load()) {
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    }
    CScopedSessionConfig config;
    config.change([](RtspSvrSessionConfig& c) { c.rtspAuthType = 0; });
    CHostSenderFactory factory;
    Connection connection;
    ASSERT_TRUE(connection.open());
    connection.slowDown();
    CRecordingManager manager;
    auto session = std::make_unique<CSenderTestSession>(&manager);
    startStream(*session, connection, rtspTransportInterleaved, CRtspUrlParser::urlLive);
    Corsa::CMediaSession* media = clip.create();
    ASSERT_NE(media, nullptr);
    session->m_mediaSession = media; // the session's from here on
    ASSERT_EQ(session->handle_transportStrategy(), 0);
    ASSERT_EQ(factory.created.load(), 1);
    session->m_playing = true;
    ASSERT_EQ(media->startStreaming(Corsa::MediaFrameProc()), 0);

    // The client asks while the media flow, reading a little at a time.
    constexpr int requests = 10;
    int asked = 0;
    TestSupport::InterleavedCut cut;
    bool broken = false;
    bool done = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        if (asked < requests && (clip.delivered() >= 20 * (asked + 1) || clip.finished())) {
            ++asked;
            ASSERT_TRUE(connection.send("OPTIONS * RTSP/1.0\r\nCSeq: " + std::to_string(asked + 1) + "\r\n\r\n"));
        }
        if (!connection.readSome()) {
            break;
        }
        if (!TestSupport::cutInterleaved(connection.received, cut, false)) {
            broken = true;
            break;
        }
        if (clip.finished() && asked == requests && cut.messages.size() == requests + 1 &&
            connection.watched->directSize() == connection.received.size()) {
            done = true;
            break;
        }
    }
    ASSERT_FALSE(broken) << cut.why;
    ASSERT_TRUE(done) << asked << " asked, " << cut.messages.size() << " replies, " << cut.packets << " packets, "
                      << connection.watched->directSize() << " bytes written, " << connection.received.size() << " read";

    // Whole packets and whole replies, each reply once and in order; every
    // byte was the sender's to write, each write whole by itself.
    TestSupport::InterleavedCut whole;
    ASSERT_TRUE(TestSupport::cutInterleaved(connection.received, whole, true)) << whole.why;
    ASSERT_EQ(whole.messages.size(), static_cast<size_t>(requests + 1));
    for (int i = 0; i <= requests; ++i) {
        EXPECT_EQ(statusLine(whole.messages[i]), "RTSP/1.0 200 OK");
        EXPECT_NE(whole.messages[i].find("CSeq: " + std::to_string(i + 1) + "\r\n"), std::string::npos);
    }
    EXPECT_GT(whole.packets, 500u);
    EXPECT_TRUE(connection.watched->direct() == connection.received)
        << connection.watched->directSize() << " bytes written, " << connection.received.size() << " read";
    for (const std::string& write : connection.watched->writes()) {
        TestSupport::InterleavedCut one;
        EXPECT_TRUE(TestSupport::cutInterleaved(write, one, true)) << one.why;
    }

    session->on_exception(1 << 16);
    session.reset();
    EXPECT_EQ(factory.closed.load(), 1);
}
