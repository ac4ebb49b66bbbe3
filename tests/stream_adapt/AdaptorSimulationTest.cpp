// The multi-rate adaptor driven by synthetic feedback traces: a stream of
// three levels through a bottleneck link with a player buffer; the server
// follows every switch the adaptor asks for at the next key frame.
#include "AdaptFrames.h"
#include "StreamAdaptive/StreamAdaptor/MultiRateAdaptor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

// Runs the adaptor on simulated time: nowMicros() returns a field that CTrace sets to a frame's
// receive time just before it calls input(). Switches the adaptor asks for come back through
// CObserver, and CTrace applies the latest one at its next key frame, which changes the frame
// sizes and so the load on the link. The tests then check the recorded level ids and the adaptor's
// own index and counters.
class CClockedAdaptor : public CMultiRateAdaptor {
public:
    uint64_t now = 1000000;

protected:
    uint64_t nowMicros() const override { return now; }
};

// Keeps level ids in the order they were asked for, so front() is the first switch and back() the
// latest.
struct CObserver : IStreamAdaptorEventObserver {
    std::vector<int> levels;
    void onSwitchLevelEvent(int level) override { levels.push_back(level); }
};

// One stretch of the trace.
struct Phase {
    double seconds;
    uint32_t capacityKbps; // bottleneck; the queue grows when the level needs more
    uint32_t loseEvery;    // every n-th frame never arrives (0: none)
    int32_t bufferMs;      // player buffer reported with each frame (-1 unknown)
    uint32_t stallEvery;   // every n-th frame comes after an extra 700 ms (0: none)
};

// Listed out of bitrate order, so ids and indexes must not be mixed up: after init() has sorted
// them, ids 10, 20 and 30 sit at indexes 0, 1 and 2.
const StreamLevelInfo levels[] = {
    {30, 2048, 1920, 1080}, {10, 512, 640, 360}, {20, 1024, 1280, 720}};

class CTrace {
public:
    explicit CTrace(CClockedAdaptor& adaptor, CObserver& observer, int startLevel)
        : m_adaptor(adaptor), m_observer(observer), m_level(startLevel)
    {
    }

    // Sequence, link queue and stall shift carry over between calls, so several phases form one
    // unbroken trace. The sequence starts at 1, so 24 P frames come before the first key frame.
    void run(const Phase& phase)
    {
        const uint32_t frames = static_cast<uint32_t>(phase.seconds * 25);
        for (uint32_t i = 0; i < frames; ++i, ++m_sequence) {
            const bool key = m_sequence % 25 == 0;
            if (key && m_wanted != m_level && m_wanted >= 0)
                m_level = m_wanted; // the server switches at a key frame
            const StreamLevelInfo& l = levelById(m_level);
            // Bytes per frame at 25 fps. For 1024 kbps this is 5120, so a key frame has 20480
            // bytes and each of the 24 others 4480: together 128000, exactly one second of the
            // level's bitrate.
            const size_t average = l.bitrate * 1000 / 8 / 25;
            const size_t size = key ? average * 4 : average * 21 / 24;
            const uint64_t sendUs = uint64_t(m_sequence) * 40000;
            // Bottleneck queue: a frame leaves after the one before it.
            m_linkFree = std::max(m_linkFree, sendUs) + size * 8 * 1000 / phase.capacityKbps;
            // Travel time of 20 ms on top of the queue. At 700 kbps a P frame of level 30 (8960
            // bytes) holds the link for 102400 us while the next one is sent after 40000, so the
            // delay grows with every such frame.
            uint64_t receiveUs = m_linkFree + 20000;
            if (phase.stallEvery && m_sequence % phase.stallEvery == phase.stallEvery - 1)
                m_stallShift += 700000;
            // The shift is not taken back, so a stall delays the frame it hits and all later ones.
            receiveUs += m_stallShift;
            // A lost frame has already used its link time, and the loop still advances the
            // sequence, so the adaptor meets a gap. With 10, frames 9, 19, 29 and so on are lost,
            // which spares the key frames at multiples of 25.
            if (phase.loseEvery && m_sequence % phase.loseEvery == phase.loseEvery - 1)
                continue;
            Corsa::CMediaFrame frame = AdaptTest::privateVideo(key ? 'I' : 'P', m_sequence, sendUs / 1000,
                                                               static_cast<uint16_t>(l.width),
                                                               static_cast<uint16_t>(l.height), size);
            StreamFeedbackInfo feedback;
            feedback.bufferTime = phase.bufferMs;
            feedback.frameRate = 25.0;
            m_adaptor.now = 1000000 + receiveUs;
            m_adaptor.input(0, frame, feedback);
            if (!m_observer.levels.empty())
                m_wanted = m_observer.levels.back();
        }
    }
    int level() const { return m_level; }

private:
    static const StreamLevelInfo& levelById(int id)
    {
        for (const StreamLevelInfo& l : levels)
            if (static_cast<int>(l.level) == id)
                return l;
        // An unknown id falls back to the first entry, level 30.
        return levels[0];
    }

    CClockedAdaptor& m_adaptor;
    CObserver& m_observer;
    int m_level;
    int m_wanted = -1;
    uint32_t m_sequence = 1;
    uint64_t m_linkFree = 0;
    uint64_t m_stallShift = 0;
};

class AdaptorSimulation : public ::testing::Test {
protected:
    void SetUp() override
    {
        initFlumenAdaptiveStreamComponent();
        StreamAdaptorConfig config;
        config.adaptEnable = true;
        config.levels = levels;
        config.levelCount = 3;
        ASSERT_EQ(adaptor.init(config), 0);
        adaptor.attach(&observer);
        ASSERT_EQ(adaptor.start(), 0);
    }
    CClockedAdaptor adaptor;
    CObserver observer;
};

} // namespace

TEST(Adaptor, LevelsAreOrderedAndLookedUp)
{
    CClockedAdaptor adaptor;
    StreamAdaptorConfig config;
    config.levels = levels;
    // An empty level list is refused, and the same object still accepts a good configuration
    // afterwards.
    config.levelCount = 0;
    EXPECT_EQ(adaptor.init(config), -1);
    EXPECT_TRUE(adaptor.levels().empty());
    config.levelCount = 3;
    ASSERT_EQ(adaptor.init(config), 0);
    ASSERT_EQ(adaptor.levels().size(), 3u);
    EXPECT_EQ(adaptor.levels()[0].bitrate, 512u);
    EXPECT_EQ(adaptor.levels()[2].bitrate, 2048u);
    EXPECT_EQ(adaptor.maxIndex(), 2);
    EXPECT_EQ(adaptor.minIndex(), 0);
    StreamLevelInfo out;
    EXPECT_EQ(adaptor.getLevelInfo(20, &out), 0);
    EXPECT_EQ(out.width, 1280u);
    EXPECT_EQ(adaptor.getLevelInfo(99, &out), -1);
    Corsa::CMediaFrame frame = AdaptTest::privateVideo('I', 1, 0, 1280, 720, 100);
    EXPECT_EQ(adaptor.input(0, frame, StreamFeedbackInfo()), -1); // not started
    CObserver o;
    EXPECT_TRUE(adaptor.attach(&o));
    EXPECT_FALSE(adaptor.attach(&o));
}

TEST_F(AdaptorSimulation, SteadyLinkWithRoomSwitchesUpOnce)
{
    CTrace trace(adaptor, observer, 20);
    trace.run({40, 20000, 0, 1000, 0});
    ASSERT_FALSE(observer.levels.empty());
    EXPECT_EQ(observer.levels.front(), 30);
    EXPECT_EQ(trace.level(), 30);
    EXPECT_EQ(adaptor.curIndex(), 2);
    EXPECT_EQ(adaptor.status(), AdaptorStatus::running);
}

// Only level 10 (512 kbps) fits into 700 kbps. The last switch is checked, not the first, so a
// stop at level 20 on the way is allowed.
TEST_F(AdaptorSimulation, CongestedLinkSwitchesDownToWhatFits)
{
    CTrace trace(adaptor, observer, 30);
    trace.run({20, 700, 0, 1000, 0});
    ASSERT_FALSE(observer.levels.empty());
    EXPECT_EQ(observer.levels.back(), 10);
    EXPECT_EQ(adaptor.curIndex(), 0);
}

// The link has ample room, so no queue builds up and the missing frames are the only sign of
// trouble.
TEST_F(AdaptorSimulation, LossyLinkSwitchesDown)
{
    CTrace trace(adaptor, observer, 20);
    trace.run({30, 20000, 10, 1000, 0});
    ASSERT_FALSE(observer.levels.empty());
    EXPECT_EQ(observer.levels.front(), 10);
}

TEST_F(AdaptorSimulation, PlayerBufferRunningLowSwitchesDown)
{
    CTrace trace(adaptor, observer, 30);
    trace.run({3, 20000, 0, 1000, 0});
    EXPECT_TRUE(observer.levels.empty());
    // The reported buffer drops to 50 ms while every fifth frame adds 700 ms of delay. The first
    // switch must go one step down, to level 20, not straight to the lowest.
    trace.run({10, 20000, 0, 50, 5});
    ASSERT_FALSE(observer.levels.empty());
    EXPECT_EQ(observer.levels.front(), 20);
}

TEST_F(AdaptorSimulation, RecoveryAfterADownNeverGoesUpAgain)
{
    CTrace trace(adaptor, observer, 30);
    trace.run({20, 700, 0, 1000, 0});
    ASSERT_FALSE(observer.levels.empty());
    const size_t switches = observer.levels.size();
    trace.run({40, 20000, 0, 1000, 0});
    EXPECT_EQ(observer.levels.size(), switches);
}

TEST_F(AdaptorSimulation, DisabledAdaptorNeverSwitches)
{
    adaptor.enable(false);
    CTrace trace(adaptor, observer, 30);
    trace.run({20, 700, 0, 1000, 0});
    EXPECT_TRUE(observer.levels.empty());
    adaptor.stop();
    Corsa::CMediaFrame frame = AdaptTest::privateVideo('I', 1, 0, 1280, 720, 100);
    EXPECT_EQ(adaptor.input(0, frame, StreamFeedbackInfo()), -1);
    EXPECT_EQ(adaptor.enable(true), -1);
}

TEST_F(AdaptorSimulation, SwitchUpThatLandsIsVerifiedByTheNextDecision)
{
    // Up to the top level, then congestion at once: the first decision after
    // the landed switch is a down, which counts as a failed probe.
    CTrace trace(adaptor, observer, 20);
    // Short runs of 5 frames end the loop soon after the key frame that lands the switch, before
    // the adaptor has seen much of the new level. The limit of 400 runs is 80 s of stream.
    for (int i = 0; i < 400 && trace.level() != 30; ++i)
        trace.run({0.2, 20000, 0, 1000, 0});
    ASSERT_EQ(trace.level(), 30);
    EXPECT_EQ(adaptor.switchUpFailedCount(), 0);
    trace.run({20, 700, 0, 1000, 0});
    EXPECT_EQ(adaptor.switchUpFailedCount(), 1);
    EXPECT_EQ(observer.levels.back(), 10);
}
