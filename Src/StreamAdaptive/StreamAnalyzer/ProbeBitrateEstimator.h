#pragma once
// Third opinion on a switch up, while probing: the peak bit rate of a group
// of pictures (largest frame over the largest arrival gap) against the real
// rate the period was sent and received at, judged against golden-ratio
// bounds of an adaptive threshold.

#include "StreamAdaptive/StreamAnalyzer/FeedbackFrameinfoParser.h"

namespace Ostrel::Flumen {

class FLUMEN_INTERNAL CDoubleStat {
public:
    virtual ~CDoubleStat() = default;
    void add(double x);
    void reset();
    double getMax() const { return m_max; }
    uint32_t getCount() const { return m_count; }

private:
    double m_max = 0.0;
    double m_min = 4294967295.0;
    double m_sum = 0.0;
    double m_sumSquares = 0.0;
    uint32_t m_count = 0;
};

// Notices of adjustThreshold.
namespace ProbeNotice {
inline constexpr int harderUp = 0, easierUp = 1;
}

class FLUMEN_INTERNAL CProbeBitrateEstimator {
public:
    static constexpr float base = 1.382f;

    int update(const FrameFeedbackMap& frames);
    void reset();
    int takeRateState();
    int peekRateState() const { return m_rateState; }
    int adjustThreshold(int notice);
    int computeMaxBitrate(const FrameFeedbackMap& frames, uint64_t* maxKbps);
    int computeRealBitrate(const FrameFeedbackMap& frames, uint64_t* realKbps);
    void detect(uint64_t realKbps, uint64_t maxKbps);

    double lowerBound() const;
    double upperBound() const;
    double threshold() const { return m_threshold; }
    double delta() const { return m_delta; }

private:
    uint64_t m_lastReceiveTime = noTime;
    CDoubleStat m_intervals;
    CDoubleStat m_sizes;
    int32_t m_highCount = 0;
    double m_threshold = 4.0;
    double m_delta = 0.0;
    double m_lastRatio = 0.0;
    int32_t m_rateState = RateControlState::noDecision;
};

} // namespace Ostrel::Flumen
