// A playing session keeps only what playing needs: once the PLAY reply is
// out the start-up records go, while the statistics, a track TEARDOWN and
// the session's end work as before.
#include "HandlerFixture.h"

#include <memory>

namespace HandlerTest {
namespace {

const std::string url = "rtsp://127.0.0.1:554/cam/realmonitor?channel=1&subtype=0";

// DESCRIBE, SETUP of both tracks and PLAY, every reply 200.
void playBothTracks(CTestSession& session)
{
    session.request(requestText("DESCRIBE", url, 2, "User-Agent: probe/1.0\r\nAccept: application/sdp\r\n"));
    ASSERT_TRUE(session.waitReplies(1));
    for (int track : {0, 1}) {
        session.request(requestText("SETUP", url + "/trackID=" + std::to_string(track), 3 + track,
                                    "Transport: RTP/AVP/TCP;unicast;interleaved=" + std::to_string(2 * track) +
                                        "-" + std::to_string(2 * track + 1) + "\r\n"));
        ASSERT_TRUE(session.waitReplies(2 + track)) << "SETUP of track " << track;
    }
    const std::string sessionId = session.m_rtspInfo->session;
    session.request(requestText("PLAY", url, 5, "Session: " + sessionId + "\r\nRange: npt=0.000-\r\n"));
    ASSERT_TRUE(session.waitReplies(4));
    for (size_t i = 0; i < 4; ++i)
        ASSERT_EQ(session.reply(i).rfind("RTSP/1.0 200 OK\r\n", 0), 0u) << session.reply(i);
    ASSERT_TRUE(session.m_playing);
}

TEST(StartupRelease, PlayingSessionDropsStartupRecordsAndKeepsWhatLaterRequestsNeed)
{
    HandlerSettings settings;
    auto session = std::make_unique<CTestSession>();
    ASSERT_NO_FATAL_FAILURE(playBothTracks(*session));
    const std::string sessionId = session->m_rtspInfo->session;

    const RtspInfo& info = *session->m_rtspInfo;
    EXPECT_TRUE(info.describe.reqFields.empty());
    EXPECT_TRUE(info.describe.sdp.body.empty());
    EXPECT_TRUE(info.setupReplies.empty());
    EXPECT_TRUE(info.play.reqFields.empty());
    EXPECT_TRUE(info.play.rtpInfo.empty());
    EXPECT_EQ(info.setupList.size(), 2u);
    EXPECT_EQ(info.session, sessionId);

    // The statistics still name the player and the stream.
    RtspSessionStatus status{};
    ASSERT_EQ(session->get_rtspsession_state(rtspPlay, SessionStatusState::started, &status), 0);
    EXPECT_NE(std::string(status.userAgent).find("probe/1.0"), std::string::npos) << status.userAgent;
    EXPECT_EQ(std::string(status.url), info.url);

    // A keep-alive is answered; one track's TEARDOWN leaves the other
    // playing, the last one ends the session.
    session->request(requestText("GET_PARAMETER", url, 6, "Session: " + sessionId + "\r\n"));
    ASSERT_TRUE(session->waitReplies(5));
    EXPECT_EQ(session->reply(4).rfind("RTSP/1.0 200 OK\r\nCSeq: 6\r\n", 0), 0u) << session->reply(4);
    session->request(requestText("TEARDOWN", url + "/trackID=0", 7, "Session: " + sessionId + "\r\n"));
    ASSERT_TRUE(session->waitReplies(6));
    EXPECT_EQ(session->reply(5).rfind("RTSP/1.0 200 OK\r\nCSeq: 7\r\n", 0), 0u) << session->reply(5);
    EXPECT_FALSE(session->exited());
    session->request(requestText("TEARDOWN", url + "/trackID=1", 8, "Session: " + sessionId + "\r\n"));
    ASSERT_TRUE(session->waitExit());
    EXPECT_EQ(session->exitCode(), 0x10000u);
}

TEST(StartupRelease, ViewersOfOneStreamKeepOneSdpTextAndATrackTeardownParsesItAgain)
{
    HandlerSettings settings;
    auto first = std::make_unique<CTestSession>();
    auto second = std::make_unique<CTestSession>();
    ASSERT_NO_FATAL_FAILURE(playBothTracks(*first));
    ASSERT_NO_FATAL_FAILURE(playBothTracks(*second));
    EXPECT_EQ(first->m_sdpParser, nullptr);
    ASSERT_TRUE(first->m_parkedSdp);
    EXPECT_EQ(first->m_parkedSdp, second->m_parkedSdp);
    EXPECT_NE(first->m_parkedSdp->find("m=video"), std::string::npos) << *first->m_parkedSdp;

    // The TEARDOWN finds its track in the SDP parsed again from the text;
    // the other viewer's stays parked.
    const std::string parked = *first->m_parkedSdp;
    first->request(requestText("TEARDOWN", url + "/trackID=1", 6, "Session: " + first->m_rtspInfo->session + "\r\n"));
    ASSERT_TRUE(first->waitReplies(5));
    EXPECT_EQ(first->reply(4).rfind("RTSP/1.0 200 OK\r\nCSeq: 6\r\n", 0), 0u) << first->reply(4);
    EXPECT_FALSE(first->exited());
    EXPECT_EQ(first->m_rtspInfo->setupList.size(), 1u);
    ASSERT_NE(first->m_sdpParser, nullptr);
    EXPECT_EQ(first->m_sdpParser->getStream(), parked);
    EXPECT_EQ(second->m_sdpParser, nullptr);
}

TEST(StartupRelease, SourceSdpChangeIsJudgedAgainstTheParkedText)
{
    HandlerSettings settings;
    auto session = std::make_unique<CTestSession>();
    ASSERT_NO_FATAL_FAILURE(playBothTracks(*session));
    ASSERT_TRUE(session->m_parkedSdp);

    // The source announces what the viewer already has: it plays on.
    Corsa::TransformatParameterEx same;
    same.text = *session->m_parkedSdp;
    same.b = 7;
    EXPECT_EQ(session->onSdpEvent(Corsa::streamEventInitSdpChange, &same), 0);
    EXPECT_FALSE(session->exited());

    // A description the viewer does not have ends the session.
    Corsa::TransformatParameterEx changed;
    changed.text = "v=0\r\ns=changed\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\n";
    changed.b = 8;
    session->onSdpEvent(Corsa::streamEventInitSdpChange, &changed);
    ASSERT_TRUE(session->waitExit());
    EXPECT_EQ(session->exitCode(), SessionExit::sdpChanged);
}

} // namespace
} // namespace HandlerTest
