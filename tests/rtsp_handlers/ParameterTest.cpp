// TEARDOWN, SET_PARAMETER and GET_PARAMETER on the handler, and the order
// of requests through the request road.
#include "HandlerFixture.h"

#include <memory>

namespace HandlerTest {
namespace {

// A track is addressed by appending "/trackID=N" after the query part; the bare URL stands for the
// whole session, which is what separates a track TEARDOWN from the aggregate one.
const std::string url = "rtsp://127.0.0.1:554/cam/realmonitor?channel=1&subtype=0";

// Calls the handler directly: parseOnly() reads the request into the session, then the matching
// deal_ method acts on it, so the results can be checked without waiting for a reply.
class ParameterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        session->attachSdp(twoTrackSdp);
        session->useMediaSession(media);
        session->m_sourceReady = true;
    }
    void setupTrack(int track)
    {
        // Both SETUPs may carry CSeq 3, since no reply is matched to a request here.
        const std::string text = requestText("SETUP", url + "/trackID=" + std::to_string(track), 3,
                                             "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
        // ASSERT in a void helper leaves only the helper: the calling test goes on after a failed
        // SETUP, with the failure recorded.
        ASSERT_EQ(session->parseOnly(3, rtspSetup, text), 200);
        ASSERT_EQ(session->deal_setup_request(), 0);
    }
    int teardown(const std::string& target)
    {
        EXPECT_EQ(session->parseOnly(9, rtspTeardown, requestText("TEARDOWN", target, 9)), 200);
        return session->deal_teardown_request();
    }
    // An empty body sends neither Content-Type nor Content-Length, and contentType is then
    // ignored. Otherwise the length is taken from the body itself: "Request:Force IFrame" gives
    // Content-Length: 20.
    int parameter(uint32_t method, const std::string& contentType, const std::string& body)
    {
        std::string extra;
        if (!body.empty())
            extra = "Content-Type: " + contentType + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
        std::string text = requestText(method == rtspSetParameter ? "SET_PARAMETER" : "GET_PARAMETER", url, 7, extra);
        text += body;
        EXPECT_EQ(session->parseOnly(7, method, text), 200);
        return method == rtspSetParameter ? session->deal_setparameter_request()
                                          : session->deal_getparameter_request();
    }

    // Declared first, so the settings are in place before the session is built and outlive it when
    // the fixture is destroyed.
    HandlerSettings settings;
    std::unique_ptr<CTestSession> session = std::make_unique<CTestSession>();
    // Handed to the session in SetUp(); the fixture keeps the pointer to set answers and read the
    // recorded calls, and never deletes it.
    CFakeMediaSession* media = new CFakeMediaSession();
};

TEST_F(ParameterTest, TrackTeardownKeepsTheSessionUntilTheLastTrack)
{
    setupTrack(0);
    setupTrack(1);
    EXPECT_EQ(teardown(url + "/trackID=0"), 0);
    // Only the named track is stopped, and only once; the session stays because track 1 is still
    // set up.
    EXPECT_EQ(media->stops, std::vector<int>{0});
    EXPECT_FALSE(session->exited());
    EXPECT_EQ(teardown(url + "/trackID=1"), 0);
    // ASSERT, because the exit code means something only once the session has exited.
    ASSERT_TRUE(session->exited());
    EXPECT_EQ(session->exitCode(), 0x10000u);
}

TEST_F(ParameterTest, AggregateTeardownEndsTheSession)
{
    setupTrack(0);
    setupTrack(1);
    EXPECT_EQ(teardown(url), 0);
    // With two tracks set up, an aggregate TEARDOWN ends the session without stopping the tracks
    // one by one through the media session.
    EXPECT_TRUE(media->stops.empty());
    ASSERT_TRUE(session->exited());
    EXPECT_EQ(session->exitCode(), 0x10000u);
}

// Each body returns 0 and keeps the session, the unknown one included; what differs is the effect
// on the media session and on bufferModes.
TEST_F(ParameterTest, SetParameterBodies)
{
    EXPECT_EQ(parameter(rtspSetParameter, "text/parameters", "Request:Force IFrame"), 0);
    EXPECT_EQ(media->streamingStarts, 1);
    EXPECT_EQ(parameter(rtspSetParameter, "text/parameters", "Request:Buffer fluency"), 0);
    EXPECT_EQ(parameter(rtspSetParameter, "text/parameters", "Request:Buffer realtime"), 0);
    EXPECT_EQ(parameter(rtspSetParameter, "text/plain", "Request:Buffer default"), 0);
    EXPECT_EQ(parameter(rtspSetParameter, "text/parameters", "anything"), 0);
    // Five requests leave two entries: fluency adds 1 and realtime adds 2. The "Buffer default"
    // body adds nothing under text/plain, and neither does "anything".
    EXPECT_EQ(session->bufferModes, (std::vector<int>{1, 2}));
    EXPECT_FALSE(session->exited());
}

TEST_F(ParameterTest, StreamingFramesPassAProcedureOnlyWhenThePlayedUrlForbidsThem)
{
    // An SDP whose x-control names a URL that may not carry frames: a PLAY
    // of it streams with a procedure that empties every frame; any other
    // stream goes without a procedure (nothing called per frame).
    std::string sdp = twoTrackSdp;
    // Placed before the first m= line, the attribute belongs to the whole session description and
    // not to the video media.
    sdp.insert(sdp.find("m=video"), "a=x-control:frames=forbidden\r\n");
    for (bool forbidden : {false, true}) {
        SCOPED_TRACE(forbidden);
        // Each round needs a session of its own, as the fixture's session already has the plain
        // SDP attached in SetUp().
        auto own = std::make_unique<CTestSession>();
        auto* fake = new CFakeMediaSession();
        own->attachSdp(forbidden ? sdp.c_str() : twoTrackSdp);
        own->useMediaSession(fake);
        own->m_sourceReady = true;
        const std::string target = forbidden ? url + "&frames=forbidden" : url;
        ASSERT_EQ(own->parseOnly(4, rtspPlay, requestText("PLAY", target, 4)), 200);
        ASSERT_EQ(own->deal_play_request(), 0);
        const std::string body = "Request:Force IFrame";
        const std::string text = requestText("SET_PARAMETER", url, 7,
                                             "Content-Type: text/parameters\r\nContent-Length: " +
                                                 std::to_string(body.size()) + "\r\n") +
                                 body;
        ASSERT_EQ(own->parseOnly(7, rtspSetParameter, text), 200);
        ASSERT_EQ(own->deal_setparameter_request(), 0);
        ASSERT_EQ(fake->streamingStarts, 1);
        EXPECT_EQ(fake->streamingProc.empty(), !forbidden);
        Corsa::CMediaFrame frame(16);
        frame.append(reinterpret_cast<const uint8_t*>("0123456789abcdef"), 16);
        // Runs in both rounds, so an empty procedure has to be callable and do nothing; a
        // std::function would throw here.
        fake->streamingProc(0, frame);
        EXPECT_EQ(frame.valid(), !forbidden);
    }
}

// The body put into the reply record beforehand must be unchanged after the query and after the
// request that follows it; text left there by the query would go out with a later reply.
TEST_F(ParameterTest, LivePauseQueryLeavesLaterReplyBodiesAlone)
{
    session->m_rtspInfo->parameterReply->reply.body = "";
    EXPECT_EQ(parameter(rtspGetParameter, "text/parameters", "Require: Live Pause"), 0);
    EXPECT_EQ(session->m_rtspInfo->parameterReply->reply.body, "");
    EXPECT_EQ(parameter(rtspGetParameter, "text/parameters", ""), 0);
    EXPECT_EQ(session->m_rtspInfo->parameterReply->reply.body, "");
}

TEST_F(ParameterTest, MediaQueryIsAnsweredByTheMediaSession)
{
    media->extAnswer = "x-RspMsg:ok";
    EXPECT_EQ(parameter(rtspGetParameter, "text/parameters", "head x-ReqMsg:what"), 0);
    ASSERT_EQ(media->extRequests.size(), 1u);
    // The media session gets the text from "x-ReqMsg:" onwards; the "head " before it is cut off.
    EXPECT_EQ(media->extRequests[0], "x-ReqMsg:what");
    EXPECT_EQ(session->m_rtspInfo->parameterReply->reply.body, "x-RspMsg:ok");
}

// The same requests through the request road: the reply texts.
TEST(ParameterRoad, RepliesOfParameterRequestsAndTeardown)
{
    HandlerSettings settings;
    auto session = std::make_unique<CTestSession>();
    const std::string body = "Require: Live Pause";
    session->request(requestText("GET_PARAMETER", url, 2,
                                 "Content-Type: text/parameters\r\nContent-Length: " + std::to_string(body.size()) +
                                     "\r\n") +
                     body);
    // waitReplies() takes the total number of replies so far, not the number of new ones, hence 1,
    // 2, 3 and 4 down the test.
    ASSERT_TRUE(session->waitReplies(1));
    // rfind() with position 0 can match only at the start, so this checks the beginning of the
    // reply, with the CSeq of the request echoed.
    EXPECT_EQ(session->reply(0).rfind("RTSP/1.0 200 OK\r\nCSeq: 2\r\n", 0), 0u) << session->reply(0);
    // The blank line is part of the searched text: "Allow: Pause" must open the body and not be
    // one of the headers.
    EXPECT_NE(session->reply(0).find("\r\n\r\nAllow: Pause"), std::string::npos) << session->reply(0);

    session->request(requestText("GET_PARAMETER", url, 3));
    ASSERT_TRUE(session->waitReplies(2));
    EXPECT_EQ(session->reply(1).rfind("RTSP/1.0 200 OK\r\nCSeq: 3\r\n", 0), 0u) << session->reply(1);
    // The answer to the live pause query must not be repeated in the reply to the next request on
    // the same session.
    EXPECT_EQ(session->reply(1).find("Allow: Pause"), std::string::npos) << session->reply(1);

    session->request(requestText("SET_PARAMETER", url, 4));
    ASSERT_TRUE(session->waitReplies(3));
    EXPECT_EQ(session->reply(2).rfind("RTSP/1.0 200 OK\r\nCSeq: 4\r\n", 0), 0u) << session->reply(2);

    session->request(requestText("TEARDOWN", url, 5));
    ASSERT_TRUE(session->waitReplies(4));
    EXPECT_EQ(session->reply(3).rfind("RTSP/1.0 200 OK\r\nCSeq: 5\r\n", 0), 0u) << session->reply(3);
    // The reply to TEARDOWN arrives first and the session ends afterwards, so the exit has to be
    // waited for before its code is read.
    ASSERT_TRUE(session->waitExit());
    EXPECT_EQ(session->exitCode(), 0x10000u);
}

// Requests out of order through the request road: 455 and the end.
TEST(RequestOrder, PlayBeforeSetupIsRefusedWith455)
{
    HandlerSettings settings;
    auto session = std::make_unique<CTestSession>();
    session->request(requestText("PLAY", url, 2));
    ASSERT_TRUE(session->waitReplies(1));
    // The refusal still reaches the client before the session ends.
    EXPECT_EQ(session->reply(0).rfind("RTSP/1.0 455", 0), 0u) << session->reply(0);
    ASSERT_TRUE(session->waitExit());
    // Not the 0x10000 of a TEARDOWN: the exit code tells a refused order from a regular end.
    EXPECT_EQ(session->exitCode(), 0x330000u);
}

} // namespace
} // namespace HandlerTest
