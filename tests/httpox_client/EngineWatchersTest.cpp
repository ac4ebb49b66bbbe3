// The host's watchers of a pull from flumen-host's private HTTP server: its
// stream checker ("IStreamChecker") and its session tracer
// ("ISessionTracer") follow the session from start to close.
#include "EngineTestSupport.h"

#include "support/HostWatchers.h"
#include "support/MissingPeer.h"
#include "support/ServedHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace Ostrel::Flumen;
using EngineTest::CEngine;
using TestSupport::CCheckerFactory;
using TestSupport::CRecordingChecker;

#ifdef FLUMEN_HOST_BINARY

namespace {

class EngineWatchers : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_host = std::make_unique<TestSupport::CServedHost>();
        s_host->setExtraArgs({"--http-auth", "none"});
        if (!s_host->startSingleClipCamera(FLUMEN_HOST_BINARY, "HPVW001", s_why))
            s_host.reset();
    }
    static void TearDownTestSuite() { s_host.reset(); }

    void SetUp() override
    {
        if (!s_host)
            FLUMEN_SKIP_OR_FAIL() << s_why;
    }

    void configure(CEngine& engine) { engine.configure("127.0.0.1", s_host->httpPort(), "admin", s_host->password()); }

    static std::unique_ptr<TestSupport::CServedHost> s_host;
    static std::string s_why;
};

std::unique_ptr<TestSupport::CServedHost> EngineWatchers::s_host;
std::string EngineWatchers::s_why;

} // namespace

// A playback drives the checker: started with the keep-alive, fed every
// frame, paused and resumed with PAUSE and PLAY, its time-out reported to
// the owner, stopped at close, and the engine waits for its end.
TEST_F(EngineWatchers, StreamCheckerFollowsAPlaybackAndHoldsTheEngineUntilItEnds)
{
    CRecordingChecker checker;
    CCheckerFactory factory(checker);
    CEngine engine;
    configure(engine);
    engine->m_stream_type = HttpClientStreamType::playback;
    int32_t timeout = 7;
    ASSERT_EQ(engine->setConfig(HttpoxclientConfigStreamTimeout, &timeout, sizeof timeout), 0);
    ASSERT_EQ(engine->setConfig(HttpoxclientConfigStreamTimeout, &timeout, sizeof timeout), 0) << "made once";
    EXPECT_EQ(factory.timeout, 7);
    EXPECT_EQ(factory.sessionId, static_cast<int>(engine->GetID()));

    ASSERT_EQ(engine.start("/vod/playback.xav/h264_aac.mp4"), 0);
    ASSERT_TRUE(engine.owner.waitFor(HttpClientNotice::streamStarted, 15000)) << engine.owner.describe();
    ASSERT_TRUE(engine.sink.waitForFrames(20, 15000)) << engine.sink.count();
    EXPECT_TRUE(checker.called("start"));
    EXPECT_GE(checker.consumed.load(), static_cast<long>(engine.sink.count()) - 1) << "one call per frame";

    ASSERT_EQ(engine->pause(), 0);
    ASSERT_TRUE(engine.owner.waitFor(HttpClientNotice::pauseAnswered, 10000)) << engine.owner.describe();
    EXPECT_TRUE(checker.called("pause"));
    ASSERT_EQ(engine->play(httpOxRangeInfo()), 0);
    ASSERT_TRUE(engine.owner.waitFor(HttpClientNotice::playAnswered, 10000)) << engine.owner.describe();
    EXPECT_TRUE(checker.called("resume"));

    // The checker's time-out reaches the owner as a stalled stream.
    ASSERT_FALSE(checker.proc().empty());
    checker.proc()(nullptr);
    uint32_t code = 0;
    ASSERT_TRUE(engine.owner.waitFor(HttpClientNotice::streamStalled, code, 10000)) << engine.owner.describe();
    EXPECT_EQ(code, HttpClientError::streamStalled);

    EXPECT_TRUE(engine.close());
    EXPECT_TRUE(checker.called("stop"));
    // The engine waits for the checker's end before it goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(CHttpClientSessionImpl::liveSessions(), 1);
    checker.releaser.Notify(engine->GetID(), HttpClientMessage::teardown, 0);
    EXPECT_TRUE(EngineTest::enginesGone(20000));
}

// A live pull with tracing on reports its milestones to the host's trace
// sink: start, request, reply, first video and audio frames, close.
TEST_F(EngineWatchers, SessionTracerReportsTheMilestonesOfALivePull)
{
    TestSupport::TraceLog log;
    TestSupport::CTraceSinkFactory factory(log);
    const std::string path = "/live/realmonitor.xav?channel=1&subtype=0";
    {
        CEngine engine;
        configure(engine);
        engine->m_stream_type = HttpClientStreamType::live;
        uint8_t on = 1;
        ASSERT_EQ(engine->setConfig(HttpoxclientConfigSessionTracerEnable, &on, sizeof on), 0);
        ASSERT_EQ(engine.start(path), 0);
        ASSERT_TRUE(engine.owner.waitFor(HttpClientNotice::streamStarted, 15000)) << engine.owner.describe();
        ASSERT_TRUE(engine.sink.waitForFrames(100, 20000)) << engine.sink.count();
        EXPECT_TRUE(engine.close());
        EXPECT_TRUE(EngineTest::enginesGone(20000));
    }
    using E = ISessionTracer;
    std::vector<int> names = log.names();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), E::TraceEventInit);
    EXPECT_EQ(names.back(), E::TraceEventClose);
    for (int wanted : {E::TraceEventSendFirstReq, E::TraceEventRecvLastRsp, E::TraceEventRecvFirstIFrame,
                       E::TraceEventRecvFirstAFrame})
        EXPECT_EQ(std::count(names.begin(), names.end(), wanted), 1) << wanted;
    std::lock_guard<std::mutex> guard(log.mutex);
    ASSERT_EQ(log.keys.size(), 1u);
    EXPECT_EQ(log.keys[0].mode, TraceMode::clientPlay);
    const Json::Value& init = log.events.front().second;
    EXPECT_EQ(init["url"].asString(), path) << init.toStyledString();
    EXPECT_EQ(init["streamType"].asString(), "live") << init.toStyledString();
    EXPECT_EQ(init["streamProto"].asString(), "RTSV") << init.toStyledString();
    EXPECT_EQ(init["remoteIp"].asString(), "127.0.0.1") << init.toStyledString();
    EXPECT_EQ(init["transProto"].asString(), "TCP") << init.toStyledString();
}

#endif
