/*
 * Checks the server-side reporter, which delivers its documents to the maintenance error log and
 * not to a procedure. A fake log factory is registered before the reporter is created; it counts
 * requests and hands out one recording log. The tests set start, exit, lost-frame, delay and
 * abnormal data and compare the logged document with the text that getEventInfo returns. That text
 * is kept by event code and, for frame events, by media, and it lacks the peer address.
 */
#include "ReportTestSupport.h"

#include "Maintenance/IErrorLog.h"

#include <cmath>

using namespace Ostrel::Flumen;
using namespace ReportTest;

namespace {

// The host's maintenance log, recording what it is given.
class CFakeErrorLog : public Maintenance::IErrorLog {
public:
    // Does nothing because the log is a member of its factory and was not allocated by itself;
    // deleting it here would free memory it does not own.
    void destroy() override {}
    Fundus::CVersion getVersion() override { return Fundus::CVersion("CFakeErrorLog", 1, 0, 0, "", ""); }
    bool writeLog(const char* category, Json::Value& report) override
    {
        categories.push_back(category ? category : "");
        // Keeps a copy, since the report comes in by reference and its owner may change it later.
        reports.push_back(report);
        return true;
    }
    std::vector<std::string> categories;
    std::vector<Json::Value> reports;
};

class CFakeErrorLogFactory : public Maintenance::IErrorLog::IFactory {
public:
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override
    {
        // Counts requests so a test can tell when the reporter asks for the log and how often. The
        // same object is handed out again on a further request.
        ++made;
        return &log;
    }
    CFakeErrorLog log;
    int made = 0;
};

class SvrSessStateTest : public ::testing::Test {
protected:
    // Here channel 2 and the names "extra1" and "playback" are expected back from setSourceInfo,
    // and "udp" from socket type 2. The URL carries credentials to show where it is passed on
    // whole.
    void SetUp() override
    {
        initFlumenSvrStatComponent();
        ASSERT_TRUE(errorLogFactory.registerFactory(Maintenance::IErrorLog::IFactory::iid()));
        state = makeReporter("Flumen::CSvrSessState");
        ASSERT_TRUE(state);
        ASSERT_TRUE(state->setIpInfo("198.51.100.4", 40000, 2));
        ASSERT_TRUE(state->setSourceInfo(2, 1, 2, "rtsp://u:p@cam/Streaming?authbasic=abc"));
        ASSERT_TRUE(state->setSockType(2, false));
        ASSERT_TRUE(state->setRequestInfo("r9", "player"));
        ASSERT_TRUE(state->setSockBufInfo(8 * 1024, 16 * 1024));
    }
    void TearDown() override
    {
        // The reporter goes first, because it may still hold the log that lives inside the
        // factory.
        state.reset();
        errorLogFactory.unregisterFactory(Maintenance::IErrorLog::IFactory::iid());
    }

    const std::vector<Json::Value>& logged() const { return errorLogFactory.log.reports; }

    CFakeErrorLogFactory errorLogFactory;
    Component::TComPtr<ISessionState> state;
};

TEST_F(SvrSessStateTest, InitReportGoesToTheErrorLog)
{
    ASSERT_TRUE(state->setInitStart("start", 500));
    ASSERT_TRUE(state->setInitstat("describe", 600));
    ASSERT_TRUE(state->initend(900, 0));
    ASSERT_EQ(logged().size(), 1u);
    EXPECT_EQ(errorLogFactory.log.categories[0], "Stream");
    const Json::Value& report = logged()[0];
    EXPECT_EQ(report["type"].asString(), "StreamStartSuccess");
    const Json::Value& basic = report["log"]["BasicInfo"];
    EXPECT_EQ(keysOf(basic), basicInfoKeys);
    EXPECT_EQ(basic["channel"].asInt(), 2);
    EXPECT_EQ(basic["streamType"].asString(), "extra1");
    EXPECT_EQ(basic["sessionType"].asString(), "server");
    EXPECT_EQ(basic["protocolType"].asString(), "udp");
    EXPECT_EQ(basic["serviceType"].asString(), "playback");
    EXPECT_EQ(report["log"]["MediaProtocolInfo"]["Rtsp"]["url"].asString(), "rtsp://u:p@cam/Streaming?authbasic=abc");
    const Json::Value& init = report["log"]["InitInfo"];
    // The client's layout has initconnectcost as well; the server's does without.
    EXPECT_EQ(keysOf(init), (std::vector<std::string>{"cost", "detail", "detailcost", "inittime", "threshold"}));
    // The total is 900 - 500 = 400, made up of 600 - 500 = 100 up to "describe" and 900 - 600 =
    // 300 after it.
    EXPECT_EQ(init["cost"].asUInt(), 400u);
    EXPECT_EQ(init["detailcost"].asString(), "initstart[0]->describe[100]->initend[300]");

    // Codes 1 and 32 read the same text, once; the peer address is left out,
    // the URL stays (the session hands it to its own peer).
    std::string text;
    ASSERT_TRUE(state->getEventInfo(32, text, 0));
    Json::Value stored = parse(text);
    EXPECT_FALSE(stored["log"]["BasicInfo"].isMember("remoteip"));
    EXPECT_FALSE(stored["log"]["BasicInfo"].isMember("remoteport"));
    EXPECT_TRUE(stored["log"]["MediaProtocolInfo"]["Rtsp"].isMember("url"));
    std::string again;
    // The text was used up through code 32, so code 1 finds nothing left.
    ASSERT_TRUE(state->getEventInfo(1, again, 0));
    EXPECT_EQ(again, "");
}

// A session that never reports holds no log for its life: the reporter asks
// for it at its first report, once.
TEST_F(SvrSessStateTest, TheLogIsAskedForAtTheFirstReportOnly)
{
    // SetUp has stored all the session details by now, and that alone must not request the log.
    EXPECT_EQ(errorLogFactory.made, 0);
    ASSERT_TRUE(state->setInitStart("start", 500));
    ASSERT_TRUE(state->initend(900, 0));
    // The second report must reuse the log: two documents, one request.
    ASSERT_TRUE(state->setExitStat("2026-01-01 00:00:00", 0x10000, "[bye]"));
    EXPECT_EQ(logged().size(), 2u);
    EXPECT_EQ(errorLogFactory.made, 1);
}

TEST_F(SvrSessStateTest, WorksWithoutAnErrorLog)
{
    // The fixture's reporter was created with the factory in place, so both are dropped and a new
    // reporter is made without it. Delivery has nowhere to go, yet the text must still be stored.
    state.reset();
    errorLogFactory.unregisterFactory(Maintenance::IErrorLog::IFactory::iid());
    state = makeReporter("Flumen::CSvrSessState");
    ASSERT_TRUE(state);
    ASSERT_TRUE(state->setInitStart("start", 1));
    ASSERT_TRUE(state->initend(2, 0));
    std::string text;
    ASSERT_TRUE(state->getEventInfo(1, text, 0));
    EXPECT_EQ(parse(text)["type"].asString(), "StreamStartSuccess");
    EXPECT_TRUE(logged().empty());
}

TEST_F(SvrSessStateTest, StoredTextsPerKindAndMedia)
{
    LostFrameStat video;
    video.trackId = 0;
    video.lostStartTime = "2026-03-10T10:00:00";
    ASSERT_TRUE(state->addLostFrameCalc(video));
    LostFrameStat other;
    // Track 2 is delivered to the log like track 0, but has no storage slot. Later reads therefore
    // find the text of track 0 alone.
    other.trackId = 2;
    ASSERT_TRUE(state->addLostFrameCalc(other));
    EXPECT_EQ(logged().size(), 2u);

    std::string text;
    // The last argument picks the media: 0 for video, 1 for audio.
    ASSERT_TRUE(state->getEventInfo(8, text, 0));
    Json::Value stored = parse(text);
    EXPECT_EQ(stored["log"]["LostFrameInfo"]["trackid"].asInt(), 0);
    // rfind from position 0 is a starts-with test, so the reporter may add something after the
    // given time.
    EXPECT_EQ(stored["log"]["LostFrameInfo"]["loststarttime"].asString().rfind("2026-03-10T10:00:00", 0), 0u);
    text = "kept";
    ASSERT_TRUE(state->getEventInfo(8, text, 0));
    EXPECT_EQ(text, "");
    ASSERT_TRUE(state->getEventInfo(8, text, 1)); // track 2 is neither video nor audio
    EXPECT_EQ(text, "");
    text = "kept";
    // An unknown media index succeeds too but leaves the string alone, unlike an empty slot, which
    // clears it. The preset "kept" tells the two apart.
    ASSERT_TRUE(state->getEventInfo(8, text, 7));
    EXPECT_EQ(text, "kept");

    ASSERT_TRUE(state->setExitStat("end", 5, "gone"));
    std::string exit1, exit2;
    // Codes 4 and 2 both give the exit text, and the first read does not use it up, unlike the
    // start and lost-frame texts.
    ASSERT_TRUE(state->getEventInfo(4, exit1, 0));
    ASSERT_TRUE(state->getEventInfo(2, exit2, 0));
    EXPECT_FALSE(exit1.empty());
    EXPECT_EQ(exit1, exit2);
    EXPECT_EQ(parse(exit1)["type"].asString(), "StreamStartFailed");
}

TEST_F(SvrSessStateTest, LostFrameAndDelayLayouts)
{
    LostFrameStat lost;
    lost.trackId = 5;
    lost.lostDuration = 999;
    lost.inBandwidth = 2048;
    lost.outBandwidth = 1000;
    ASSERT_TRUE(state->addLostFrameCalc(lost));
    // Points into the log's vector and must not be used once the delay report below has been
    // added.
    const Json::Value& l = logged().back()["log"]["LostFrameInfo"];
    EXPECT_EQ(keysOf(l), (std::vector<std::string>{"inbandwidth", "lostcount", "lostduration", "lostnum",
                                                   "loststarttime", "mediatype", "outbandwidth", "sysrecvbuffer",
                                                   "trackid"}));
    EXPECT_DOUBLE_EQ(l["inbandwidth"].asDouble(), 2.0);
    // Bandwidths are divided by 1024 and cut, not rounded, to three decimals: 1000 / 1024 =
    // 0.9765625 gives 0.976, where rounding would give 0.977.
    EXPECT_DOUBLE_EQ(l["outbandwidth"].asDouble(), 0.976);
    // Whole seconds, cut off: 999 / 1000 = 0.
    EXPECT_EQ(l["lostduration"].asUInt(), 0u);
    EXPECT_EQ(l["mediatype"].asString(), "audio");
    // Track 5 names the receive buffer here, 16 * 1024 bytes as 16, while the client names the
    // send buffer for it. The delay report below names the send buffer, 8.
    EXPECT_EQ(l["sysrecvbuffer"].asUInt(), 16u);
    EXPECT_EQ(l["loststarttime"].asString(), "");
    std::string text;
    ASSERT_TRUE(state->getEventInfo(8, text, 1));
    EXPECT_EQ(parse(text)["log"]["LostFrameInfo"]["trackid"].asInt(), 5);

    FrameDelayStat delay;
    delay.trackId = 5;
    delay.statPeriod = 5500;
    delay.inBandwidth = 10000000;
    delay.maxDelay = 700;
    delay.threshold = 300;
    ASSERT_TRUE(state->addFrameDelayCalc(delay));
    EXPECT_EQ(logged().back()["type"].asString(), "StreamDelay");
    const Json::Value& d = logged().back()["log"]["DelayInfo"];
    // A delay on track 5 has no mediatype, though a lost-frame report on the same track says
    // "audio". Track 0 further down does get "video".
    EXPECT_EQ(keysOf(d), (std::vector<std::string>{"delaystarttime", "inbandwidth", "maxdelay", "outbandwidth",
                                                   "statperiod", "syssendbuffer", "threshold", "trackid"}));
    // 10000000 / 1024 is exactly 9765.625, so nothing is cut.
    EXPECT_DOUBLE_EQ(d["inbandwidth"].asDouble(), 9765.625);
    // 5500 / 1000 = 5 with the rest dropped.
    EXPECT_EQ(d["statperiod"].asUInt(), 5u);
    EXPECT_EQ(d["syssendbuffer"].asUInt(), 8u);
    text = "kept";
    ASSERT_TRUE(state->getEventInfo(16, text, 1)); // track 5 delays are not kept
    EXPECT_EQ(text, "");

    delay.trackId = 0;
    ASSERT_TRUE(state->addFrameDelayCalc(delay));
    EXPECT_EQ(logged().back()["log"]["DelayInfo"]["mediatype"].asString(), "video");
    ASSERT_TRUE(state->getEventInfo(16, text, 0));
    EXPECT_EQ(parse(text)["type"].asString(), "StreamDelay");
}

TEST_F(SvrSessStateTest, AbnormalReportIsOnlyDelivered)
{
    // The three texts are the time, the type and the detail, and they appear unchanged under
    // curtime, type and detail.
    AbnormalStat stat{"2026-03-10T10:00:00Z", "jump", "pts went back"};
    ASSERT_TRUE(state->addStreamAbnormal(stat));
    const Json::Value& report = logged().back();
    EXPECT_EQ(report["type"].asString(), "StreamAbnormal");
    EXPECT_EQ(keysOf(report["log"]),
              (std::vector<std::string>{"BasicInfo", "MediaProtocolInfo", "StreamAbnormalInfo", "level"}));
    const Json::Value& info = report["log"]["StreamAbnormalInfo"];
    EXPECT_EQ(keysOf(info), (std::vector<std::string>{"curtime", "detail", "type"}));
    EXPECT_EQ(info["type"].asString(), "jump");
    EXPECT_EQ(info["detail"].asString(), "pts went back");
    // Its peer address stays in the document the host got.
    EXPECT_TRUE(report["log"]["BasicInfo"].isMember("remoteip"));
}

TEST_F(SvrSessStateTest, MissingArgumentsStoreNothing)
{
    EXPECT_FALSE(state->setRequestInfo("other", nullptr));
    // One null argument refuses the whole call: neither channel 9 nor the other numbers may be
    // taken over, so the report still shows the values from SetUp.
    EXPECT_FALSE(state->setSourceInfo(9, 3, 4, nullptr));
    ASSERT_TRUE(state->setInitStart("s", 1));
    ASSERT_TRUE(state->initend(2, 0));
    const Json::Value& log = logged().back()["log"];
    EXPECT_EQ(log["MediaProtocolInfo"]["Rtsp"]["requestid"].asString(), "r9");
    EXPECT_EQ(log["BasicInfo"]["channel"].asInt(), 2);
    EXPECT_EQ(log["BasicInfo"]["serviceType"].asString(), "playback");

    // An empty procedure, which the server reporter turns down.
    ISessionState::ReportProc proc;
    EXPECT_FALSE(state->setReportProc(proc));
    Json::Value out;
    EXPECT_FALSE(state->getEventInfoJson(2, out));
    EXPECT_EQ(state->getVersion().getName(), "CSvrSessState");
}

} // namespace
