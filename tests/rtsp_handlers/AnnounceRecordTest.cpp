// ANNOUNCE and RECORD through the request road: the pushed SDP, the push
// sink from the settings, and the frames reaching it.
#include "HandlerFixture.h"

#include "Flumen/IStreamSink.h"

#include <memory>

namespace HandlerTest {
namespace {

// Pushes a stream into a server session by ANNOUNCE, SETUP and RECORD and checks the replies, the
// session's flags and what arrives at the sink. The sink is one static object that the published
// settings hand out through a callback, so a test has to call useSink before its first request if
// it wants one. The failure cases show at which step each fault surfaces: a sink that will not
// start at ANNOUNCE, a missing sink or voice right at RECORD.
const std::string url = "rtsp://127.0.0.1:554/push/stream1";

constexpr const char* pushedSdp = "v=0\r\n"
                                  "o=- 0 0 IN IP4 127.0.0.1\r\n"
                                  "s=pushed\r\n"
                                  "t=0 0\r\n"
                                  "m=video 0 RTP/AVP 96\r\n"
                                  "a=rtpmap:96 H264/90000\r\n"
                                  "a=control:streamid=0\r\n";

// The host's push sink: counts what it gets.
class CCountingSink : public IStreamSink {
public:
    // The result is set by the test, so a sink that cannot start is had by changing one field.
    int init(Corsa::SourceEventProc) override { return initResult; }
    int put(int mediaIndex, Corsa::CMediaFrame&) override
    {
        ++frames;
        lastIndex = mediaIndex;
        return 0;
    }
    int rev_query() override { return index; }
    int enableOneMedia(int) override { return 0; }
    int disableOneMedia(int) override { return 0; }
    // Counts and frees nothing, since the object is static and must outlive each session that was
    // given it.
    void destroy() override { ++destroyed; }

    int initResult = 0;
    int index = -1;
    std::atomic<int> frames{0};
    // Starts at a value that is no track index, so a later 0 shows that put was really called for
    // track 0.
    int lastIndex = -2;
    int destroyed = 0;
};

// Shared by all tests of the process. useSink resets initResult and frames; the other fields keep
// what an earlier test left in them.
CCountingSink g_sink;
IStreamSink* giveSink(const char*) { return &g_sink; }

class AnnounceTest : public ::testing::Test {
protected:
    void useSink()
    {
        const Fundus::TFunction1<IStreamSink*, const char*> proc(&giveSink);
        // Copies the callable's raw bytes into the settings field, so the type built here must
        // match the field's own in size and layout.
        std::memcpy(static_cast<void*>(&settings.config.pushStreamSinkCreateProc), &proc, sizeof(proc));
        // Publishing comes after the field is filled, so that the session's requests see the new
        // callback.
        settings.publish();
        g_sink.initResult = 0;
        g_sink.frames = 0;
    }
    std::string announceText(uint32_t cseq, const char* sdp)
    {
        // Content-Length is taken from the body itself, so the SDP can be changed without touching
        // the header.
        const std::string body = sdp;
        return requestText("ANNOUNCE", url, cseq,
                           "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(body.size()) + "\r\n") +
               body;
    }

    // Declared before the session, so the settings are set up first and are still there while the
    // session is destroyed.
    HandlerSettings settings;
    std::unique_ptr<CTestSession> session = std::make_unique<CTestSession>();
};

TEST_F(AnnounceTest, PushedStreamIsSetUpToReceive)
{
    useSink();
    session->request(announceText(2, pushedSdp));
    ASSERT_TRUE(session->waitReplies(1));
    EXPECT_EQ(session->reply(0).rfind("RTSP/1.0 200 OK\r\nCSeq: 2\r\n", 0), 0u) << session->reply(0);
    EXPECT_TRUE(session->m_isPush);
    EXPECT_TRUE(session->m_sourceReady);

    // The path joins the announced URL and the track's a=control value, "streamid=0"; the two must
    // be kept in step.
    session->request(requestText("SETUP", url + "/streamid=0", 3,
                                 "Transport: RTP/AVP/TCP;unicast;interleaved=0-1;mode=record\r\n"));
    ASSERT_TRUE(session->waitReplies(2));
    EXPECT_EQ(session->reply(1).rfind("RTSP/1.0 200 OK\r\nCSeq: 3\r\n", 0), 0u) << session->reply(1);
    EXPECT_NE(session->reply(1).find("interleaved=0-1"), std::string::npos) << session->reply(1);

    session->request(requestText("RECORD", url, 4, "Range: npt=0.000-\r\n"));
    ASSERT_TRUE(session->waitReplies(3));
    EXPECT_EQ(session->reply(2).rfind("RTSP/1.0 200 OK\r\nCSeq: 4\r\n", 0), 0u) << session->reply(2);
    EXPECT_TRUE(session->m_playing);

    // A frame the engine received for track 0 reaches the sink.
    Corsa::CMediaFrame frame(16);
    const uint8_t bytes[4] = {0, 0, 0, 1};
    frame.append(bytes, sizeof bytes);
    // Hands the frame straight to the media session, so no RTP has to be sent. The sink looks at
    // the index and not at the content.
    EXPECT_EQ(session->m_mediaSession->putSinkPacket(0, frame), 0);
    EXPECT_EQ(g_sink.frames.load(), 1);
    EXPECT_EQ(g_sink.lastIndex, 0);
}

TEST_F(AnnounceTest, WithoutPushSinkRecordFails)
{
    // No useSink here: ANNOUNCE and SETUP still succeed, and the missing sink shows at RECORD,
    // with a 500 and the end of the session.
    session->request(announceText(2, pushedSdp));
    ASSERT_TRUE(session->waitReplies(1));
    EXPECT_EQ(session->reply(0).rfind("RTSP/1.0 200", 0), 0u) << session->reply(0);
    session->request(requestText("SETUP", url + "/streamid=0", 3,
                                 "Transport: RTP/AVP/TCP;unicast;interleaved=0-1;mode=record\r\n"));
    ASSERT_TRUE(session->waitReplies(2));
    session->request(requestText("RECORD", url, 4));
    ASSERT_TRUE(session->waitReplies(3));
    EXPECT_EQ(session->reply(2).rfind("RTSP/1.0 500", 0), 0u) << session->reply(2);
    ASSERT_TRUE(session->waitExit());
}

TEST_F(AnnounceTest, SinkThatFailsToStartRefusesTheAnnounce)
{
    useSink();
    // Must follow useSink, which sets the result back to 0.
    g_sink.initResult = -1;
    session->request(announceText(2, pushedSdp));
    ASSERT_TRUE(session->waitReplies(1));
    EXPECT_EQ(session->reply(0).rfind("RTSP/1.0 404", 0), 0u) << session->reply(0);
    ASSERT_TRUE(session->waitExit());
    EXPECT_EQ(session->exitCode(), 0x690000u);
}

TEST_F(AnnounceTest, RecordWithoutVoiceRightIsForbidden)
{
    useSink();
    session->request(announceText(2, pushedSdp));
    ASSERT_TRUE(session->waitReplies(1));
    // Taken away after ANNOUNCE has passed, so the refusal can come from RECORD alone.
    session->m_noVoiceRight = true;
    // Parsing and handling are called separately to tell them apart: the request itself parses
    // with 200, and it is the handler that returns -1 and ends the session.
    EXPECT_EQ(session->parseOnly(4, rtspRecord, requestText("RECORD", url, 4)), 200);
    EXPECT_EQ(session->deal_record_request(), -1);
    ASSERT_TRUE(session->waitExit());
    EXPECT_EQ(session->exitCode(), 0x330000u);
}

} // namespace
} // namespace HandlerTest
