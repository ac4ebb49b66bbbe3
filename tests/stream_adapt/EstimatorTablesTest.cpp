// Tables of the estimators: states and names, trendline thresholds and
// grouping, loss and delay rate control, the probe bounds, the key-frame
// bandwidth, evaluation timing and the smoothness judgement.
#include "AdaptFrames.h"
#include "StreamAdaptive/StreamAnalyzer/FeedbackStreamController.h"

#include <gtest/gtest.h>

using namespace Ostrel::Flumen;
using AdaptTest::feedback;
using AdaptTest::videoFrame;

// Checks the estimators one at a time with hand-made frames and feedback, then the controller that
// combines their judgements. Time exists only as the receive times given to the frames, so limits
// can be hit to the microsecond. The state table here underlies later cases: a fresh loss or delay
// estimator starts in hold, so one normal reading takes it to increase.
TEST(AdaptStates, ValuesNamesAndTransitions)
{
    EXPECT_EQ(RateControlState::wait, 0);
    EXPECT_EQ(RateControlState::decrease, 3);
    EXPECT_EQ(SmoothState::buffering, 2);
    EXPECT_EQ(BandwidthUsage::overusing, 2);
    EXPECT_STREQ(rateControlStateName(1), "Hold");
    EXPECT_STREQ(rateControlStateName(-1), "Unknown");
    EXPECT_STREQ(smoothStateName(1), "Fluency");
    EXPECT_STREQ(bandwidthUsageName(1), "Underusing");
    // Recovery takes two steps: a normal reading lifts decrease only to hold, and a second one
    // lifts hold to increase. Underusing pulls increase back to hold, and wait is left alone by
    // normal and unknown readings.
    const struct {
        int usage, before, after;
    } transitions[] = {
        {BandwidthUsage::normal, RateControlState::decrease, RateControlState::hold},
        {BandwidthUsage::normal, RateControlState::hold, RateControlState::increase},
        {BandwidthUsage::normal, RateControlState::increase, RateControlState::increase},
        {BandwidthUsage::normal, RateControlState::wait, RateControlState::wait},
        {BandwidthUsage::underusing, RateControlState::increase, RateControlState::hold},
        {BandwidthUsage::overusing, RateControlState::hold, RateControlState::decrease},
        {BandwidthUsage::unknown, RateControlState::wait, RateControlState::wait},
    };
    for (const auto& t : transitions)
        EXPECT_EQ(nextRateControlState(t.usage, t.before), t.after) << t.usage << " " << t.before;
}

TEST(Trendline, ThresholdsFollowTheGop)
{
    CTrendlineEstimator t;
    ASSERT_EQ(t.initThreshold(feedback(25, 25)), 0);
    EXPECT_EQ(t.windowSize(), 52);
    EXPECT_EQ(t.overusingCountThreshold(), 2);
    EXPECT_EQ(t.normalCountThreshold(), 7);
    EXPECT_DOUBLE_EQ(t.overusingTimeThreshold(), 50.0);
    EXPECT_DOUBLE_EQ(t.normalTimeThreshold(), 150.0);
    ASSERT_EQ(t.initThreshold(feedback(50, 25)), 0);
    EXPECT_EQ(t.windowSize(), 63);
    EXPECT_EQ(t.overusingCountThreshold(), 3);
    EXPECT_EQ(t.normalCountThreshold(), 9);
    // A GOP of 0 is refused, and the thresholds of the last good call stay: the window is still
    // 63.
    EXPECT_EQ(t.initThreshold(feedback(0, 25)), -1);
    EXPECT_EQ(t.windowSize(), 63);
}

// Mind the argument order: computeDeltas() takes send time then arrival time, newTimestampGroup()
// takes arrival first. The latter only asks a question here; its calls do not move the group, as
// the later delta of 40 against the first frame shows.
TEST(Trendline, InterArrivalGroups)
{
    int64_t s = 0, a = 0;
    int32_t z = 0;
    bool timeout = false;
    CInterArrivalDelta d;
    EXPECT_FALSE(d.computeDeltas(1000, 5000, 100, s, a, z, timeout)); // first frame
    EXPECT_FALSE(d.newTimestampGroup(5010, 1010));                     // 10 ms after the group's first: same group
    EXPECT_TRUE(d.newTimestampGroup(5011, 1011));
    // The send time is 11 ms past the group's first, which would open a new group, but an arrival
    // so close to the last one keeps the frame in the old group. At 6 ms the burst rule no longer
    // holds.
    EXPECT_FALSE(d.newTimestampGroup(5003, 1011)); // burst: 3 ms after the last arrival
    EXPECT_TRUE(d.newTimestampGroup(5006, 1011));
    EXPECT_FALSE(d.computeDeltas(900, 5001, 100, s, a, z, timeout)); // sent before the group: ignored
    // Groups every 40 ms: deltas between their opening frames.
    EXPECT_TRUE(d.computeDeltas(1040, 5040, 100, s, a, z, timeout)); // against the first frame
    EXPECT_EQ(s, 40);
    EXPECT_EQ(a, 40);
    // Measured from the previous group, not the first: 1080 - 1040 = 40 sent, 5095 - 5040 = 55
    // arrived, so the delay grew by 15 ms.
    EXPECT_TRUE(d.computeDeltas(1080, 5095, 100, s, a, z, timeout));
    EXPECT_EQ(s, 40);
    EXPECT_EQ(a, 55);
    EXPECT_FALSE(timeout);
    // The send gap is 3000 - 1080 = 1920 ms. The call still returns true, so a caller has to look
    // at the timeout flag as well.
    EXPECT_TRUE(d.computeDeltas(3000, 7000, 100, s, a, z, timeout));
    EXPECT_TRUE(timeout); // more than a second between groups

    // The points lie on y = 2x + 1. With equal x values, as in the second set, no slope exists and
    // the fit reports false.
    std::deque<std::pair<double, double>> w = {{0, 1}, {1, 3}, {2, 5}};
    double slope = 0;
    ASSERT_TRUE(LinearFitSlope(w, slope));
    EXPECT_DOUBLE_EQ(slope, 2.0);
    w = {{1, 1}, {1, 2}};
    EXPECT_FALSE(LinearFitSlope(w, slope));
}

namespace {

// Video frames of one period: sequences first..last without `missing`.
FrameFeedbackMap period(uint32_t first, uint32_t last, std::initializer_list<uint32_t> missing = {})
{
    CFeedbackFrameinfoParser parser;
    for (uint32_t seq = first; seq <= last; ++seq) {
        if (std::find(missing.begin(), missing.end(), seq) != missing.end())
            continue;
        parser.update(videoFrame('P', seq, seq * 40, seq * 40000 + 1), feedback());
    }
    return parser.frames();
}

} // namespace

TEST(RateControl, LossTable)
{
    // Sequences 100 to 149 are 50 frames, so two missing give 0.04 and three give 0.06. The usage
    // then moves a fresh estimator on from hold.
    const struct {
        std::initializer_list<uint32_t> missing;
        float loss;
        int usage, state;
    } rows[] = {
        {{}, 0.0f, BandwidthUsage::normal, RateControlState::increase},
        {{110, 120}, 0.04f, BandwidthUsage::underusing, RateControlState::hold},
        {{110, 120, 130}, 0.06f, BandwidthUsage::overusing, RateControlState::decrease},
    };
    for (const auto& row : rows) {
        CLossBasedBwe loss;
        EXPECT_EQ(loss.update(period(100, 149, row.missing)), 1);
        EXPECT_FLOAT_EQ(loss.getLoss(), row.loss);
        EXPECT_EQ(loss.usage(), row.usage);
        EXPECT_EQ(loss.state(), row.state);
        EXPECT_EQ(loss.isFastDetect(), row.state == RateControlState::decrease);
    }
    CLossBasedBwe loss;
    // An empty period is no evidence: update() returns 0 and the state stays at hold.
    EXPECT_EQ(loss.update({}), 0);
    EXPECT_EQ(loss.state(), RateControlState::hold);
}

TEST(RateControl, DelayResetStartsOver)
{
    CDelayBasedBwe delay;
    EXPECT_EQ(delay.state(), RateControlState::hold);
    // Without samples detect() takes the reading as normal, which moves hold to increase and gives
    // reset() something to undo.
    delay.detect(); // Normal hypothesis
    EXPECT_EQ(delay.state(), RateControlState::increase);
    ASSERT_EQ(delay.reset(), 0);
    EXPECT_EQ(delay.state(), RateControlState::hold);
    EXPECT_EQ(delay.usage(), BandwidthUsage::unknown);
    EXPECT_DOUBLE_EQ(delay.trendline()->threshold(), 25.0);
    EXPECT_EQ(delay.trendline()->windowPoints(), 0u);
}

TEST(ProbeEstimator, BoundsJudgementsAndThreshold)
{
    CProbeBitrateEstimator p;
    EXPECT_NEAR(p.lowerBound(), 1.382, 1e-6);
    EXPECT_NEAR(p.upperBound(), 2.999924, 1e-6);
    // The ratio of the second value to the first is judged: 1.2 lies below the lower bound of
    // 1.382 and gives wait. takeRateState() hands the state out once and clears it, while
    // peekRateState() leaves it in place.
    p.detect(1000, 1200);
    EXPECT_EQ(p.takeRateState(), RateControlState::wait);
    EXPECT_EQ(p.takeRateState(), RateControlState::noDecision);
    p.detect(1000, 3500);
    EXPECT_EQ(p.peekRateState(), RateControlState::noDecision); // one high ratio is not enough
    p.detect(1000, 3500);
    EXPECT_EQ(p.takeRateState(), RateControlState::increase);
    p.detect(1000, 0);
    EXPECT_EQ(p.takeRateState(), RateControlState::noDecision);

    // A ratio of 2.0 lies between the bounds and gives hold, so all three estimators start their
    // threshold changes from the same state.
    CProbeBitrateEstimator up, down, floor;
    for (CProbeBitrateEstimator* e : {&up, &down, &floor}) {
        e->detect(1000, 2000);
        EXPECT_EQ(e->peekRateState(), RateControlState::hold);
    }
    up.adjustThreshold(ProbeNotice::harderUp);
    EXPECT_NEAR(up.threshold(), 4.2, 1e-6);
    EXPECT_NEAR(up.delta(), 0.2, 1e-6);
    down.adjustThreshold(ProbeNotice::easierUp);
    EXPECT_NEAR(down.threshold(), 3.8, 1e-6);
    EXPECT_NEAR(down.delta(), -0.2, 1e-6);
    // Twenty steps of -0.2 would add up to -4.0, but delta stops at -1.0, so repeated easing has a
    // floor.
    for (int i = 0; i < 20; ++i)
        floor.adjustThreshold(ProbeNotice::easierUp);
    EXPECT_NEAR(floor.threshold(), 0.854076, 1e-6);
    EXPECT_NEAR(floor.delta(), -1.0, 1e-9);
}

TEST(ProbeEstimator, RealRateOfAPeriod)
{
    // Sent at a steady rate (5000 bytes every 40 ms), received at a share of
    // it: below 90 % the real rate is 95 % of the received one; more than
    // twice as fast is no measurement.
    const uint64_t sent = 20ull * 5000 * 8000 / (19 * 40000);
    const struct {
        double share;
        int rc;
        double real;
    } rows[] = {{0.85, 0, 0.85 * 0.95}, {0.95, 0, 0.95}, {1.0, 0, 1.0}, {2.1, -1, 0}};
    for (const auto& row : rows) {
        CFeedbackFrameinfoParser parser;
        // A lower share stretches the arrival gaps: 0.85 turns 40000 us into 47058, which gives
        // 894 received and 850 after the 95 % correction. The tolerance of 3.0 absorbs the
        // rounding down.
        const uint64_t step = static_cast<uint64_t>(40000 / row.share);
        for (uint32_t i = 0; i < 20; ++i)
            parser.update(videoFrame('P', i + 1, 1000 + i * 40, 1000000 + i * step, 5000), feedback());
        CProbeBitrateEstimator p;
        uint64_t real = 0;
        EXPECT_EQ(p.computeRealBitrate(parser.frames(), &real), row.rc) << row.share;
        if (row.rc == 0) {
            EXPECT_NEAR(static_cast<double>(real), row.real * static_cast<double>(sent), 3.0) << row.share;
        }
    }
    // A period made of key frames alone yields no measurement either.
    CFeedbackFrameinfoParser keys;
    for (uint32_t i = 0; i < 5; ++i)
        keys.update(videoFrame('I', i + 1, 1000 + i * 40, 1000000 + i * 40000, 5000), feedback());
    CProbeBitrateEstimator p;
    uint64_t real = 0;
    EXPECT_EQ(p.computeRealBitrate(keys.frames(), &real), -1);
}

TEST(NetworkEstimator, KeyFrameBandwidthAndQuickDown)
{
    // 200000 bytes in 400 ms are 4000 kbps. The quick down needs a level above one and a half
    // times that, so 6001 sets it and exactly 6000 does not.
    for (uint32_t level : {6001u, 6000u}) {
        CNetworkBandwidthEstimator n;
        n.init(1, true, 2);
        n.update(videoFrame('I', 1, 1000, 1400000, 200000), feedback(25, 25, -1, 1000000, level));
        EXPECT_EQ(n.bandwidth(), 4000);
        EXPECT_EQ(n.isQuickDown(), level == 6001u) << level;
        // The next measured key frame clears it.
        n.update(videoFrame('I', 26, 2000, 2400000, 20000), feedback(25, 25, -1, 2360000, level));
        EXPECT_FALSE(n.isQuickDown());
    }
    CNetworkBandwidthEstimator n;
    n.init(1, true, 2);
    // With no previous receive time the frame is still counted, but it cannot trigger a quick down
    // even at level 9000.
    n.update(videoFrame('I', 1, 1000, 1400000, 200000), feedback(25, 25, -1, 0, 9000)); // no previous time
    EXPECT_EQ(n.keyFramesMeasured(), 1u);
    EXPECT_FALSE(n.isQuickDown());
    EXPECT_EQ(computeNetBandwidth({}), -1);
}

TEST(NetworkEstimator, EvaluationTiming)
{
    // GOP 50 at 25 fps: 2 s; check period 1 gives a check time of 2 s.
    CNetworkBandwidthEstimator n;
    n.init(1, false, 2);
    const auto fb = feedback(50, 25);
    // Two ways lead to an evaluation: enough key frames with at least 1 s since the last
    // evaluation, or one and a half check times without any, on whatever frame comes. A key frame
    // that comes too early still counts.
    EXPECT_FALSE(n.checkUpdate(videoFrame('I', 1, 0, 1000000), fb)); // starts the clock, count 1
    EXPECT_FALSE(n.checkUpdate(videoFrame('P', 2, 40, 1900000), fb));
    EXPECT_TRUE(n.checkUpdate(videoFrame('I', 3, 80, 2000000), fb)); // second key frame, 1 s later
    EXPECT_DOUBLE_EQ(n.gopTime(), 2.0);
    EXPECT_FALSE(n.checkUpdate(videoFrame('I', 4, 120, 2500000), fb)); // counted 2, only 0.5 s later
    EXPECT_TRUE(n.checkUpdate(videoFrame('I', 5, 160, 3000000), fb));
    // One microsecond short of 3 s since the evaluation at 3000000; the limit itself is included.
    EXPECT_FALSE(n.checkUpdate(videoFrame('P', 6, 200, 5999999), fb));
    EXPECT_TRUE(n.checkUpdate(videoFrame('P', 7, 240, 6000000), fb)); // 3 s without an evaluation

    CNetworkBandwidthEstimator shortGop;
    shortGop.init(1, false, 2);
    // A GOP of 12 at 25 fps lasts only 0.48 s, yet the wait is 6 s, from 1000000 to 7000000, so a
    // short GOP does not shorten the check time in proportion.
    EXPECT_FALSE(shortGop.checkUpdate(videoFrame('P', 1, 0, 1000000), feedback(12, 25)));
    EXPECT_TRUE(shortGop.checkUpdate(videoFrame('P', 2, 40, 7000000), feedback(12, 25))); // 4 s × 1.5
}

TEST(NetworkEstimator, CombinedStateTable)
{
    // loss state, delay state, DSLevel -> network state.
    // Loss observed twice (0: Normal, 0.5: Overusing, -1: none); the delay
    // estimator classifies a Normal hypothesis n times from Hold.
    const struct {
        // The two inputs are not treated alike: loss in increase with delay in hold gives hold,
        // but loss in hold with delay in increase gives no decision.
        float loss;
        int delayTimes, dsLevel, expected;
    } rows[] = {
        {0.0f, 1, 2, RateControlState::increase},  // both Increase
        {0.0f, 0, 2, RateControlState::hold},      // loss Increase, delay Hold
        {0.5f, 1, 1, RateControlState::decrease},  // loss Decrease
        {-1.0f, 1, 2, RateControlState::noDecision}, // loss still Hold
    };
    for (const auto& row : rows) {
        CNetworkBandwidthEstimator n;
        n.init(1, false, row.dsLevel);
        for (int i = 0; i < 2; ++i)
            n.loss().detect(row.loss);
        for (int i = 0; i < row.delayTimes; ++i)
            n.delay().detect();
        // Start value outside the states used here, so an output that was never written fails the
        // comparison.
        int state = -5;
        uint32_t bandwidth = 0;
        n.getNetworkEstimate(state, bandwidth);
        EXPECT_EQ(state, row.expected) << row.loss << " " << row.delayTimes;
    }
}

TEST(SmoothDetector, StallsAndJudgements)
{
    CStreamSmoothDetector first;
    first.update(videoFrame('P', 1, 0, 1000000), feedback());
    // With no buffer time reported, the first frame starts from a margin of 400 ms.
    EXPECT_EQ(first.jitterTime(), 400000);

    CStreamSmoothDetector s;
    s.update(videoFrame('P', 1, 0, 1000000), feedback(25, 25, 200000));
    s.update(videoFrame('P', 2, 40, 1700000), feedback(25, 25, 200000));
    // The margin is the buffer less the gap: 200000 - 700000 = -500000. Below zero it counts as a
    // stall, and its depth is added to the buffering time.
    EXPECT_EQ(s.jitterTime(), -500000);
    EXPECT_EQ(s.bufferingCount(), 1u);
    EXPECT_EQ(s.bufferingTime(), 500000u);

    // No buffer time, 25 fps: frames 40 ms apart keep the margin, 60 ms lower it.
    CStreamSmoothDetector f;
    ControllerFeedback fps = feedback();
    // This is the feedback's own frame rate, apart from the one in videoInfo that the helper
    // fills. It refills the margin by 40000 us a frame, so a 60 ms gap leaves 400000 + 40000 -
    // 60000 = 380000.
    fps.frameRate = 25.0;
    f.update(videoFrame('P', 1, 0, 1000000), fps);
    f.update(videoFrame('P', 2, 40, 1040000), fps);
    EXPECT_EQ(f.jitterTime(), 400000);
    f.update(videoFrame('P', 3, 80, 1100000), fps);
    EXPECT_EQ(f.jitterTime(), 380000);

    // Four stalls, each from a buffer of 0 and a gap of the given depth.
    const struct {
        // The reported buffer is always 0, so each gap is a stall of its full length. At period 2
        // a single microsecond per stall separates fluency from normal, and the same 400001 that
        // is normal there is buffering at period 1.
        uint32_t checkPeriod;
        uint32_t depth;
        int state;
    } rows[] = {{2, 500000, SmoothState::buffering}, {2, 400001, SmoothState::normal},
                {1, 400001, SmoothState::buffering}, {2, 400000, SmoothState::fluency}};
    for (const auto& row : rows) {
        CStreamSmoothDetector d;
        d.init(row.checkPeriod);
        uint64_t t = 1000000;
        d.update(videoFrame('P', 1, 0, t), feedback(25, 25, 0));
        for (uint32_t i = 0; i < 4; ++i) {
            t += row.depth;
            d.update(videoFrame('P', i + 2, 0, t), feedback(25, 25, 0));
        }
        int state = -5;
        uint32_t count = 0, time = 0;
        d.getSmoothEstimate(state, count, time);
        EXPECT_EQ(state, row.state) << row.checkPeriod << " " << row.depth;
    }
    // After a reset with cleanup the next frame is a first frame again.
    CStreamSmoothDetector c;
    c.update(videoFrame('P', 1, 0, 1000000), feedback(25, 25, 0));
    c.reset(-1, 0, true);
    // The gap of 8 s would be a deep stall if the old receive time had survived the reset.
    c.update(videoFrame('P', 2, 0, 9000000), feedback(25, 25, 0));
    EXPECT_EQ(c.bufferingCount(), 0u);
}

TEST(Controller, FirstDecisionsAndNonVideo)
{
    CFeedbackStreamController c;
    c.init(1, true, 2);
    ControllerResult r;
    // Before any decision the result holds -1 and no target bitrate.
    c.getResult(&r);
    EXPECT_EQ(r.strategy, -1);
    EXPECT_EQ(r.tarBit, 0u);
    EXPECT_EQ(c.update(videoFrame('A', 1, 0, 1000000), feedback()), 0);
    // Stalls deep enough for Buffering decide at once, on a frame with no
    // network evaluation.
    uint64_t t = 1000000;
    int rc = 0;
    // Ends at the first return of 1, so the checks below see the state right after the decision,
    // with no further frame counted in.
    for (uint32_t i = 0; i < 6 && rc != 1; ++i, t += 900000)
        rc = c.update(videoFrame('P', i + 1, i * 40, t), feedback(25, 25, 0));
    EXPECT_EQ(rc, 1);
    c.getResult(&r);
    EXPECT_EQ(r.strategy, RateControlState::decrease);
    EXPECT_EQ(c.smooth().bufferingCount(), 0u); // counters start over
    EXPECT_EQ(c.smooth().jitterTime(), 0);

    IStreamController& base = c;
    // The qualified name bypasses virtual dispatch and runs the interface's own init(), whose
    // default answer is -1.
    EXPECT_EQ(base.IStreamController::init(1, true, 2), -1);
}
