#pragma once
// Delay trend of the network path: frames are grouped by their stream
// times, the growth of (arrival delta - send delta) is smoothed, a line is
// fitted through a window of it, and the scaled slope is compared with an
// adaptive threshold (the trendline filter of delay-based congestion
// control). Times in milliseconds.

#include "StreamAdaptive/StreamAnalyzer/FeedbackFrameinfoParser.h"

#include <deque>
#include <memory>
#include <utility>

namespace Ostrel::Flumen {

class FLUMEN_INTERNAL CInterArrivalDelta {
public:
    struct Group {
        uint32_t size = 0;
        int64_t firstSendTime = -1;
        int64_t sendTime = -1;
        int64_t firstArrival = -1;
        int64_t completeTime = -1;
    };

    // True when the frame completed a group and the deltas are valid.
    bool computeDeltas(int64_t send, int64_t arrival, uint32_t size, int64_t& sendDelta, int64_t& arrivalDelta,
                       int32_t& sizeDelta, bool& timeout);
    bool newTimestampGroup(int64_t arrival, int64_t send) const;
    bool belongsToBurst(int64_t arrival, int64_t send) const;
    bool isTimeout(int64_t sendDelta, int64_t arrivalDelta) const;
    const Group& current() const { return m_current; }

private:
    Group m_current;
    Group m_previous;
};

// Least-squares slope of the window; false when it cannot be fitted.
FLUMEN_INTERNAL bool LinearFitSlope(const std::deque<std::pair<double, double>>& window, double& slope);

class FLUMEN_INTERNAL CTrendlineEstimator {
public:
    CTrendlineEstimator();
    // 1 when the last delta of the call went through detection.
    int update(const FrameFeedbackMap& frames, const ControllerFeedback& feedback);
    int getHypothesis() const { return m_hypothesis; }
    int initThreshold(const ControllerFeedback& feedback);
    // One delta; true when it went through detection.
    bool updateTrendline(double arrivalDelta, double sendDelta, int64_t arrival, bool flag);

    int windowSize() const { return m_windowSize; }
    int overusingCountThreshold() const { return m_overusingCountThreshold; }
    int normalCountThreshold() const { return m_normalCountThreshold; }
    double overusingTimeThreshold() const { return m_overusingTimeThreshold; }
    double normalTimeThreshold() const { return m_normalTimeThreshold; }
    double threshold() const { return m_threshold; }
    size_t windowPoints() const { return m_window.size(); }

private:
    void detect(double trend, double sendDelta, int64_t now);
    void updateThreshold(double modified, int64_t now);

    std::deque<std::pair<double, double>> m_window;
    double m_overusingTimeThreshold = 120.0;
    int m_overusingCountThreshold = 3;
    double m_overuseTime = -1.0;
    int m_overuseCount = 0;
    double m_normalTimeThreshold = 360.0;
    int m_normalCountThreshold = 9;
    double m_normalTime = -1.0;
    int m_normalCount = 0;
    double m_kUp = 0.002;
    double m_kDown = 0.039;
    double m_threshold = 25.0;
    int m_windowSize = 63;
    double m_smoothingCoef = 0.5;
    double m_thresholdGain = 4.0;
    int m_numDeltas = 0;
    int64_t m_firstArrival = -1;
    double m_accumulatedDelay = 0.0;
    double m_smoothedDelay = 0.0;
    double m_previousTrend = 0.0;
    int64_t m_lastThresholdUpdate = -1;
    uint32_t m_lastSequence = 0;
    int m_hypothesis = BandwidthUsage::normal;
    std::unique_ptr<CInterArrivalDelta> m_interArrival;
};

} // namespace Ostrel::Flumen
