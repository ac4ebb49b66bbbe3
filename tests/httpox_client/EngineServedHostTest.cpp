// The engine against the library's own private HTTP server: the sample
// host serving its camera and its recordings on loopback. What arrives is
// written back to files that ffprobe reads.
#include "EngineTestSupport.h"

#include "support/Ffprobe.h"
#include "support/MissingPeer.h"
#include "support/PrivateFrames.h"
#include "support/ServedHost.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Ostrel::Flumen;
using EngineTest::CEngine;

#ifdef FLUMEN_HOST_BINARY

namespace {

const char* const livePath = "/live/realmonitor.xav?channel=1&subtype=0";

class EngineServedHost : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_httpPort = TestSupport::freeTcpPort();
        s_host = std::make_unique<TestSupport::CServedHost>();
        s_host->setExtraArgs({"--http-port", std::to_string(s_httpPort)});
        if (!s_host->startSingleClipCamera(FLUMEN_HOST_BINARY, "HPVC001", s_why))
            s_host.reset();
    }
    static void TearDownTestSuite() { s_host.reset(); }

    void SetUp() override
    {
        if (!s_host) {
            FLUMEN_SKIP_OR_FAIL() << s_why;
        }
    }

    void configure(CEngine& engine, const std::string& password = "")
    {
        engine.configure("127.0.0.1", s_httpPort, "admin", password.empty() ? s_host->password() : password);
    }

    static int s_httpPort;
    static std::unique_ptr<TestSupport::CServedHost> s_host;
    static std::string s_why;
};

int EngineServedHost::s_httpPort = -1;
std::unique_ptr<TestSupport::CServedHost> EngineServedHost::s_host;
std::string EngineServedHost::s_why;

} // namespace

TEST_F(EngineServedHost, DigestLoginPullsLiveThatFfprobeReads)
{
    CEngine engine;
    configure(engine);
    engine->m_stream_type = HttpClientStreamType::live;
    ASSERT_EQ(engine.start(livePath), 0);
    uint32_t range = 0;
    ASSERT_TRUE(engine.owner.waitFor(HttpClientNotice::streamStarted, range, 15000)) << engine.owner.describe();
    EXPECT_EQ(static_cast<int32_t>(range), -1);
    EXPECT_EQ(engine->state(), HttpClientState::streaming);
    EXPECT_EQ(engine->m_authRetryCount, 1u) << "the first PLAY was answered with a challenge";
    ASSERT_TRUE(engine.sink.waitForFrames(150, 20000)) << engine.sink.count();
    EXPECT_FALSE(engine.owner.waitFor(HttpClientNotice::failed, 0)) << engine.owner.describe();

    TestSupport::CTempFolder out;
    const std::string mkv = out.file("live.mkv");
    std::string error;
    ASSERT_TRUE(TestSupport::writePrivateFrames(engine.sink.frames(), mkv, error)) << error;
    Json::Value info;
    ASSERT_TRUE(TestSupport::probeFile(mkv, info));
    bool video = false;
    for (const Json::Value& stream : info["streams"]) {
        if (stream["codec_name"].asString() == "h264") {
            video = true;
            EXPECT_EQ(stream["width"].asInt(), 640);
            EXPECT_EQ(stream["height"].asInt(), 360);
        }
    }
    EXPECT_TRUE(video) << info.toStyledString();
    EXPECT_GE(TestSupport::countDecodedFrames(mkv, "v:0"), 80L);

    // The owner saw the requests and replies; the logged Authorization was not its business.
    bool sawSdp = false;
    for (const std::string& m : engine.messages())
        sawSdp |= m.find("application/sdp") != std::string::npos;
    EXPECT_TRUE(sawSdp);
    EXPECT_TRUE(engine.close());
    EXPECT_TRUE(EngineTest::enginesGone(20000));
    std::string why;
    EXPECT_TRUE(s_host->healthy(why)) << why;
}

TEST_F(EngineServedHost, WrongPasswordIsReportedAsUnauthorized)
{
    CEngine engine;
    configure(engine, "not-the-password");
    engine->m_stream_type = HttpClientStreamType::live;
    ASSERT_EQ(engine.start(livePath), 0);
    EXPECT_TRUE(engine.owner.waitForFailure(HttpClientError::unauthorized, 15000)) << engine.owner.describe();
    EXPECT_NE(engine->state(), HttpClientState::streaming);
    EXPECT_EQ(engine.sink.count(), 0u);
}

#endif
