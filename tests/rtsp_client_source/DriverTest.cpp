// The stream sources' RTSP client: its play control reaches a real server
// (flumen-host playing a recording) one request at a time and in order; the
// session's end reaches the owner once; stopping never hangs.
#include "support/MissingPeer.h"
#include "RtspTap.h"
#include "SourceTestSupport.h"

#include "Rtsp/Client/RtspClient.h"
#include "Rtsp/Client/RtspClientDefs.h"

#include "Tessel/NetHandler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace SourceTest {
namespace {

using Ostrel::Flumen::CRtspClient;

CRtspClient* makeDriver(CDriverFrames& frames)
{
    return new CRtspClient(CRtspClient::FrameProc(&CDriverFrames::onFrame, &frames));
}

void closeDriver(CRtspClient* driver)
{
    driver->clearFrameProc();
    driver->Close();
}

// The PAUSE and PLAY requests after the first PLAY, with what they carry.
std::vector<std::string> controlRequests(CRtspTap& tap)
{
    std::vector<std::string> out;
    bool first = true;
    for (const CRtspTap::Request& r : tap.requests()) {
        if (r.method == "PLAY" && first) {
            first = false;
            continue;
        }
        if (first || (r.method != "PLAY" && r.method != "PAUSE"))
            continue;
        std::string text = r.method;
        if (!r.header("Range").empty()) {
            text += ' ';
            text += r.header("Range");
        }
        if (!r.header("Speed").empty()) {
            text += " speed ";
            text += r.header("Speed");
        }
        out.push_back(text);
    }
    return out;
}

class DriverTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_host = sharedHost(m_why);
        if (!m_host)
            FLUMEN_SKIP_OR_FAIL() << m_why;
    }
    void TearDown() override
    {
        std::string why;
        if (m_host && !IsSkipped()) {
            EXPECT_TRUE(m_host->healthy(why)) << why;
        }
    }
    std::string recordingUrl(int port) const { return "rtsp://127.0.0.1:" + std::to_string(port) + "/default.mp4"; }

    TestSupport::CServedHost* m_host = nullptr;
    std::string m_why;
};

TEST_F(DriverTest, PlayControlGoesOutInOrderOneAnswerAtATime)
{
    CRtspTap tap(m_host->port());
    CDriverFrames frames;
    CRtspClient* driver = makeDriver(frames);
    ASSERT_TRUE(driver->start(recordingUrl(tap.port()), "admin", m_host->password(), "RtpOverRtsp"));
    // A second start while the session lives changes nothing.
    EXPECT_FALSE(driver->start(recordingUrl(tap.port()), "admin", m_host->password(), "RtpOverRtsp"));
    ASSERT_TRUE(tap.waitFor("PLAY", 1, 20s));
    ASSERT_TRUE(frames.waitFrames(20, 20s)) << "no frames from the recording";
    const auto firstPlay = tap.requests();
    bool rangeFromStart = false;
    for (const auto& r : firstPlay)
        rangeFromStart = rangeFromStart || (r.method == "PLAY" && r.header("Range") == "npt=0.000000-");
    EXPECT_TRUE(rangeFromStart);

    ASSERT_TRUE(driver->pause());
    EXPECT_FALSE(driver->pause()) << "a paused driver refuses another pause";
    ASSERT_TRUE(tap.waitFor("PAUSE", 1, 20s));
    // While paused a seek only changes what the next resume plays.
    EXPECT_TRUE(driver->seekBySeconds(2.0f));
    ASSERT_TRUE(driver->resume());
    EXPECT_FALSE(driver->resume()) << "a playing driver refuses resume";
    ASSERT_TRUE(tap.waitFor("PLAY", 2, 20s));

    // Two changes in a row while a PLAY may still be outstanding: both wait
    // in the queue and go one by one.
    EXPECT_TRUE(driver->seekBySeconds(1.0f));
    EXPECT_TRUE(driver->setSpeed(2.0f));
    ASSERT_TRUE(tap.waitFor("PLAY", 4, 20s));
    EXPECT_FLOAT_EQ(driver->getSpeed(), 2.0f);
    const long before = frames.frames();
    EXPECT_TRUE(frames.waitFrames(before + 10, 20s)) << "no frames after the last PLAY";

    driver->stop();
    ASSERT_TRUE(tap.waitFor("TEARDOWN", 1, 20s));
    EXPECT_EQ(driver->state(), CRtspClient::stateStopped);
    // Stopped: play control reaches nobody.
    EXPECT_FALSE(driver->resume());

    const std::vector<std::string> expected = {
        "PAUSE", "PLAY npt=2.000000- speed 1.000", "PAUSE", "PLAY npt=1.000000- speed 1.000", "PAUSE",
        "PLAY speed 2.000",
    };
    EXPECT_EQ(controlRequests(tap), expected);
    EXPECT_EQ(frames.empties(), 0) << "a stop asked for by the owner is not a failure";
    closeDriver(driver);
}

TEST_F(DriverTest, SessionEndReachesTheOwnerOnce)
{
    CDriverFrames frames;
    CRtspClient* driver = makeDriver(frames);
    // The session's messages as it posts them, in order: the end, then a
    // failure.
    Tessel::CNetHandler session;
    session.NotifySerial(driver->GetID(), Ostrel::Flumen::MSG_RTSP_FINISH, 0, 1);
    session.NotifySerial(driver->GetID(), Ostrel::Flumen::MSG_RTSP_FAIL, Ostrel::Flumen::rtspCodeConnectFailed, 2);
    ASSERT_TRUE(frames.waitEmpty(10s));
    // Nothing can be waited on for "no second report": give the failure,
    // queued right behind the end, a moment.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(frames.empties(), 1);
    EXPECT_EQ(frames.lastEmptyIndex(), -1);
    EXPECT_EQ(driver->getErrorCode(), 0) << "the end reports 0";
    EXPECT_EQ(driver->state(), CRtspClient::stateStopped);
    closeDriver(driver);
}

TEST_F(DriverTest, FailedServerReportsOnceAndTlsSocketTypeIsTaken)
{
    CDriverFrames frames;
    CRtspClient* driver = makeDriver(frames);
    // Socket type 3 is taken as the asynchronous TLS stream; the server
    // speaks plain RTSP, so the session fails.
    driver->setSockType(3);
    driver->start(recordingUrl(m_host->port()), "admin", m_host->password(), "RtpOverRtsp");
    EXPECT_EQ(driver->socketType(), 8);
    ASSERT_TRUE(frames.waitEmpty(30s));
    EXPECT_EQ(frames.empties(), 1);
    EXPECT_NE(driver->getErrorCode(), -1);
    EXPECT_EQ(driver->state(), CRtspClient::stateStopped);
    closeDriver(driver);
}

TEST_F(DriverTest, OptionsNeedASessionOrWaitForPlay)
{
    CDriverFrames frames;
    CRtspClient* driver = makeDriver(frames);
    const int packetType = 2;
    EXPECT_EQ(driver->setOptions(CRtspClient::optionPacketType, &packetType), -1) << "no session yet";
    EXPECT_EQ(driver->setOptions(CRtspClient::optionPacketType, nullptr), -1);
    const int strategy = 1;
    EXPECT_EQ(driver->setOptions(CRtspClient::optionVrqStrategy, &strategy), 0) << "kept until PLAY is answered";
    EXPECT_EQ(driver->setOptions(CRtspClient::optionVrqStrategy, nullptr), -2);
    EXPECT_EQ(driver->setOptions(3, &strategy), -1);
    EXPECT_FALSE(driver->setIFrame()) << "kept pending until PLAY is answered";
    ASSERT_TRUE(driver->start(recordingUrl(m_host->port()), "admin", m_host->password(), "RtpOverRtsp"));
    ASSERT_TRUE(frames.waitFrames(5, 20s));
    EXPECT_EQ(driver->setOptions(CRtspClient::optionVrqStrategy, &strategy), 0);
    closeDriver(driver);
}

// A session's messages may still wait for the driver when the driver has
// already gone on to its next session (a host that stops and starts again):
// those of any other sender than the current session change nothing.
TEST_F(DriverTest, MessagesOfAnEarlierSessionChangeNothing)
{
    struct Case {
        const char* name;
        unsigned int msg;
        long code;
    };
    const Case cases[] = {
        {"its PLAY answer", Ostrel::Flumen::MSG_RTSP_PLAY, 0},
        {"its description", Ostrel::Flumen::MSG_RTSP_READY, 0},
        {"its failure", Ostrel::Flumen::MSG_RTSP_FAIL, Ostrel::Flumen::rtspCodeConnectFailed},
    };
    for (const Case& c : cases) {
        CRtspTap tap(m_host->port());
        // The current session gets no answer yet, so the earlier message is
        // read first: the driver reads its messages in the order they came.
        tap.hold(true);
        CDriverFrames frames;
        CRtspClient* driver = makeDriver(frames);
        ASSERT_TRUE(driver->start(recordingUrl(tap.port()), "admin", m_host->password(), "RtpOverRtsp")) << c.name;
        Tessel::CNetHandler earlier;
        earlier.NotifySerial(driver->GetID(), c.msg, c.code, 1);
        tap.hold(false);
        EXPECT_TRUE(tap.waitFor("PLAY", 1, 20s)) << c.name;
        EXPECT_TRUE(frames.waitFrames(5, 20s)) << c.name;
        EXPECT_EQ(frames.empties(), 0) << c.name;
        EXPECT_EQ(driver->state(), CRtspClient::stateStarted) << c.name;
        closeDriver(driver);
    }
}

// Play control from one thread while another stops and closes the driver:
// every call returns, nothing is used after it is gone (ASan), the close
// never waits for ever.
TEST_F(DriverTest, CloseWhilePlayControlRuns)
{
    for (int round = 0; round < 3; ++round) {
        CDriverFrames frames;
        CRtspClient* driver = makeDriver(frames);
        ASSERT_TRUE(driver->start(recordingUrl(m_host->port()), "admin", m_host->password(), "RtpOverRtsp"));
        ASSERT_TRUE(frames.waitFrames(1, 20s));
        std::atomic<bool> done{false};
        std::thread control([&] {
            for (int i = 0; !done; ++i) {
                switch (i % 5) {
                case 0: driver->pause(); break;
                case 1: driver->resume(); break;
                case 2: driver->seekBySeconds(static_cast<float>(i % 3)); break;
                case 3: driver->setUserAgent("Tester/" + std::to_string(i)); break;
                default: driver->setIFrame(); break;
                }
                std::this_thread::yield();
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50 * round));
        const auto begin = std::chrono::steady_clock::now();
        driver->stop();
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
        done = true;
        control.join();
        closeDriver(driver);
    }
}

} // namespace
} // namespace SourceTest
