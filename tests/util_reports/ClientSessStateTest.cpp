/*
 * Feeds a client-side session reporter with fixed clock values, sizes and codes and checks the
 * JSON documents it produces. The fixture points the reporter's procedure at a ReportCollector and
 * stores peer, source, socket and request details, which come back later under BasicInfo and
 * MediaProtocolInfo. A start runs through setInitStart, setInitstat and initend, an exit through
 * setExitStat, and a finished report is in the collector by the time the call returns. Some tests
 * then pull the same event again through getEventInfo or getEventInfoJson, to compare what is
 * stored with what was pushed.
 */
#include "ReportTestSupport.h"

#include "Fundus/Error.h"

using namespace Ostrel::Flumen;
using namespace ReportTest;

namespace {

class ClientSessStateTest : public ::testing::Test {
protected:
    // A fatal assertion here keeps the test body from running, so the tests can use state without
    // checking it. The stored values are the ones the expectations name: kind 2 in setIpInfo reads
    // back as "Rtsp", socket type 1 as "tcp".
    void SetUp() override
    {
        initFlumenClientStateComponent();
        state = makeReporter("Flumen::CClientSessState");
        ASSERT_TRUE(state);
        ASSERT_TRUE(state->setReportProc(collector.proc()));
        ASSERT_TRUE(state->setIpInfo("192.0.2.7", 50123, 2));
        // Channel 3 goes in although the client's report is expected to say -1, and the token in
        // the URL lets the tests see which outputs still carry it.
        ASSERT_TRUE(state->setSourceInfo(3, 1, 1, "rtsp://cam.example/live?token=s3cret"));
        ASSERT_TRUE(state->setSockType(1, false));
        ASSERT_TRUE(state->setRequestInfo("req-1", "agent/1.0"));
    }

    // Declared before state and so destroyed after it: the reporter holds a procedure bound to
    // this object's address.
    ReportCollector collector;
    Component::TComPtr<ISessionState> state;
};

TEST_F(ClientSessStateTest, InitReportFollowsTheLayoutAndTimeLine)
{
    ASSERT_TRUE(state->setInitStart("2026-03-10T10:00:00+08:00", 1000));
    ASSERT_TRUE(state->setInitstat("connect", 1200));
    // A threshold of 0 reports the start however long it took, here as a success.
    ASSERT_TRUE(state->initend(1500, 0));
    ASSERT_EQ(collector.reports.size(), 1u);
    // Refers into the collector's vector, so it holds until another report is pushed, which may
    // move the elements. Nothing below pushes one.
    const Json::Value& report = collector.reports[0];

    EXPECT_EQ(keysOf(report), (std::vector<std::string>{"log", "type"}));
    EXPECT_EQ(report["type"].asString(), "StreamStartSuccess");
    const Json::Value& log = report["log"];
    EXPECT_EQ(keysOf(log), (std::vector<std::string>{"BasicInfo", "InitInfo", "MediaProtocolInfo", "level"}));
    EXPECT_EQ(log["level"].asString(), "debug");

    const Json::Value& basic = log["BasicInfo"];
    EXPECT_EQ(keysOf(basic), basicInfoKeys);
    EXPECT_EQ(basic["channel"].asInt(), -1);           // the client never names a channel
    EXPECT_EQ(basic["mediaProtocol"].asString(), "Rtsp");
    EXPECT_EQ(basic["protocolType"].asString(), "tcp");
    EXPECT_EQ(basic["remoteip"].asString(), "192.0.2.7");
    EXPECT_EQ(basic["remoteport"].asInt(), 50123);
    EXPECT_EQ(basic["serviceType"].asString(), "monitor");
    EXPECT_EQ(basic["sessionType"].asString(), "client");
    EXPECT_EQ(basic["streamType"].asString(), "");

    const Json::Value& protocol = log["MediaProtocolInfo"];
    EXPECT_EQ(keysOf(protocol), (std::vector<std::string>{"Rtsp"}));
    EXPECT_EQ(keysOf(protocol["Rtsp"]), (std::vector<std::string>{"requestid", "url", "userAgent"}));
    // The host's report keeps the URL whole.
    EXPECT_EQ(protocol["Rtsp"]["url"].asString(), "rtsp://cam.example/live?token=s3cret");

    const Json::Value& init = log["InitInfo"];
    EXPECT_EQ(keysOf(init), (std::vector<std::string>{"cost", "detail", "detailcost", "initconnectcost", "inittime",
                                                      "threshold"}));
    // The total runs from the start to the end, 1500 - 1000 = 500. The connect cost runs from the
    // start to the "connect" step, 1200 - 1000 = 200.
    EXPECT_EQ(init["cost"].asUInt(), 500u);
    EXPECT_EQ(init["initconnectcost"].asUInt(), 200u);
    EXPECT_EQ(init["threshold"].asUInt(), 0u);
    // detail gives the clock value of a step, detailcost the time since the step before it: 1200 -
    // 1000 = 200, then 1500 - 1200 = 300.
    EXPECT_EQ(init["detail"].asString(), "initstart[1000]->connect[1200]->initend[1500]");
    EXPECT_EQ(init["detailcost"].asString(), "initstart[0]->connect[200]->initend[300]");
    EXPECT_EQ(init["inittime"].asString(), "2026-03-10T10:00:00+08:00");

    // The stored text has neither the peer nor the URL, and is handed out once.
    std::string text;
    ASSERT_TRUE(state->getEventInfo(1, text, 0));
    Json::Value stored = parse(text);
    EXPECT_EQ(stored["type"].asString(), "StreamStartSuccess");
    EXPECT_FALSE(stored["log"]["BasicInfo"].isMember("remoteip"));
    EXPECT_FALSE(stored["log"]["BasicInfo"].isMember("remoteport"));
    EXPECT_FALSE(stored["log"]["MediaProtocolInfo"]["Rtsp"].isMember("url"));
    // Searches the whole text, so the token would be found under any member and not just under
    // url.
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    // Filled beforehand to show that a second read succeeds and overwrites the string with an
    // empty one. Code 2 does the same here, since no exit has been set.
    std::string again = "untouched";
    ASSERT_TRUE(state->getEventInfo(1, again, 0));
    EXPECT_EQ(again, "");
    ASSERT_TRUE(state->getEventInfo(2, again, 0));
    EXPECT_EQ(again, "");
}

TEST_F(ClientSessStateTest, ThresholdDecidesBetweenNoReportAndTimeOut)
{
    ASSERT_TRUE(state->setInitStart("t0", 10000));
    // Took 12500 - 10000 = 2500, within the threshold of 3000: the call succeeds without a report
    // and drops the start, so the next step has nothing to attach to.
    EXPECT_TRUE(state->initend(12500, 3000));
    EXPECT_TRUE(collector.reports.empty());
    // The steps are gone and the start never counted as done.
    EXPECT_FALSE(state->setInitstat("connect", 12600));
    ASSERT_TRUE(state->setExitStat("t1", 0, "bye"));
    ASSERT_EQ(collector.reports.size(), 1u);
    EXPECT_EQ(collector.reports[0]["type"].asString(), "StreamStartFailed");

    ASSERT_TRUE(state->setInitStart("t2", 20000));
    // Took 23001 - 20000 = 3001, one above the threshold, which marks the boundary from the slow
    // side.
    ASSERT_TRUE(state->initend(23001, 3000));
    ASSERT_EQ(collector.reports.size(), 2u);
    EXPECT_EQ(collector.reports[1]["type"].asString(), "StreamStartTimeOut");
    EXPECT_EQ(collector.reports[1]["log"]["level"].asString(), "error");
    // No "connect" step was set in this start, so there is no connect time to give.
    EXPECT_EQ(collector.reports[1]["log"]["InitInfo"]["initconnectcost"].asUInt(), 0u);

    // A start that was reported, even as a time-out, counts as done, so the exit is now a
    // disconnect and not a failed start.
    ASSERT_TRUE(state->setExitStat("t3", 0, "bye"));
    EXPECT_EQ(collector.reports[2]["type"].asString(), "StreamDisconnect");
}

TEST_F(ClientSessStateTest, StepsNeedAStart)
{
    // None of these calls follows a setInitStart, so they are refused and nothing reaches the
    // collector.
    EXPECT_FALSE(state->initend(100, 0));
    EXPECT_FALSE(state->setInitstat("connect", 50));
    EXPECT_FALSE(state->setInitstat(nullptr, 50));
    EXPECT_TRUE(collector.reports.empty());
}

TEST_F(ClientSessStateTest, ExitReportCarriesBothCodes)
{
    // The main code sits in the upper 16 bits and the extra code in the lower 16: 150 * 65536 + 3
    // = 9830403. The report gives the number whole and its detail text gives the two halves.
    uint32_t code = (150u << 16) | 3u;
    // A null detail is refused. The single report counted after the next call shows that this one
    // pushed nothing.
    EXPECT_FALSE(state->setExitStat("t", code, nullptr));
    ASSERT_TRUE(state->setExitStat("2026-03-10T10:05:00Z", code, "peer closed"));
    ASSERT_EQ(collector.reports.size(), 1u);
    const Json::Value& log = collector.reports[0]["log"];
    EXPECT_EQ(keysOf(log), (std::vector<std::string>{"BasicInfo", "ExitInfo", "MediaProtocolInfo", "level"}));
    const Json::Value& exit = log["ExitInfo"];
    EXPECT_EQ(keysOf(exit), (std::vector<std::string>{"detail", "exitcode", "exittime", "inittime"}));
    EXPECT_EQ(exit["exitcode"].asUInt(), 150u * 65536u + 3u);
    EXPECT_EQ(exit["detail"].asString(), "peer closed[mainCode:150, extraCode:3]");
    EXPECT_EQ(exit["exittime"].asString(), "2026-03-10T10:05:00Z");

    // The on-demand exit report reads the stored fields and keeps the URL.
    Json::Value onDemand;
    // Builds the document for the caller and pushes nothing, as the unchanged count at the end
    // shows. The type is a failed start because no start was ever finished on this reporter.
    ASSERT_TRUE(state->getEventInfoJson(4, onDemand));
    EXPECT_EQ(onDemand["type"].asString(), "StreamStartFailed");
    EXPECT_EQ(onDemand["log"]["ExitInfo"]["detail"].asString(), "peer closed[mainCode:150, extraCode:3]");
    EXPECT_TRUE(onDemand["log"]["MediaProtocolInfo"]["Rtsp"].isMember("url"));
    // The value of the time is left open; it just has to be there.
    EXPECT_FALSE(onDemand["log"]["ExitInfo"]["exittime"].asString().empty());
    Json::Value other;
    EXPECT_FALSE(state->getEventInfoJson(8, other));
    EXPECT_EQ(collector.reports.size(), 1u);
}

TEST_F(ClientSessStateTest, LostFrameReportByTrack)
{
    // Send size first, then receive size, both in bytes. The reports give them in units of 1024,
    // so 64 and 256 come back.
    ASSERT_TRUE(state->setSockBufInfo(64 * 1024, 256 * 1024));
    // The track id decides the media type and which buffer is named: track 5 is audio like track
    // 1, but reports the send buffer.
    struct Case {
        int track;
        const char* mediaType; // null: no member
        const char* buffer;
        unsigned kb;
    } cases[] = {{0, "video", "sysrecvbuffer", 256}, {1, "audio", "sysrecvbuffer", 256},
                 {2, nullptr, "sysrecvbuffer", 256}, {5, "audio", "syssendbuffer", 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.track);
        // Emptied so that index 0 is the report of this case.
        collector.reports.clear();
        LostFrameStat stat;
        stat.trackId = c.track;
        stat.lostStartTime = nullptr;
        stat.lostDuration = 2999;
        stat.lostNumber = 4;
        stat.lostCount = 9;
        ASSERT_TRUE(state->addLostFrameCalc(stat));
        ASSERT_EQ(collector.reports.size(), 1u);
        EXPECT_EQ(collector.reports[0]["type"].asString(), "StreamLostFrame");
        const Json::Value& lost = collector.reports[0]["log"]["LostFrameInfo"];
        // Listed and extended in alphabetical order, because keysOf returns sorted names.
        std::vector<std::string> keys = {"lostcount", "lostduration", "lostnum", "loststarttime"};
        if (c.mediaType)
            keys.push_back("mediatype");
        keys.push_back(c.buffer);
        keys.push_back("trackid");
        EXPECT_EQ(keysOf(lost), keys);
        if (c.mediaType) {
            EXPECT_EQ(lost["mediatype"].asString(), c.mediaType);
        }
        EXPECT_EQ(lost[c.buffer].asUInt(), c.kb);
        // Whole seconds with the rest cut off: 2999 / 1000 = 2.
        EXPECT_EQ(lost["lostduration"].asUInt(), 2u);
        EXPECT_EQ(lost["loststarttime"].asString(), "");
        EXPECT_EQ(lost["trackid"].asInt(), c.track);
    }
}

TEST_F(ClientSessStateTest, LongAddressIsCutAndServerOnlyOperationsRefuse)
{
    // Longer than the reporter keeps: 45 characters go in and 39 come out, and the call still
    // succeeds.
    std::string address(45, 'a');
    ASSERT_TRUE(state->setIpInfo(address.c_str(), 1, 5));
    // The refused null leaves the stored address in place, as the report below shows.
    EXPECT_FALSE(state->setIpInfo(nullptr, 1, 5));
    ASSERT_TRUE(state->setInitStart("t", 1));
    ASSERT_TRUE(state->initend(2, 0));
    const Json::Value& basic = collector.reports.back()["log"]["BasicInfo"];
    EXPECT_EQ(basic["remoteip"].asString(), std::string(39, 'a'));
    EXPECT_EQ(basic["mediaProtocol"].asString(), "Httpprivate");

    // Cleared first, so the code read afterwards must come from the refused call.
    Fundus::setLastError(0);
    EXPECT_FALSE(state->addFrameDelayCalc(FrameDelayStat{}));
    EXPECT_EQ(Fundus::getLastError(), Fundus::errReserved);
    EXPECT_FALSE(state->addStreamAbnormal(AbnormalStat{}));
    EXPECT_FALSE(state->rev_func1());
    EXPECT_EQ(state->getVersion().getName(), "CClientSessState");
}

TEST_F(ClientSessStateTest, UnknownSocketTypeReportsUnknow)
{
    // Replaces the type set in SetUp. A type without a name does not stop the report; it appears
    // as "unknow", spelled that way in the output.
    ASSERT_TRUE(state->setSockType(4, false));
    ASSERT_TRUE(state->setInitStart("t", 1));
    ASSERT_TRUE(state->initend(2, 0));
    EXPECT_EQ(collector.reports.back()["log"]["BasicInfo"]["protocolType"].asString(), "unknow");
}

} // namespace
