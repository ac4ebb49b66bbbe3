// DESCRIBE through the request road with the real media session and a fake
// source: the reply comes with the source's SDP event.
#include "HandlerFixture.h"

#include <cstdio>
#include <ctime>
#include <memory>

namespace HandlerTest {
namespace {

const std::string url = "rtsp://127.0.0.1:554/cam/realmonitor?channel=1&subtype=0";

// The member order matters: settings is built first and destroyed last, so the session and the
// source thread it owns are gone before the previous shared configuration comes back. Each test
// gets a fresh session, hence reply(0) is the answer to its own first request.
class DescribeTest : public ::testing::Test {
protected:
    HandlerSettings settings;
    std::unique_ptr<CTestSession> session = std::make_unique<CTestSession>();
    // The created counter lives for the whole process and HandlerSettings does not reset it, so a
    // test compares against this starting value, not against zero.
    const int createdBefore = script().created.load();

    // The SDP body of a reply.
    static std::string bodyOf(const std::string& reply)
    {
        // Skips the four characters of the blank line that ends the headers. A reply without one
        // gives an empty string, on which a "must not contain" check would pass by itself; the
        // tests therefore pair such checks with one for text that must be there.
        const size_t at = reply.find("\r\n\r\n");
        return at == std::string::npos ? std::string() : reply.substr(at + 4);
    }
};

TEST_F(DescribeTest, ReplyCarriesEditedSourceSdp)
{
    // A return of 0 only means that the request was taken. The SDP event comes from the fake
    // source's own thread, so the reply has to be waited for before it is read.
    ASSERT_EQ(session->request(requestText("DESCRIBE", url, 2)), 0);
    ASSERT_TRUE(session->waitReplies(1));
    const std::string reply = session->reply(0);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // the status line comes first and the request's CSeq of 2 directly after it.
    EXPECT_EQ(reply.rfind("RTSP/1.0 200 OK\r\nCSeq: 2\r\n", 0), 0u) << reply;
    EXPECT_NE(reply.find("Content-Type: application/sdp"), std::string::npos);
    const std::string sdp = bodyOf(reply);
    EXPECT_NE(sdp.find("a=packetization-supported:OX"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("a=control:trackID=0"), std::string::npos);
    EXPECT_NE(sdp.find("a=control:trackID=1"), std::string::npos);
    // Not a talk session: the back-channel media goes.
    EXPECT_EQ(sdp.find("trackID=5"), std::string::npos) << sdp;
    EXPECT_FALSE(session->exited());
}

TEST_F(DescribeTest, NothingIsSentBeforeTheSdpEvent)
{
    {
        std::lock_guard<std::mutex> lock(script().mutex);
        // Must be set before the request, because the source thread reads the script once, when
        // the source is initialised. The source-ready event stays away too, as it follows only
        // event 0.
        script().firstEvent = 13; // an event that says nothing
    }
    ASSERT_EQ(session->request(requestText("DESCRIBE", url, 2)), 0);
    // A passing run uses up the whole 200 ms, since the wait returns early only if a reply turns
    // up.
    EXPECT_FALSE(session->waitReplies(1, std::chrono::milliseconds(200)));
}

TEST_F(DescribeTest, SdpWithoutMediaLeftIsRefused)
{
    {
        std::lock_guard<std::mutex> lock(script().mutex);
        // The only media is a sendonly audio track, which a session without talk drops. Nothing is
        // left to offer, so the answer is 404 although the source itself reported success.
        script().sdp = "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=x\r\nt=0 0\r\n"
                       "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=sendonly\r\na=control:trackID=5\r\n";
    }
    ASSERT_EQ(session->request(requestText("DESCRIBE", url, 3)), 0);
    ASSERT_TRUE(session->waitReplies(1));
    EXPECT_EQ(session->reply(0).rfind("RTSP/1.0 404", 0), 0u) << session->reply(0);
    ASSERT_TRUE(session->waitExit());
    // The reason sits in the upper 16 bits: 0x640000 is 100 << 16, next to the 101 << 16 expected
    // for a failed initialisation.
    EXPECT_EQ(session->exitCode(), 0x640000u);
}

TEST_F(DescribeTest, FailedSdpInitialisationCarriesUserCode)
{
    {
        std::lock_guard<std::mutex> lock(script().mutex);
        // With event 1 the source sends firstEventText in place of the SDP. The text "77" has to
        // come back unchanged behind User-DefCode in the reply.
        script().firstEvent = 1;
        script().firstEventCode = 4;
        script().firstEventText = "77";
    }
    ASSERT_EQ(session->request(requestText("DESCRIBE", url, 4)), 0);
    ASSERT_TRUE(session->waitReplies(1));
    const std::string reply = session->reply(0);
    EXPECT_EQ(reply.rfind("RTSP/1.0 404", 0), 0u) << reply;
    EXPECT_NE(reply.find("OffLine:Internal Error\r\nUser-DefCode:77"), std::string::npos) << reply;
    ASSERT_TRUE(session->waitExit());
    EXPECT_EQ(session->exitCode(), 101u << 16);
}

TEST_F(DescribeTest, MulticastWithoutConfigurationIsRefused)
{
    // This refusal happens inside the request call, which is why it returns -1 where the other
    // refusals return 0 and answer later. The unchanged created counter shows that no source was
    // made for it.
    ASSERT_EQ(session->request(requestText("DESCRIBE", url + "&unicast=false", 2)), -1);
    ASSERT_TRUE(session->waitReplies(1));
    EXPECT_EQ(session->reply(0).rfind("RTSP/1.0 404", 0), 0u) << session->reply(0);
    ASSERT_TRUE(session->waitExit());
    EXPECT_EQ(session->exitCode(), 0x9c0000u);
    EXPECT_EQ(script().created.load(), createdBefore);
}

TEST_F(DescribeTest, SecondSdpEventIsIgnored)
{
    ASSERT_EQ(session->request(requestText("DESCRIBE", url, 2)), 0);
    ASSERT_TRUE(session->waitReplies(1));
    // The event is handed in directly from the test's thread once the first reply is out. It is
    // accepted with 0 but must not produce a second DESCRIBE reply.
    Corsa::TransformatParameterEx again;
    again.text = twoTrackSdp;
    EXPECT_EQ(session->onSdpEvent(0, &again), 0);
    EXPECT_FALSE(session->waitReplies(2, std::chrono::milliseconds(100)));
}

TEST_F(DescribeTest, TsPackingAnnouncesOneProgramButKeepsSourceMedia)
{
    ASSERT_EQ(session->request(requestText("DESCRIBE", url + "&packtype=TsOverRtp", 2)), 0);
    ASSERT_TRUE(session->waitReplies(1));
    const std::string sdp = bodyOf(session->reply(0));
    EXPECT_NE(sdp.find("m=video 0 RTP/AVP 33"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("a=rtpmap:33 MP2T/90000"), std::string::npos);
    EXPECT_EQ(sdp.find("H264"), std::string::npos);
    // SETUP still sees the source's own media.
    EXPECT_EQ(session->m_sdpParser->getMediaTotal(), 2);
}

TEST_F(DescribeTest, Ipv6ClientGetsIpv6Origin)
{
    // Has to be set before the request, since the origin and connection lines are written while
    // the reply is made.
    session->m_ipv6 = true;
    // NTP time counts from 1900 and Unix time from 1970, 2208988800 seconds apart. The session id
    // is expected in NTP seconds, so it must lie between this value and five seconds later, which
    // leaves room for a slow run.
    const long long before = static_cast<long long>(std::time(nullptr)) + 2208988800LL;
    ASSERT_EQ(session->request(requestText("DESCRIBE", url, 2)), 0);
    ASSERT_TRUE(session->waitReplies(1));
    const std::string sdp = bodyOf(session->reply(0));
    long long id = 0;
    long long version = 0;
    ASSERT_EQ(std::sscanf(sdp.c_str() + sdp.find("o="), "o=- %lld %lld IN IP6 ::", &id, &version), 2) << sdp;
    EXPECT_GE(id, before);
    EXPECT_LE(id, before + 5);
    EXPECT_EQ(version, id);
    EXPECT_NE(sdp.find("c=IN IP6 ::"), std::string::npos) << sdp;
}

TEST_F(DescribeTest, DisabledAudioDependsOnThePacking)
{
    const char* withDisabledAudio = "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=x\r\nt=0 0\r\n"
                                    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=0\r\n"
                                    "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 disable/8000\r\na=control:trackID=1\r\n";
    // The same SDP gives two results: by default the "disable" audio section is removed, while
    // with packtype=Private it stays, rewritten as PCMU with payload type 0 and marked
    // a=realsdp:false.
    struct Case {
        const char* query;
        bool audioKept;
    } cases[] = {{"", false}, {"&packtype=Private", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        {
            std::lock_guard<std::mutex> lock(script().mutex);
            script().sdp = withDisabledAudio;
        }
        // Each case needs a session of its own, so that reply(0) belongs to this case's query; the
        // fixture's session is not used here.
        auto described = std::make_unique<CTestSession>();
        ASSERT_EQ(described->request(requestText("DESCRIBE", url + c.query, 2)), 0);
        ASSERT_TRUE(described->waitReplies(1));
        const std::string sdp = bodyOf(described->reply(0));
        EXPECT_EQ(sdp.find("m=audio") != std::string::npos, c.audioKept) << sdp;
        if (c.audioKept) {
            EXPECT_NE(sdp.find("a=rtpmap:0 PCMU/8000"), std::string::npos) << sdp;
            EXPECT_NE(sdp.find("a=realsdp:false"), std::string::npos) << sdp;
        }
    }
}

TEST_F(DescribeTest, BackChannelRequireMakesTalkSession)
{
    // The extra header brings its own line end, because requestText adds just the closing blank
    // line after it.
    ASSERT_EQ(session->request(requestText("DESCRIBE", url, 2, "Require: www.onvif.org/ver20/backchannel\r\n")), 0);
    ASSERT_TRUE(session->waitReplies(1));
    EXPECT_TRUE(session->m_isTalk);
    // Whether a talk sink exists depends on the host's audio decoder; either
    // the reply offers the back channel, or the session ends cleanly.
    const std::string reply = session->reply(0);
    if (reply.rfind("RTSP/1.0 200", 0) == 0) {
        EXPECT_NE(bodyOf(reply).find("a=sendonly"), std::string::npos) << reply;
    } else {
        EXPECT_EQ(reply.rfind("RTSP/1.0 404", 0), 0u) << reply;
        ASSERT_TRUE(session->waitExit());
        EXPECT_EQ(session->exitCode(), 0x690000u);
    }
}

TEST(SdpLog, KeysNeverReachTheLog)
{
    // Holds the three places where SDP can carry keys: the k= line, a=key-mgmt and the inline part
    // of a=crypto.
    const std::string sdp = "v=0\r\nk=clear:secret1\r\na=key-mgmt:mikey AQEF\r\nm=video 0 RTP/SAVP 96\r\n"
                            "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:c2VjcmV0Mg==\r\na=control:trackID=0\r\n";
    const std::string logged = CTestSession::sdpForLog(sdp);
    EXPECT_EQ(logged.find("secret1"), std::string::npos);
    EXPECT_EQ(logged.find("AQEF"), std::string::npos);
    EXPECT_EQ(logged.find("c2VjcmV0Mg"), std::string::npos);
    // An ordinary line must survive, otherwise a log text that is simply empty would pass the
    // checks above.
    EXPECT_NE(logged.find("a=control:trackID=0"), std::string::npos);
}

} // namespace
} // namespace HandlerTest
