/*
 * Drives CSessionTracer through a session's events and checks which of them reach the sink and
 * with what JSON. A fake factory is registered for the sink interface, and the sinks it makes
 * write into a TraceLog owned by the fixture. The tests fill the tracer's info(), call tracerInit,
 * which obtains the sink, and then fire events; mode, the parts already started and the values in
 * info() decide whether an event passes. The last test runs without the factory.
 */
#include "Util/SessionTracer.h"

#include "Component/Component.h"
#include "Fundus/Time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

// Shared by the factory and its sinks, which hold references to it. As a fixture member it
// outlives the tracers, which are locals of the test bodies.
struct TraceLog {
    std::vector<std::pair<int, Json::Value>> events;
    std::vector<SessionTracerKey> keys;
};

class CFakeSink : public ISessionTracer {
public:
    explicit CFakeSink(TraceLog& log) : m_log(log) {}
    // The sink is made with new and its destructor is private, so this is the way to end it.
    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override { return Fundus::CVersion("CFakeSink", 1, 0, 0, "", ""); }
    int Trace(TraceEvent event, const Json::Value& report) override
    {
        // Copies the report, so the tests can look at it after the call that made it.
        m_log.events.emplace_back(static_cast<int>(event), report);
        return 0;
    }

private:
    ~CFakeSink() override = default;
    TraceLog& m_log;
};

class CFakeSinkFactory : public ISessionTracer::IFactory {
public:
    explicit CFakeSinkFactory(TraceLog& log) : m_log(log) {}
    const char* getClassID() override { return "Local"; }
    // A sink needs a key, so creation without one yields nothing; the tracer has to come through
    // the overload below.
    Component::IUnknown* create() override { return nullptr; }
    Component::IUnknown* create(SessionTracerKey key) override
    {
        m_log.keys.push_back(key);
        return new CFakeSink(m_log);
    }

private:
    TraceLog& m_log;
};

std::vector<std::string> keysOf(const Json::Value& v) { return v.getMemberNames(); }

class SessionTracerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(factory.registerFactory(ISessionTracer::IFactory::iid())); }
    void TearDown() override { factory.unregisterFactory(ISessionTracer::IFactory::iid()); }

    // Identity fields whose values the init report turns into names or copies: media kind 1
    // becomes "live", protocol 1 "RTSP", transport 2 "UDP". The mode is left to the test because
    // it decides which events pass.
    void fillIdentity(CSessionTracer& tracer, uint32_t mode)
    {
        SessionTraceInfo& info = tracer.info();
        info.mode = mode;
        info.traceId = 77;
        info.mediaKind = 1;
        info.streamProtocol = 1;
        info.transport = 2;
        info.url = "rtsp://10.1.1.1/live?token=zz";
        info.remoteIp = "10.1.1.1";
        info.remotePort = 554;
        info.paasStreamId = "stream-1";
        info.paasSessionId = "session-1";
        info.sockFd = 12;
    }

    TraceLog log;
    // Takes a reference to log and is therefore declared after it.
    CFakeSinkFactory factory{log};
};

TEST_F(SessionTracerTest, InitReportAndSinkKey)
{
    CSessionTracer tracer;
    fillIdentity(tracer, 0);
    tracer.tracerInit();
    // The second call must neither ask for another sink nor send another event, hence one key and
    // one event below.
    tracer.tracerInit(); // once only
    ASSERT_EQ(log.keys.size(), 1u);
    EXPECT_EQ(log.keys[0].mode, 0u);
    EXPECT_EQ(log.keys[0].traceId, 77u);
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0].first, ISessionTracer::TraceEventInit);
    const Json::Value& r = log.events[0].second;
    std::vector<std::string> expected = {"paasSessionId", "paasStreamId", "remoteIp", "remotePort", "sockFd",
                                         "streamProto",   "streamType",   "transProto", "url"};
    EXPECT_EQ(keysOf(r), expected);
    EXPECT_EQ(r["url"].asString(), "rtsp://10.1.1.1/live?token=zz"); // the sink gets it whole
    EXPECT_EQ(r["streamType"].asString(), "live");
    EXPECT_EQ(r["streamProto"].asString(), "RTSP");
    EXPECT_EQ(r["transProto"].asString(), "UDP");
    EXPECT_EQ(r["remotePort"].asUInt(), 554u);
    EXPECT_EQ(r["sockFd"].asInt(), 12);
    EXPECT_TRUE(tracer.isInitialised());
}

TEST_F(SessionTracerTest, InitWithoutProtocolOrTransport)
{
    CSessionTracer tracer;
    // Protocol and transport stay unset and their members are left out, whereas streamType is
    // still written, as an empty string.
    tracer.info().mode = 2;
    tracer.tracerInit();
    ASSERT_EQ(log.events.size(), 1u);
    const Json::Value& r = log.events[0].second;
    EXPECT_FALSE(r.isMember("streamProto"));
    EXPECT_FALSE(r.isMember("transProto"));
    EXPECT_EQ(r["streamType"].asString(), "");
}

TEST_F(SessionTracerTest, EventsMustFitTheSide)
{
    CSessionTracer server;
    fillIdentity(server, 2);
    server.tracerInit();
    log.events.clear();
    // In mode 2 the session receives requests and sends responses, so these two events go the
    // wrong way and are dropped. The next two fit and pass.
    server.tracerSendFirstReq();
    server.tracerRecvLastRsp();
    EXPECT_TRUE(log.events.empty());
    server.tracerRecvFirstReq();
    server.tracerSendLastRsp();
    ASSERT_EQ(log.events.size(), 2u);
    EXPECT_EQ(log.events[0].first, ISessionTracer::TraceEventRecvFirstReq);
    EXPECT_EQ(log.events[1].first, ISessionTracer::TraceEventSendLastRsp);

    CSessionTracer unset; // mode never set: general events are dropped
    unset.tracerInit();
    unset.tracerClose();
    unset.tracerSendFirstIFrame();
    EXPECT_EQ(log.events.size(), 2u);
    // Without a mode even the init is turned down, so the tracer does not count as initialised.
    EXPECT_FALSE(unset.isInitialised());
}

TEST_F(SessionTracerTest, LiveAndTalkPartsReportOnceEach)
{
    CSessionTracer tracer;
    fillIdentity(tracer, 1);
    // Marks a session made of a live and a talk part. Which part an event belongs to follows from
    // mediaKind at that moment: 1 is the live part, 4 the talk part.
    tracer.info().streamKind = 3;
    tracer.tracerInit();
    EXPECT_EQ(log.events[0].second["streamType"].asString(), "live&talk");
    EXPECT_EQ(log.events[0].second["visualTalk"].asString(), "real");
    log.events.clear();

    tracer.tracerRecvLastRsp(); // the live part has not started
    EXPECT_TRUE(log.events.empty());
    tracer.tracerSendFirstReq();
    // The repeat is dropped, since the live part has already sent its first request.
    tracer.tracerSendFirstReq();
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0].second["visualTalk"].asString(), "real");
    // The talk part keeps its own started state, so its first request is reported although the
    // live part's has gone out.
    tracer.info().mediaKind = 4;
    tracer.tracerSendFirstReq();
    ASSERT_EQ(log.events.size(), 2u);
    EXPECT_EQ(log.events[1].second["visualTalk"].asString(), "videotalk");
    tracer.tracerRecvLastRsp();
    ASSERT_EQ(log.events.size(), 3u);

    // Stopping the talk part hands the session back to the live part.
    tracer.info().errorCode = 9;
    // The argument false stops the talk part. The report still carries "videotalk", so it is built
    // before mediaKind goes back to 1 and the talk flag is cleared.
    tracer.tracerStopMedia(false);
    ASSERT_EQ(log.events.size(), 4u);
    EXPECT_EQ(log.events[3].first, ISessionTracer::TraceEventStopMedia);
    EXPECT_EQ(log.events[3].second["visualTalk"].asString(), "videotalk");
    EXPECT_EQ(log.events[3].second["errorCode"].asUInt(), 9u);
    // No frame time was set, so there is no interval to report.
    EXPECT_FALSE(log.events[3].second.isMember("lastFrameInterval"));
    EXPECT_FALSE(tracer.info().talkPartStarted);
    EXPECT_EQ(tracer.info().mediaKind, 1);
}

TEST_F(SessionTracerTest, PartialStopNeedsBothParts)
{
    CSessionTracer tracer;
    fillIdentity(tracer, 1);
    tracer.info().streamKind = 3;
    tracer.info().mediaKind = 4;
    // Set by hand while the live part has sent no request, so just one of the two parts is
    // running. The stop must then change nothing, which is why the flag is checked afterwards.
    tracer.info().talkPartStarted = true;
    tracer.tracerStopMedia(true);
    EXPECT_TRUE(log.events.empty());
    EXPECT_TRUE(tracer.info().talkPartStarted);

    CSessionTracer single; // not a combined session: nothing
    fillIdentity(single, 1);
    single.tracerStopMedia(false);
    EXPECT_TRUE(log.events.empty());
}

TEST_F(SessionTracerTest, FrameJitterAndCloseReports)
{
    CSessionTracer tracer;
    fillIdentity(tracer, 0);
    SessionTraceInfo& info = tracer.info();
    info.videoWidth = 1280;
    info.videoHeight = 720;
    info.frameRate = 25;
    info.iFrameSize = 40000;
    info.iFrameInterval = 50;
    info.videoEncode = 12;
    info.audioEncode = 26;
    tracer.tracerInit(); // the sink comes with the init event
    log.events.clear();
    tracer.tracerRecvFirstIFrame();
    tracer.tracerRecvFirstAFrame();
    ASSERT_EQ(log.events.size(), 2u);
    // Valid until the next event is added, so it is read before the jitter calls below.
    const Json::Value& video = log.events[0].second;
    EXPECT_EQ(keysOf(video), (std::vector<std::string>{"FrameRate", "IFrameInterVal", "IFrameSize", "VideoEncode",
                                                       "VideoHeight", "VideoWidth"}));
    EXPECT_EQ(video["VideoEncode"].asString(), "H265");
    EXPECT_EQ(video["VideoWidth"].asInt(), 1280);
    EXPECT_EQ(log.events[1].second["AudioEncode"].asString(), "MPEG4-GENERIC");
    // An unknown number gives an empty string and not a null pointer.
    EXPECT_STREQ(CSessionTracer::videoEncodeName(3), "");
    EXPECT_STREQ(CSessionTracer::audioEncodeName(47), "PCMA");

    tracer.tracerVideoRecvJitter(); // no thresholds: nothing
    EXPECT_EQ(log.events.size(), 2u);
    // The two lists are matched by index: threshold 100 goes with count 7 and 500 with count 1.
    // With both empty, the call above had nothing to report.
    info.jitterThresholds = {100, 500};
    info.jitterCounts = {7, 1};
    info.lostCount = 3;
    tracer.tracerVideoRecvJitter();
    ASSERT_EQ(log.events.size(), 3u);
    const Json::Value& jitter = log.events[2].second;
    EXPECT_EQ(keysOf(jitter), (std::vector<std::string>{"Jitter", "LostCount", "LostFrames", "MaxInterval"}));
    ASSERT_EQ(jitter["Jitter"].size(), 2u);
    EXPECT_EQ(jitter["Jitter"][1]["Threshold"].asInt(), 500);
    EXPECT_EQ(jitter["Jitter"][1]["Count"].asInt(), 1);

    // Needs more than 32 bits, so a narrowed counter would show up as 0.
    info.recvMediaBytes = 1ull << 40;
    tracer.tracerClose();
    ASSERT_EQ(log.events.size(), 4u);
    EXPECT_EQ(keysOf(log.events[3].second), (std::vector<std::string>{"errorCode", "recvMediaBytes"}));
    EXPECT_EQ(log.events[3].second["recvMediaBytes"].asUInt64(), 1ull << 40);

    // With a last frame time set, the close report gains the interval up to now. Closing is not
    // limited to one report, so this is the fifth event. The bound is wide because the real clock
    // runs on during the test.
    info.lastFrameTime = Fundus::CTime::getCurrentMilliSecond();
    tracer.tracerClose();
    EXPECT_TRUE(log.events[4].second.isMember("lastFrameInterval"));
    EXPECT_LT(log.events[4].second["lastFrameInterval"].asUInt(), 60000u);
}

// Does without the fixture, so its fake factory is not registered. The tracer must still become
// initialised and take events.
TEST(SessionTracerNoSink, EventsAreOnlyLogged)
{
    CSessionTracer tracer;
    tracer.info().mode = 0;
    tracer.tracerInit();
    tracer.tracerClose();
    EXPECT_TRUE(tracer.isInitialised());
}

} // namespace
