// flumen-host with full ICE (--stun-server, coturn as the STUN server): the
// answer offers trickle ICE instead of ICE-lite candidates, each session's
// agent gathers host and server-reflexive candidates that the candidate
// replies carry, and aiortc (offering, and answering the server's offer, so
// that two answerers settle their roles) and Chromium play the channel over
// the pair our agent selected.
#include "support/Coturn.h"
#include "support/MissingPeer.h"
#include "support/ServedHost.h"
#include "PeerRuns.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include <string>

namespace {

#ifdef FLUMEN_HOST_BINARY

class WebRtcFullIce : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!TestSupport::CCoturn::available()) {
            s_why = "coturn missing";
            return;
        }
        s_coturn = new TestSupport::CCoturn();
        s_host = new TestSupport::CServedHost();
        s_signalling = TestSupport::freeTcpPort();
        s_host->setExtraArgs({"--webrtc-port", std::to_string(s_signalling), "--rtc-port",
                              std::to_string(TestSupport::freeUdpPort()), "--webrtc-auth", "digest", "--stun-server",
                              "127.0.0.1:" + std::to_string(s_coturn->port())});
        const std::string description =
            R"({"Name": "Test Camera", "SerialNumber": "ICE1", "Channels": [{"Name": "Alaw", "Streams": ["h264_alaw.mkv"]}]})";
        s_started = s_host->start(FLUMEN_HOST_BINARY, description, {"h264_alaw.mkv", "g711a.wav"}, s_why);
        if (!s_started) s_host->stop();
    }
    static void TearDownTestSuite()
    {
        delete s_host;
        s_host = nullptr;
        delete s_coturn;
        s_coturn = nullptr;
    }
    void SetUp() override
    {
        if (!s_started) {
            FLUMEN_SKIP_OR_FAIL() << s_why;
        }
    }
    void TearDown() override
    {
        std::string why;
        if (s_host && s_started) {
            EXPECT_TRUE(s_host->healthy(why)) << why;
        }
    }
    static std::string streamUrl() { return "webrtc://127.0.0.1/live/ch1_0"; }
    // Our agent's two candidates came back, and every candidate POST was taken.
    static void expectCandidates(const Json::Value& r)
    {
        EXPECT_EQ(r["serverCandidates"].asInt(), 2) << r;
        for (const auto& status : r["candidateStatus"]) EXPECT_EQ(status.asInt(), 200) << r;
    }

    static TestSupport::CCoturn* s_coturn;
    static TestSupport::CServedHost* s_host;
    static int s_signalling;
    static bool s_started;
    static std::string s_why;
};

TestSupport::CCoturn* WebRtcFullIce::s_coturn = nullptr;
TestSupport::CServedHost* WebRtcFullIce::s_host = nullptr;
int WebRtcFullIce::s_signalling = -1;
bool WebRtcFullIce::s_started = false;
std::string WebRtcFullIce::s_why;

TEST_F(WebRtcFullIce, AiortcPlaysAndAnswersTheServersOffer)
{
    if (!WebRtcPeerRuns::aiortcAvailable()) FLUMEN_SKIP_OR_FAIL() << "python3-aiortc missing";
    const struct {
        const char* mode;
        int video;
    } cases[] = {{"play", 100}, {"passive", 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Json::Value r;
        std::string output;
        ASSERT_EQ(WebRtcPeerRuns::runAiortc(WEBRTC_SESSION_PEERS, s_signalling, streamUrl(), "admin",
                                            s_host->password(), c.mode, 6, r, output),
                  0)
            << output;
        expectCandidates(r);
        bool host = false, srflx = false;
        for (const auto& type : r["serverCandidateTypes"]) {
            host = host || type.asString() == "host";
            srflx = srflx || type.asString() == "srflx";
        }
        EXPECT_TRUE(host && srflx) << r;
        EXPECT_EQ(r["videoCodec"].asString(), "H264") << r;
        EXPECT_GE(r["video"].asInt(), c.video) << r;
        EXPECT_GT(r["audio"].asInt(), 20) << r;
    }
}

TEST_F(WebRtcFullIce, ChromiumPlays)
{
    const std::string browserDir = FLUMEN_BROWSER_DIR;
    if (!WebRtcPeerRuns::chromiumAvailable(browserDir))
        FLUMEN_SKIP_OR_FAIL() << "chromium, node or playwright-core (npm ci in tests/browser) missing";
    Json::Value r;
    std::string output;
    ASSERT_EQ(WebRtcPeerRuns::runChromium(browserDir, s_signalling, streamUrl(), "admin", s_host->password(), "play",
                                          10, r, output),
              0)
        << output;
    ASSERT_FALSE(r.isMember("failure")) << output;
    EXPECT_EQ(r["status"].asInt(), 200) << output;
    expectCandidates(r);
    EXPECT_GT(r["framesDecoded"].asInt(), 50) << output;
    EXPECT_GT(r["audioPackets"].asInt(), 0) << output;
}

#endif

} // namespace
