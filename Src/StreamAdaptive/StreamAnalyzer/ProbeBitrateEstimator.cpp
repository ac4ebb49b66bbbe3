/*
 * Turns one evaluation period of frame feedback into a probing rate state by dividing a peak bit
 * rate by the real one. Control runs from update through both measurements into detect, whose
 * verdict waits in m_rateState until takeRateState collects it. The peak measurement carries its
 * size and gap statistics over from call to call, so a group may span two periods. The bounds
 * follow m_threshold and m_delta, which adjustThreshold moves afterwards, using the last ratio
 * that led to a hold or an increase.
 */
#include "StreamAdaptive/StreamAnalyzer/ProbeBitrateEstimator.h"

#include "FlumenLog.h"

#include <algorithm>
#include <cmath>

namespace Ostrel::Flumen {

namespace {
constexpr int32_t minGap = 10000;          // us
constexpr uint32_t gapsPerGroup = 5;
constexpr uint64_t maxRealInterval = 2500000; // us
constexpr double maxReceiveSendRatio = 2.0;
constexpr float minStep = 0.1f;
constexpr float maxStep = 0.2f;
constexpr double maxThreshold = 10.0;
constexpr double minDelta = -1.0;
constexpr double maxDelta = 2.0;

double baseValue() { return static_cast<double>(CProbeBitrateEstimator::base); }
double clampStep(double step) { return std::clamp(step, static_cast<double>(minStep), static_cast<double>(maxStep)); }
} // namespace

// The maximum starts at 0, so getMax gives 0 for an empty statistic; computeMaxBitrate relies on
// that to skip a group without usable samples.
void CDoubleStat::add(double x)
{
    m_sum += x;
    m_sumSquares += x * x;
    m_max = std::max(m_max, x);
    m_min = std::min(m_min, x);
    ++m_count;
}

void CDoubleStat::reset() { *this = CDoubleStat(); }

// With m_delta at its initial 0 this is 1.382.
double CProbeBitrateEstimator::lowerBound() const { return m_delta + baseValue(); }

// A golden-ratio mix of threshold and base: the initial threshold 4.0 gives 0.618 * 4 + 0.382 *
// 1.382, about 3.0. A threshold step therefore moves this bound by 0.618 of the step, while the
// lower bound moves by the full step.
double CProbeBitrateEstimator::upperBound() const { return 0.618 * m_threshold + 0.382 * baseValue(); }

// When either measurement returns -1, the earlier rate state stays as it was. The peak measurement
// runs first, so it has consumed the frames even if the real rate then fails. A return of 1 means
// detect ran, not that it reached a decision.
int CProbeBitrateEstimator::update(const FrameFeedbackMap& frames)
{
    uint64_t maxKbps = 0, realKbps = 0;
    if (computeMaxBitrate(frames, &maxKbps) < 0 || computeRealBitrate(frames, &realKbps) < 0)
        return 0;
    detect(realKbps, maxKbps);
    return 1;
}

// m_threshold, m_delta and m_lastRatio are kept, so what adjustThreshold has learned outlives a
// reset.
void CProbeBitrateEstimator::reset()
{
    m_lastReceiveTime = noTime;
    m_highCount = 0;
    m_rateState = RateControlState::noDecision;
    m_intervals.reset();
    m_sizes.reset();
    FLUMEN_LOG(logDebug, "[%p], CProbeBitrateEstimator reset\n", static_cast<void*>(this));
}

// Reading clears the state, so one verdict is acted on once; peekRateState looks without consuming
// it.
int CProbeBitrateEstimator::takeRateState()
{
    const int state = m_rateState;
    m_rateState = RateControlState::noDecision;
    return state;
}

// Adds to *maxKbps instead of assigning it, so the caller must pass in 0. If no group is completed
// the value stays 0, which detect treats as no decision.
int CProbeBitrateEstimator::computeMaxBitrate(const FrameFeedbackMap& frames, uint64_t* maxKbps)
{
    if (frames.empty() || maxKbps == nullptr) {
        FLUMEN_LOG(logError, "[%p], invalid parm, feedbacks.size:%u maxbitrate:%p\n", static_cast<void*>(this),
                   static_cast<unsigned>(frames.size()), static_cast<void*>(maxKbps));
        return -1;
    }
    uint32_t groups = 0;
    for (const auto& [sequence, info] : frames) {
        const ReceivedFrameinfo& r = *info->received;
        m_sizes.add(r.size);
        if (m_lastReceiveTime == noTime) {
            m_lastReceiveTime = r.receiveTime;
            continue;
        }
        // A receive time that runs backwards becomes -1 and fails the minimum below, yet it still
        // becomes the reference for the next gap.
        const int32_t gap = r.receiveTime < m_lastReceiveTime ? -1 : static_cast<int32_t>(r.receiveTime - m_lastReceiveTime);
        m_lastReceiveTime = r.receiveTime;
        if (gap >= minGap)
            m_intervals.add(gap);
        // A key frame closes the group once more than five gaps have been collected; with fewer,
        // the statistics run on into the next group. The key frame's own size and the gap before
        // it are already included at this point.
        if (isAdaptKeyType(static_cast<int>(r.type)) && m_intervals.getCount() > gapsPerGroup) {
            const uint64_t size = static_cast<uint64_t>(m_sizes.getMax());
            const uint64_t gapMax = static_cast<uint64_t>(m_intervals.getMax());
            // Bytes * 8000 / microseconds gives kbps: a largest frame of 50000 bytes over a
            // largest gap of 40000 us adds 10000 kbps.
            if (size != 0 && gapMax != 0)
                *maxKbps += size * 8000 / gapMax;
            m_sizes.reset();
            m_intervals.reset();
            ++groups;
        }
    }
    // The sum becomes a mean; a single group needs no division.
    if (groups >= 2)
        *maxKbps /= groups;
    return 0;
}

// Measures the same bytes against the send and the receive clock. A return of -1 makes update give
// up, while 0 with *realKbps untouched lets detect run and clear the state.
int CProbeBitrateEstimator::computeRealBitrate(const FrameFeedbackMap& frames, uint64_t* realKbps)
{
    if (frames.empty() || realKbps == nullptr) {
        FLUMEN_LOG(logError, "[%p], invalid parm, feedbacks.size:%u realbitrate:%p\n", static_cast<void*>(this),
                   static_cast<unsigned>(frames.size()), static_cast<void*>(realKbps));
        return -1;
    }
    const ReceivedFrameinfo& head = *frames.begin()->second->received;
    uint64_t firstReceive = head.receiveTime, firstStream = frames.begin()->second->streamTime;
    uint64_t firstSize = head.size, lastSize = frames.rbegin()->second->received->size;
    uint64_t total = 0, receiveInterval = 0, sendInterval = 0;
    for (const auto& [sequence, info] : frames) {
        const ReceivedFrameinfo& r = *info->received;
        if (info->streamTime == 0)
            continue;
        // Until bytes have been counted, key frames are skipped, so a large leading key frame does
        // not inflate the rate. The first frame that passes sets the origin of both intervals.
        if (total == 0) {
            if (isAdaptKeyType(static_cast<int>(r.type)))
                continue;
            firstReceive = r.receiveTime;
            firstStream = info->streamTime;
            firstSize = r.size;
        }
        lastSize = r.size;
        total += r.size;
        receiveInterval = r.receiveTime > firstReceive ? r.receiveTime - firstReceive : 0;
        sendInterval = info->streamTime > firstStream ? info->streamTime - firstStream : 0;
        // Measuring ends once either clock has covered 2.5 s; the frame that crosses the limit is
        // still counted.
        if (receiveInterval > maxRealInterval || sendInterval > maxRealInterval)
            break;
    }
    const unsigned count = static_cast<unsigned>(frames.size());
    if (receiveInterval == 0 || sendInterval == 0) {
        FLUMEN_LOG(logWarn, "[%p], probing failed, send:%llu or receive:%llu interval invalid, feedbacks:%u\n",
                   static_cast<void*>(this), static_cast<unsigned long long>(sendInterval),
                   static_cast<unsigned long long>(receiveInterval), count);
        return -1;
    }
    const uint64_t sendSize = total > lastSize ? total - lastSize : 0;
    const uint64_t receiveSize = total > firstSize ? total - firstSize : 0;
    if (sendSize == 0 || receiveSize == 0) {
        FLUMEN_LOG(logWarn, "[%p], probing failed, send:%llu or receive:%llu size invalid, feedbacks:%u\n",
                   static_cast<void*>(this), static_cast<unsigned long long>(sendSize),
                   static_cast<unsigned long long>(receiveSize), count);
        return 0;
    }
    const uint64_t received = total * 8000 / receiveInterval;
    const uint64_t sent = total * 8000 / sendInterval;
    FLUMEN_LOG(logDebug, "[%p], computeBitrate received_bitrate:%llu kbps, sended_bitrate:%llu kbps, feedbacks:%u\n",
               static_cast<void*>(this), static_cast<unsigned long long>(received),
               static_cast<unsigned long long>(sent), count);
    // 3000 kbps received against 1400 sent is a ratio of 2.14, and the sample is dropped.
    if (static_cast<double>(received) / static_cast<double>(sent) > maxReceiveSendRatio) {
        FLUMEN_LOG(logWarn,
                   "[%p], probing failed, receive/send ratio:%f too high, received_bitrate:%llu sended_bitrate:%llu\n",
                   static_cast<void*>(this), static_cast<double>(received) / static_cast<double>(sent),
                   static_cast<unsigned long long>(received), static_cast<unsigned long long>(sent));
        return -1;
    }
    *realKbps = std::min(sent, received);
    // Receiving clearly slower than sending lowers the estimate further: sent 1000 and received
    // 850 gives 807, whereas received 950 stays 950.
    if (static_cast<float>(sent) * 0.9f > static_cast<float>(received))
        *realKbps = static_cast<uint64_t>(static_cast<float>(received) * 0.95f);
    return 0;
}

// With the initial bounds of 1.382 and about 3.0, a ratio of 1.2 waits, 2.0 holds and 4.0 counts
// towards an increase.
void CProbeBitrateEstimator::detect(uint64_t realKbps, uint64_t maxKbps)
{
    if (realKbps == 0 || maxKbps == 0) {
        m_rateState = RateControlState::noDecision;
        return;
    }
    const double lower = lowerBound(), upper = upperBound();
    const double ratio = static_cast<double>(maxKbps) / static_cast<double>(realKbps);
    if (ratio < lower) {
        m_highCount = 0;
        m_rateState = RateControlState::wait;
    } else if (ratio > upper) {
        // An increase takes two high ratios with no wait or hold between them. The first one
        // leaves the previous state in place.
        if (++m_highCount > 1) {
            m_highCount = 0;
            m_rateState = RateControlState::increase;
            m_lastRatio = ratio;
        }
    } else {
        m_highCount = 0;
        m_rateState = RateControlState::hold;
        m_lastRatio = ratio;
    }
    FLUMEN_LOG(logDebug,
               "[%p], probing success, ratestate:%s, bitrate ratio:%f, threshold:%f, lower:%f, upper:%f, "
               "maxbitrate:%llu kbps, realbitrate:%llu kbps\n",
               static_cast<void*>(this), rateControlStateName(m_rateState), ratio, m_threshold, lower, upper,
               static_cast<unsigned long long>(maxKbps), static_cast<unsigned long long>(realKbps));
}

// The step grows with the distance of the last ratio from the bound but stays within 0.1 to 0.2.
// For harderUp with a last ratio of 3.2 and an upper bound of 3.0, the step is about 0.124, which
// lifts the upper bound to about 3.076 and the lower to about 1.506.
int CProbeBitrateEstimator::adjustThreshold(int notice)
{
    if (notice == ProbeNotice::harderUp) {
        const double step = clampStep(std::fabs(m_lastRatio - upperBound()) * 0.618);
        m_threshold += step;
        m_delta += step;
        FLUMEN_LOG(logInfo, "[%p], adjust ratio k_up:%f, threshold:%f, deta:%f\n", static_cast<void*>(this), step,
                   m_threshold, m_delta);
    } else if (notice == ProbeNotice::easierUp) {
        const double step = clampStep(std::fabs(m_lastRatio - lowerBound()) * 0.382);
        m_threshold -= step;
        m_delta -= step;
        FLUMEN_LOG(logInfo, "[%p], adjust ratio k_down:%f, threshold:%f, deta:%f\n", static_cast<void*>(this), step,
                   m_threshold, m_delta);
    }
    // These limits keep the lower bound between 0.382 and 3.382. They are applied for other notice
    // values too.
    m_threshold = std::clamp(m_threshold, 0.618 * baseValue(), maxThreshold);
    m_delta = std::clamp(m_delta, minDelta, maxDelta);
    return 0;
}

} // namespace Ostrel::Flumen
