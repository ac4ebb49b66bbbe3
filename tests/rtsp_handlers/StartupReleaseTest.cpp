// A playing session keeps only what playing needs: once the PLAY reply is
// out the start-up records go, while the statistics, a track TEARDOWN and
// the session's end work as before.
#include "HandlerFixture.h"

#include "Flumen/ISessionState.h"

#include <memory>
#include <thread>
#include <vector>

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
    ASSERT_TRUE(session.waitStartupReleased());
    ASSERT_TRUE(session.m_playing);
}

TEST(StartupRelease, PlayingSessionDropsStartupRecordsAndKeepsWhatLaterRequestsNeed)
{
    HandlerSettings settings;
    auto session = std::make_unique<CTestSession>();
    ASSERT_NO_FATAL_FAILURE(playBothTracks(*session));
    const std::string sessionId = session->m_rtspInfo->session;

    const RtspInfo& info = *session->m_rtspInfo;
    // The records of OPTIONS, DESCRIBE, ANNOUNCE and RECORD went whole.
    EXPECT_FALSE(info.options.held());
    EXPECT_FALSE(info.describe.held());
    EXPECT_FALSE(info.announce.held());
    EXPECT_FALSE(info.record.held());
    // Only a reply other than 200 with a body of its own makes that record.
    EXPECT_FALSE(info.replyBody.held());
    EXPECT_TRUE(info.describe->reqFields.empty());
    EXPECT_TRUE(info.describe->sdp.body.empty());
    EXPECT_TRUE(info.setupReplies.empty());
    // A PLAY at the normal rate leaves nothing a later one reads back.
    EXPECT_FALSE(info.play.held());
    // The SETUP records went; their tracks are kept for a track TEARDOWN.
    EXPECT_TRUE(info.setupList.empty());
    EXPECT_EQ(info.setupTracksReleased, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(info.session, sessionId);
    // Nor the request parser with the PLAY's text (let go on the session's
    // own thread once the reply is out, so waited for).
    EXPECT_TRUE(session->waitParserReleased());
    // Only the tracks the SETUPs named were made.
    EXPECT_EQ(session->m_mediaTracks[0].transType, rtspTransportInterleaved);
    EXPECT_EQ(session->m_mediaTracks[1].transType, rtspTransportInterleaved);
    EXPECT_EQ(session->m_mediaTracks[2].transType, -1);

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
    EXPECT_FALSE(info.options.held() || info.describe.held() || info.announce.held() || info.record.held());
    // So is an OPTIONS keep-alive, its record made again.
    session->request(requestText("OPTIONS", url, 7, "Session: " + sessionId + "\r\n"));
    ASSERT_TRUE(session->waitReplies(6));
    EXPECT_EQ(session->reply(5).rfind("RTSP/1.0 200 OK\r\nCSeq: 7\r\n", 0), 0u) << session->reply(5);
    EXPECT_NE(session->reply(5).find("Public: "), std::string::npos) << session->reply(5);
    // PAUSE and PLAY again: the PLAY's record is made afresh and answered
    // with its own range.
    session->request(requestText("PAUSE", url, 8, "Session: " + sessionId + "\r\n"));
    ASSERT_TRUE(session->waitReplies(7));
    EXPECT_EQ(session->reply(6).rfind("RTSP/1.0 200 OK\r\nCSeq: 8\r\n", 0), 0u) << session->reply(6);
    session->request(requestText("PLAY", url, 9, "Session: " + sessionId + "\r\nRange: npt=0.000-\r\n"));
    ASSERT_TRUE(session->waitReplies(8));
    EXPECT_EQ(session->reply(7).rfind("RTSP/1.0 200 OK\r\nCSeq: 9\r\n", 0), 0u) << session->reply(7);
    EXPECT_NE(session->reply(7).find("Range: npt=0"), std::string::npos) << session->reply(7);
    session->request(requestText("TEARDOWN", url + "/trackID=0", 10, "Session: " + sessionId + "\r\n"));
    ASSERT_TRUE(session->waitReplies(9));
    EXPECT_EQ(session->reply(8).rfind("RTSP/1.0 200 OK\r\nCSeq: 10\r\n", 0), 0u) << session->reply(8);
    EXPECT_FALSE(session->exited());
    session->request(requestText("TEARDOWN", url + "/trackID=1", 11, "Session: " + sessionId + "\r\n"));
    ASSERT_TRUE(session->waitExit());
    EXPECT_EQ(session->exitCode(), 0x10000u);
}

// A viewer's keep-alives come every few seconds for hours: each one's
// request and reply records go once its reply is out, while header edits
// of the parameter replies stay and go out with every later reply.
TEST(StartupRelease, KeepAliveRecordsGoOnceAnsweredAndReplyEditsStay)
{
    HandlerSettings settings;
    auto session = std::make_unique<CTestSession>();
    ASSERT_NO_FATAL_FAILURE(playBothTracks(*session));
    const std::string sessionId = session->m_rtspInfo->session;
    EXPECT_FALSE(session->m_rtspInfo->parameter.held());
    EXPECT_FALSE(session->m_rtspInfo->parameterReply.held());

    const std::string pause = "Require: Live Pause";
    const std::string withBody = "Content-Type: text/parameters\r\nContent-Length: " + std::to_string(pause.size()) +
                                 "\r\n";
    struct KeepAlive {
        const char* method;
        bool body;
        const char* replyHas; // "" for none
    };
    const KeepAlive rounds[] = {
        {"GET_PARAMETER", true, "\r\n\r\nAllow: Pause"},
        {"GET_PARAMETER", false, ""},
        {"SET_PARAMETER", false, ""},
        {"GET_PARAMETER", true, "\r\n\r\nAllow: Pause"},
    };
    size_t replies = 4;
    uint32_t cseq = 6;
    for (const KeepAlive& round : rounds) {
        SCOPED_TRACE(std::string(round.method) + (round.body ? " with body" : ""));
        const std::string extra = "Session: " + sessionId + "\r\n" + (round.body ? withBody : std::string());
        session->request(requestText(round.method, url, cseq, extra) + (round.body ? pause : std::string()));
        // A request after it: its reply shows the keep-alive's release done.
        session->request(requestText("OPTIONS", url, cseq + 1, "Session: " + sessionId + "\r\n"));
        ASSERT_TRUE(session->waitReplies(replies + 2));
        const std::string reply = session->reply(replies);
        EXPECT_EQ(reply.rfind("RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(cseq) + "\r\n", 0), 0u) << reply;
        if (*round.replyHas != '\0')
            EXPECT_NE(reply.find(round.replyHas), std::string::npos) << reply;
        else
            EXPECT_EQ(reply.find("Allow: Pause"), std::string::npos) << reply;
        EXPECT_FALSE(session->m_rtspInfo->parameter.held());
        EXPECT_FALSE(session->m_rtspInfo->parameterReply.held());
        replies += 2;
        cseq += 2;
    }

    // An edit of the parameter replies keeps its record (body emptied).
    session->m_rtspInfo->parameterReply->rspFields.push_back({"X-Edit", "kept", 'l'});
    for (int round = 0; round < 2; ++round) {
        session->request(requestText("GET_PARAMETER", url, cseq, "Session: " + sessionId + "\r\n" + withBody) + pause);
        session->request(requestText("OPTIONS", url, cseq + 1, "Session: " + sessionId + "\r\n"));
        ASSERT_TRUE(session->waitReplies(replies + 2));
        const std::string reply = session->reply(replies);
        EXPECT_NE(reply.find("X-Edit: kept\r\n"), std::string::npos) << reply;
        EXPECT_NE(reply.find("Allow: Pause"), std::string::npos) << reply;
        ASSERT_TRUE(session->m_rtspInfo->parameterReply.held());
        EXPECT_TRUE(session->m_rtspInfo->parameterReply->reply.body.empty());
        EXPECT_FALSE(session->m_rtspInfo->parameter.held());
        replies += 2;
        cseq += 2;
    }
    EXPECT_FALSE(session->exited());
}

// A playing viewer holds no request parser between its requests: each one
// makes it again with the server's Scale setting, and it goes once the
// reply is out.
TEST(StartupRelease, RequestParserIsMadeForEachRequestWhilePlaying)
{
    for (const uint8_t keyFramesOnly : {0, 1}) {
        SCOPED_TRACE(static_cast<int>(keyFramesOnly));
        HandlerSettings settings;
        settings.config.scaleDropFrame = keyFramesOnly;
        settings.publish();
        auto session = std::make_unique<CTestSession>();
        ASSERT_NO_FATAL_FAILURE(playBothTracks(*session));
        EXPECT_TRUE(session->waitParserReleased());
        const std::string sessionId = "Session: " + session->m_rtspInfo->session + "\r\n";

        session->request(requestText("GET_PARAMETER", url, 6, sessionId));
        ASSERT_TRUE(session->waitReplies(5));
        EXPECT_EQ(session->reply(4).rfind("RTSP/1.0 200 OK\r\nCSeq: 6\r\n", 0), 0u) << session->reply(4);
        EXPECT_TRUE(session->waitParserReleased());

        session->request(requestText("PAUSE", url, 7, sessionId));
        ASSERT_TRUE(session->waitReplies(6));
        session->request(requestText("PLAY", url, 8, sessionId + "Scale: 2.0\r\n"));
        ASSERT_TRUE(session->waitReplies(7));
        EXPECT_EQ(session->reply(6).rfind("RTSP/1.0 200 OK\r\nCSeq: 8\r\n", 0), 0u) << session->reply(6);
        EXPECT_NE(session->reply(6).find("Scale: 2"), std::string::npos) << session->reply(6);
        EXPECT_EQ(session->m_rtspInfo->play->scaleHeader, keyFramesOnly != 0);
        EXPECT_TRUE(session->waitParserReleased());
        EXPECT_FALSE(session->exited());
    }
}

// The report's texts of a playing viewer: one that reports nothing holds
// none, one subscribed to the reasons still collects them after PLAY.
TEST(StartupRelease, ReportTextsStayOnlyForASubscribedSession)
{
    for (const uint32_t mask : {0u, static_cast<uint32_t>(reportDisconnect)}) {
        SCOPED_TRACE(mask);
        HandlerSettings settings;
        settings.config.sessionEvent.eventMask = mask;
        settings.publish();
        auto session = std::make_unique<CTestSession>();
        session->setReportStartText("2026-01-01 00:00:00");
        ASSERT_NO_FATAL_FAILURE(playBothTracks(*session));
        EXPECT_EQ(session->m_report.texts.held(), mask != 0);
        EXPECT_EQ(session->reportStartText().empty(), mask == 0);
        session->appendErrorText("[after play]");
        EXPECT_EQ(session->errorText().find("[after play]") != std::string::npos, mask != 0) << session->errorText();
        EXPECT_EQ(session->m_report.texts.held(), mask != 0);
    }
}

// What a source tells a playing viewer through its events: each failure
// notice goes once per text and kind, and a user's error text goes with
// its offline notice only, never with a later one.
TEST(StartupRelease, SourceNoticesOfAPlayingViewer)
{
    HandlerSettings settings;
    auto session = std::make_unique<CTestSession>();
    ASSERT_NO_FATAL_FAILURE(playBothTracks(*session));
    EXPECT_FALSE(session->m_sourceNotices.held());

    struct Failure {
        int event;
        const char* text;
        bool sent;
    };
    const Failure failures[] = {
        {Corsa::streamEventEncryptFailed, "k1", true},  {Corsa::streamEventEncryptFailed, "k1", false},
        {Corsa::streamEventDecryptFailed, "k1", true},  {Corsa::streamEventEncryptFailed, "k2", true},
        {Corsa::streamEventDecryptFailed, "k1", false}, {Corsa::streamEventEncryptFailed, "k1", true},
    };
    size_t sent = session->replyCount();
    for (const Failure& failure : failures) {
        SCOPED_TRACE(std::to_string(failure.event) + " " + failure.text);
        Corsa::TransformatParameterEx param;
        param.text = failure.text;
        EXPECT_EQ(session->onSdpEvent(failure.event, &param), 0);
        if (failure.sent) {
            ASSERT_TRUE(session->waitReplies(++sent));
            const std::string notice = session->reply(sent - 1);
            EXPECT_EQ(notice.rfind("GET_PARAMETER ", 0), 0u) << notice;
            EXPECT_NE(notice.find(std::string("OffLine:streamModifyFailed,") + failure.text), std::string::npos)
                << notice;
        }
        EXPECT_EQ(session->replyCount(), sent);
    }

    session->m_packetType = Corsa::formPrivateInterleaved;
    const struct {
        const char* text;
        const char* has;
        const char* hasNot;
    } errors[] = {
        {"42 disk full", "OffLine:Internal Error\r\nUser-DefDetail:disk full\r\nUser-DefCode:42", ""},
        {"7", "OffLine:Internal Error\r\nUser-DefCode:7", "disk full"},
    };
    for (const auto& error : errors) {
        SCOPED_TRACE(error.text);
        Corsa::TransformatParameterEx param;
        param.type = Corsa::paramUserDefDetailEx;
        param.text = error.text;
        EXPECT_EQ(session->onSdpEvent(Corsa::streamEventInterException, &param), 0);
        ASSERT_TRUE(session->waitReplies(++sent));
        const std::string notice = session->reply(sent - 1);
        EXPECT_NE(notice.find(error.has), std::string::npos) << notice;
        if (*error.hasNot != '\0') {
            EXPECT_EQ(notice.find(error.hasNot), std::string::npos) << notice;
        }
    }
    EXPECT_FALSE(session->exited());
}

// The session-state reporter as the host registers it: counts the
// reporters alive and the start-up reports.
class CCountingReporter : public ISessionState {
public:
    explicit CCountingReporter(std::atomic<int>& alive) : m_alive(alive) { ++m_alive; }
    void destroy() override
    {
        --m_alive;
        delete this;
    }
    Fundus::CVersion getVersion() override { return Fundus::CVersion("CCountingReporter", 1, 0, 0, "", ""); }

private:
    ~CCountingReporter() override = default;
    std::atomic<int>& m_alive;
};

class CCountingReporterFactory : public ISessionState::IFactory {
public:
    const char* getClassID() override { return "Flumen::CSvrSessState"; }
    Component::IUnknown* create() override { return new CCountingReporter(alive); }
    std::atomic<int> alive{0};
};

// A viewer that subscribes to no report and traces nothing lets its
// reporter go once it plays; one that subscribes keeps it to the end.
TEST(StartupRelease, ReporterGoesOnlyWhenNothingWillReadIt)
{
    CCountingReporterFactory factory;
    ASSERT_TRUE(factory.registerFactory(ISessionState::IFactory::iid()));
    for (const uint32_t mask : {0u, static_cast<uint32_t>(reportStreamEnd)}) {
        SCOPED_TRACE(mask);
        HandlerSettings settings;
        settings.config.sessionEvent.eventMask = mask;
        settings.publish();
        auto session = std::make_unique<CTestSession>();
        ASSERT_EQ(factory.alive.load(), 1);
        ASSERT_NO_FATAL_FAILURE(playBothTracks(*session));
        EXPECT_EQ(factory.alive.load(), mask == 0 ? 0 : 1);
        // It still answers a keep-alive and ends on TEARDOWN.
        const std::string sessionId = session->m_rtspInfo->session;
        session->request(requestText("GET_PARAMETER", url, 6, "Session: " + sessionId + "\r\n"));
        ASSERT_TRUE(session->waitReplies(5));
        EXPECT_EQ(session->reply(4).rfind("RTSP/1.0 200 OK\r\nCSeq: 6\r\n", 0), 0u) << session->reply(4);
        session->request(requestText("TEARDOWN", url, 7, "Session: " + sessionId + "\r\n"));
        ASSERT_TRUE(session->waitExit());
        session.reset();
        EXPECT_EQ(factory.alive.load(), 0);
    }
    factory.unregisterFactory(ISessionState::IFactory::iid());
}

// A SETUP after PLAY brings a record of its own beside the tracks kept from
// before: a TEARDOWN of the old track leaves the session to the new one.
TEST(StartupRelease, TrackSetUpAfterPlayOutlivesTheTeardownOfTheTrackBefore)
{
    HandlerSettings settings;
    CTestSession session;
    session.request(requestText("DESCRIBE", url, 2, "Accept: application/sdp\r\n"));
    ASSERT_TRUE(session.waitReplies(1));
    session.request(requestText("SETUP", url + "/trackID=0", 3, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"));
    ASSERT_TRUE(session.waitReplies(2));
    const std::string sessionId = session.m_rtspInfo->session;
    session.request(requestText("PLAY", url, 4, "Session: " + sessionId + "\r\nRange: npt=0.000-\r\n"));
    ASSERT_TRUE(session.waitReplies(3));
    ASSERT_TRUE(session.waitStartupReleased());

    session.request(requestText("SETUP", url + "/trackID=1", 5,
                                "Session: " + sessionId + "\r\nTransport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n"));
    ASSERT_TRUE(session.waitReplies(4));
    EXPECT_EQ(session.reply(3).rfind("RTSP/1.0 200 OK\r\nCSeq: 5\r\n", 0), 0u) << session.reply(3);
    session.request(requestText("TEARDOWN", url + "/trackID=0", 6, "Session: " + sessionId + "\r\n"));
    ASSERT_TRUE(session.waitReplies(5));
    EXPECT_EQ(session.reply(4).rfind("RTSP/1.0 200 OK\r\nCSeq: 6\r\n", 0), 0u) << session.reply(4);
    EXPECT_FALSE(session.exited());
    session.request(requestText("TEARDOWN", url + "/trackID=1", 7, "Session: " + sessionId + "\r\n"));
    ASSERT_TRUE(session.waitExit());
    EXPECT_EQ(session.exitCode(), SessionExit::teardown);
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
    EXPECT_EQ(first->m_rtspInfo->setupTracksReleased, (std::vector<int32_t>{0}));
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

// A playback source may change its description while the client's requests
// are read on the session's thread, which reads the parsed SDP unlocked: the
// source's thread never edits that parser, the session's next look-up takes
// the new description, and a parked session just gets the new text.
TEST(StartupRelease, SourceSdpChangeLeavesTheParserTheSessionReadsAlone)
{
    HandlerSettings settings;
    const char* changedSdp = "v=0\r\no=- 1 2 IN IP4 0.0.0.0\r\ns=changed\r\nt=0 0\r\n"
                             "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=0\r\n";
    for (const bool parked : {false, true}) {
        SCOPED_TRACE(parked ? "parked" : "parsed");
        auto session = std::make_unique<CTestSession>();
        session->attachSdp(twoTrackSdp);
        // The login the URL carried stays out of the ANNOUNCE to the viewer.
        session->m_rtspInfo->url = "rtsp://admin:pw@127.0.0.1:554/cam/playback?token=abc&authbasic=YWRtaW46cHc=";
        session->m_onvifPlayback = true;
        Corsa::CSdpParser* held = parked ? nullptr : session->sdpParser();
        if (parked)
            session->parkSdp();
        const std::string before = held ? held->getStream() : std::string();

        Corsa::TransformatParameterEx changed;
        changed.text = changedSdp;
        changed.b = 9;
        std::thread source([&] { session->onSdpEvent(Corsa::streamEventInitSdpChange, &changed); });
        source.join();
        ASSERT_TRUE(session->waitReplies(1));
        EXPECT_EQ(session->reply(0).rfind("ANNOUNCE rtsp://127.0.0.1:554/cam/playback?token=abc RTSP/1.0\r\n", 0), 0u)
            << session->reply(0);
        EXPECT_FALSE(session->exited());
        EXPECT_NE(session->sdpText().find("s=changed"), std::string::npos);
        if (parked) {
            EXPECT_EQ(session->m_sdpParser, nullptr);
            ASSERT_TRUE(session->m_parkedSdp);
            EXPECT_NE(session->m_parkedSdp->find("s=changed"), std::string::npos);
        } else {
            EXPECT_EQ(held->getStream(), before);
            EXPECT_EQ(held->getMediaTotal(), 3);
        }
        Corsa::CSdpParser* now = session->sdpParser();
        ASSERT_NE(now, nullptr);
        if (!parked) {
            EXPECT_EQ(now, held);
        }
        EXPECT_EQ(now->getMediaTotal(), 1);
        EXPECT_NE(now->getStream().find("s=changed"), std::string::npos);
    }
}

} // namespace
} // namespace HandlerTest
