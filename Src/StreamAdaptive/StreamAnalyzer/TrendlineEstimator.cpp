/*
 * Detects a growing queue from the way arrival spacing drifts away from send spacing. Frames are
 * gathered into send-time groups, the deltas between groups are accumulated and smoothed, and a
 * line is fitted through a window of these delays. The scaled slope is compared with a threshold
 * that adapts itself, giving the bandwidth usage hypothesis that getHypothesis hands out. Group,
 * window and threshold state persist between update calls, so frames must be fed in sequence
 * order. Times are in milliseconds here, converted from the microseconds of the feedback.
 */
#include "StreamAdaptive/StreamAnalyzer/TrendlineEstimator.h"

#include "FlumenLog.h"

#include <algorithm>
#include <cmath>

namespace Ostrel::Flumen {

namespace {
constexpr int maxWindow = 63;
constexpr int maxDeltas = 1000;
constexpr int64_t groupLengthMs = 10;
constexpr int64_t burstDeltaMs = 5;
constexpr int64_t burstLengthMs = 40;
constexpr int64_t timeoutMs = 1000;
constexpr double maxAdaptOffset = 15.0;
constexpr double minThreshold = 15.0;
constexpr double maxThreshold = 600.0;
constexpr double maxTimeDelta = 100.0;
} // namespace

// A group stays open for frames sent within 10 ms of its first one and for frames that arrive as a
// burst.
bool CInterArrivalDelta::newTimestampGroup(int64_t arrival, int64_t send) const
{
    if (m_current.completeTime == -1)
        return false;
    if (belongsToBurst(arrival, send))
        return false;
    return send - m_current.firstSendTime > groupLengthMs;
}

// Recognises frames that were held up and then delivered together: sent 40 ms apart but arriving 3
// ms apart, they join the group, as long as it is less than 40 ms since its first arrival.
// Otherwise their short arrival gaps would look like a falling delay.
bool CInterArrivalDelta::belongsToBurst(int64_t arrival, int64_t send) const
{
    const int64_t arrivalDelta = arrival - m_current.completeTime;
    const int64_t sendDelta = send - m_current.sendTime;
    if (sendDelta == 0) {
        FLUMEN_LOG(logWarn, "[%p], BelongsToBurst send_time_delta is zero, arrival_time_delta_ms:%lld\n",
                   static_cast<const void*>(this), static_cast<long long>(arrivalDelta));
        return true;
    }
    return arrivalDelta - sendDelta < 0 && arrivalDelta <= burstDeltaMs &&
           arrival - m_current.firstArrival < burstLengthMs;
}

// A jump of more than a second on either clock does not discard the deltas; the caller uses it to
// force a fit before the window is full.
bool CInterArrivalDelta::isTimeout(int64_t sendDelta, int64_t arrivalDelta) const
{
    if (sendDelta > timeoutMs || arrivalDelta > timeoutMs) {
        FLUMEN_LOG(logWarn, "[%p], isTimeout send_time_delta_ms:%lld, arrival_time_delta_ms:%lld\n",
                   static_cast<const void*>(this), static_cast<long long>(sendDelta),
                   static_cast<long long>(arrivalDelta));
        return true;
    }
    return false;
}

// The output arguments are set only when this returns true. Frames sent at 0, 40 and 80 ms and
// arriving at 0, 45 and 95 yield nothing, then 40 / 45, then 40 / 50 as send and arrival deltas.
bool CInterArrivalDelta::computeDeltas(int64_t send, int64_t arrival, uint32_t size, int64_t& sendDelta,
                                       int64_t& arrivalDelta, int32_t& sizeDelta, bool& timeout)
{
    if (m_current.completeTime == -1) {
        // Seeding the previous group as well gives the next group something to be compared with.
        m_current = {size, send, send, arrival, arrival};
        m_previous = m_current;
        return false;
    }
    // A frame sent before the current group began is out of order and is ignored.
    if (send < m_current.firstSendTime)
        return false;
    bool valid = false;
    if (newTimestampGroup(arrival, send)) {
        // The frame that opens a new group also marks the end of the old one, so the deltas run
        // from boundary frame to boundary frame.
        m_current.size += size;
        m_current.sendTime = send;
        m_current.completeTime = arrival;
        if (m_previous.completeTime >= 0) {
            sendDelta = send - m_previous.sendTime;
            arrivalDelta = arrival - m_previous.completeTime;
            sizeDelta = static_cast<int32_t>(m_current.size - m_previous.size);
            timeout = isTimeout(sendDelta, arrivalDelta);
            valid = true;
        }
        m_previous = m_current;
        m_current.firstSendTime = send;
        m_current.firstArrival = arrival;
        m_current.size = 0;
    } else {
        m_current.sendTime = std::max(m_current.sendTime, send);
    }
    m_current.size += size;
    m_current.completeTime = arrival;
    return valid;
}

// Least-squares slope: the points (0, 0), (40, 5) and (80, 10) give 0.125 ms of extra delay per
// ms. On failure slope is left untouched, which lets the caller preset a fallback.
bool LinearFitSlope(const std::deque<std::pair<double, double>>& window, double& slope)
{
    if (window.size() < 2) {
        FLUMEN_LOG(logError, "packets too less, size:%u\n", static_cast<unsigned>(window.size()));
        return false;
    }
    double sumX = 0, sumY = 0;
    for (const auto& p : window) {
        sumX += p.first;
        sumY += p.second;
    }
    const double meanX = sumX / static_cast<double>(window.size());
    const double meanY = sumY / static_cast<double>(window.size());
    double numerator = 0, denominator = 0;
    for (const auto& p : window) {
        numerator += (p.first - meanX) * (p.second - meanY);
        denominator += (p.first - meanX) * (p.first - meanX);
    }
    // Happens when all points share one arrival time.
    if (denominator == 0) {
        FLUMEN_LOG(logError, "denominator is zero\n");
        return false;
    }
    slope = numerator / denominator;
    return true;
}

CTrendlineEstimator::CTrendlineEstimator() : m_interArrival(std::make_unique<CInterArrivalDelta>())
{
    FLUMEN_LOG(logDebug, "[%p], CTrendlineEstimator create\n", static_cast<void*>(this));
}

// A key frame interval of 50 at 25 fps gives a window of 63 (105 capped), overuse limits of 100 ms
// and 3 deltas, and normal limits of 300 ms and 9 deltas. With invalid input the earlier limits
// stay in force.
int CTrendlineEstimator::initThreshold(const ControllerFeedback& feedback)
{
    const uint32_t interval = feedback.videoInfo.gop;
    const uint32_t fps = feedback.videoInfo.frameRate;
    if (interval == 0 || fps == 0) {
        FLUMEN_LOG(logError, "[%p], invalid param, frame_rate:%u, I_frame_interval:%u\n", static_cast<void*>(this),
                   fps, interval);
        return -1;
    }
    m_windowSize = std::min(static_cast<int>(interval * 2.1), maxWindow);
    const double gopTime = static_cast<double>(interval) / fps * 1000.0;
    m_overusingCountThreshold = static_cast<int>(m_windowSize * 0.05);
    m_normalCountThreshold = static_cast<int>(m_windowSize * 0.15);
    m_overusingTimeThreshold = gopTime * 0.05;
    m_normalTimeThreshold = gopTime * 0.15;
    FLUMEN_LOG(logDebug,
               "[%p], initThreshold framerate:%u, I_frame_interval:%u, window_size:%d, overusing_time_threshold:%f, "
               "normal_time_threshold:%f, overusing_count_threshold:%d, normal_count_threshold:%d \n",
               static_cast<void*>(this), fps, interval, m_windowSize, m_overusingTimeThreshold, m_normalTimeThreshold,
               m_overusingCountThreshold, m_normalCountThreshold);
    return 0;
}

// The result is that of the last group that yielded deltas, so 1 means detect ran for that one.
int CTrendlineEstimator::update(const FrameFeedbackMap& frames, const ControllerFeedback& feedback)
{
    if (!m_interArrival) {
        FLUMEN_LOG(logError, "[%p], invalid param, inter_arrival_delta is null\n", static_cast<void*>(this));
        return -1;
    }
    if (frames.empty())
        return 0;
    initThreshold(feedback);
    int result = 0;
    int32_t count = 0;
    const double frameTime = feedback.videoInfo.frameRate ? 1000.0 / feedback.videoInfo.frameRate : 40.0;
    for (const auto& [sequence, info] : frames) {
        // Sequence 0 stands for not yet set.
        if (m_lastSequence == 0)
            m_lastSequence = sequence;
        ++count;
        if (info->streamTime == 0)
            continue;
        const int64_t arrival = static_cast<int64_t>(info->received->receiveTime / 1000);
        const int64_t send = static_cast<int64_t>(info->streamTime / 1000);
        int64_t sendDelta = 0, arrivalDelta = 0;
        int32_t sizeDelta = 0;
        bool timeout = false;
        if (!m_interArrival->computeDeltas(send, arrival, info->received->size, sendDelta, arrivalDelta, sizeDelta,
                                           timeout))
            continue;
        const int32_t gap = static_cast<int32_t>(sequence - m_lastSequence);
        m_lastSequence = sequence;
        double send_ = static_cast<double>(sendDelta);
        // The sequence advanced further than the frames counted since the last deltas, so some are
        // missing. With 4 steps but 2 frames at 25 fps, 80 ms are taken off the send delta, which
        // makes the loss show up as added delay.
        const bool lost = gap > count;
        if (lost)
            send_ -= (gap - count) * frameTime;
        result = updateTrendline(static_cast<double>(arrivalDelta), send_, arrival, timeout || lost) ? 1 : 0;
        count = 0;
    }
    return result;
}

bool CTrendlineEstimator::updateTrendline(double arrivalDelta, double sendDelta, int64_t arrival, bool flag)
{
    m_numDeltas = std::min(m_numDeltas + 1, maxDeltas);
    if (m_firstArrival == -1)
        m_firstArrival = arrival;
    m_accumulatedDelay += arrivalDelta - sendDelta;
    // Smoothing keeps a single late frame from tilting the fitted line.
    m_smoothedDelay = m_smoothingCoef * m_smoothedDelay + (1 - m_smoothingCoef) * m_accumulatedDelay;
    m_window.emplace_back(static_cast<double>(arrival - m_firstArrival), m_smoothedDelay);
    if (static_cast<int>(m_window.size()) > m_windowSize)
        m_window.pop_front();
    // A partly filled window is fitted only after a timeout or a loss.
    if (static_cast<int>(m_window.size()) != m_windowSize && !flag)
        return false;
    // Presetting the previous trend means a failed fit repeats the last slope.
    double trend = m_previousTrend;
    LinearFitSlope(m_window, trend);
    detect(trend, sendDelta, arrival);
    return true;
}

// Overuse and normal must both persist before the hypothesis changes, while underuse takes effect
// at once. With fewer than two deltas there is no trend to judge, so normal is assumed.
void CTrendlineEstimator::detect(double trend, double sendDelta, int64_t now)
{
    if (m_numDeltas < 2) {
        m_hypothesis = BandwidthUsage::normal;
        return;
    }
    // A slope this steep is treated as a bad measurement: hypothesis, counters, threshold and
    // previous trend all stay unchanged.
    if (trend >= 1.0) {
        FLUMEN_LOG(logError, "[%p], invalid trend:%f\n", static_cast<void*>(this), trend);
        return;
    }
    // Scaling by the number of deltas, capped at the window size, gives a short history less
    // weight.
    const double modified = std::min(m_numDeltas, m_windowSize) * trend * m_thresholdGain;
    if (modified > m_threshold) {
        // On the initial -1 just half the send delta is counted, as it is unknown when within it
        // the overuse began.
        m_overuseTime = m_overuseTime == -1.0 ? sendDelta / 2 : m_overuseTime + sendDelta;
        ++m_overuseCount;
        // Time, count and a slope that is not easing off are all required. With the limits 100 ms
        // and 3, at least four samples above the threshold are needed.
        if (m_overuseTime > m_overusingTimeThreshold && m_overuseCount > m_overusingCountThreshold &&
            trend >= m_previousTrend) {
            m_overuseTime = 0;
            m_overuseCount = 0;
            m_hypothesis = BandwidthUsage::overusing;
        }
        m_normalTime = 0;
        m_normalCount = 0;
    } else if (modified < -m_threshold) {
        m_hypothesis = BandwidthUsage::underusing;
        m_overuseTime = 0;
        m_overuseCount = 0;
        m_normalTime = 0;
        m_normalCount = 0;
    } else {
        m_normalTime = m_normalTime == -1.0 ? sendDelta / 2 : m_normalTime + sendDelta;
        ++m_normalCount;
        if (m_normalTime > m_normalTimeThreshold && m_normalCount > m_normalCountThreshold) {
            m_overuseTime = 0;
            m_overuseCount = 0;
            m_normalTime = 0;
            m_normalCount = 0;
            // The hypothesis returns to normal only while the slope is falling; otherwise the old
            // one stays and the normal period is timed afresh.
            if (m_previousTrend > trend)
                m_hypothesis = BandwidthUsage::normal;
        }
        m_overuseTime = 0;
        m_overuseCount = 0;
    }
    // Runs after the comparison, so the adapted threshold applies from the next sample on.
    updateThreshold(modified, now);
    m_previousTrend = trend;
}

// Lets the threshold follow the size of the modified trend, so steady jitter raises it and a calm
// stream lowers it.
void CTrendlineEstimator::updateThreshold(double modified, int64_t now)
{
    if (m_lastThresholdUpdate == -1)
        m_lastThresholdUpdate = now;
    const double magnitude = std::fabs(modified);
    // A spike more than 15 above the threshold must not drag it up: with a threshold of 20, a
    // value of 40 is skipped. The time still advances, so the skipped span is not made up for
    // later.
    if (magnitude > m_threshold + maxAdaptOffset) {
        m_lastThresholdUpdate = now;
        return;
    }
    const double k = magnitude < m_threshold ? m_kDown : m_kUp;
    // Capping the elapsed time at 100 ms keeps a pause in the stream from causing one huge step.
    const double elapsed = std::min(static_cast<double>(now - m_lastThresholdUpdate), maxTimeDelta);
    m_threshold += k * (magnitude - m_threshold) * elapsed;
    m_threshold = std::clamp(m_threshold, minThreshold, maxThreshold);
    m_lastThresholdUpdate = now;
}

} // namespace Ostrel::Flumen
