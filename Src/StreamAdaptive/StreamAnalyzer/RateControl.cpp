/*
 * Classifies one period of frames twice, by delay trend and by missing sequence numbers, and feeds
 * each usage into the shared nextRateControlState. The delay side takes its usage from a trendline
 * estimator it owns; the loss side computes its own from the frame map. Both next states depend on
 * the previous state, so each extra detect call is another step of the state machine. The
 * isFastDetect methods just report whether the state is currently decrease.
 */
#include "StreamAdaptive/StreamAnalyzer/RateControl.h"

#include "FlumenLog.h"

#include <cmath>

namespace Ostrel::Flumen {

namespace {
// Bounds on the lost share: above the first is overuse, at or below the second counts as no loss.
constexpr double overuseLoss = 0.04;
constexpr double noLoss = 0.000001;
} // namespace

CDelayBasedBwe::CDelayBasedBwe() : m_trendline(std::make_unique<CTrendlineEstimator>())
{
    FLUMEN_LOG(logDebug, "[%p], CDelayBasedBwe create, trendline_estimator:%p\n", static_cast<void*>(this),
               static_cast<void*>(m_trendline.get()));
}

// Replacing the trendline drops its window, accumulated delay and adapted threshold together.
// Pointers obtained earlier from trendline() are dangling afterwards.
int CDelayBasedBwe::reset()
{
    m_trendline = std::make_unique<CTrendlineEstimator>();
    m_state = RateControlState::hold;
    m_usage = BandwidthUsage::unknown;
    FLUMEN_LOG(logDebug, "[%p], CDelayBasedBwe reset, trendline_estimator:%p\n", static_cast<void*>(this),
               static_cast<void*>(m_trendline.get()));
    return 0;
}

// A trendline failure and a window that is not ready both come back as nothing, and state and
// usage keep their last values.
int CDelayBasedBwe::update(const FrameFeedbackMap& frames, const ControllerFeedback& feedback)
{
    if (!m_trendline) {
        FLUMEN_LOG(logError, "[%p], trendline estimator is null\n", static_cast<void*>(this));
        return AdaptUpdate::failed;
    }
    if (m_trendline->update(frames, feedback) != AdaptUpdate::done)
        return AdaptUpdate::nothing;
    detect();
    return AdaptUpdate::done;
}

int CDelayBasedBwe::detect()
{
    if (!m_trendline) {
        FLUMEN_LOG(logError, "[%p], trendline estimator is null\n", static_cast<void*>(this));
        return -1;
    }
    m_usage = m_trendline->getHypothesis();
    FLUMEN_LOG(logDebug, "[%p], delay_based bwe_state:%s, last rate_control_state:%s\n", static_cast<void*>(this),
               bandwidthUsageName(m_usage), rateControlStateName(m_state));
    m_state = nextRateControlState(m_usage, m_state);
    return 0;
}

bool CDelayBasedBwe::isFastDetect() const
{
    if (m_state != RateControlState::decrease)
        return false;
    FLUMEN_LOG(logDebug, "[%p], delay happened, detect fast\n", static_cast<const void*>(this));
    return true;
}

// Compares the span of sequence numbers with the entries present: keys 100 to 109 with 8 entries
// give 2 / 10 = 0.2. Frames lost before the first or after the last key are not noticed.
int CLossBasedBwe::computeLoss(const FrameFeedbackMap& frames, float* loss)
{
    if (frames.empty() || loss == nullptr) {
        FLUMEN_LOG(logError, "[%p], invalid parm, feedbacks.size:%u loss:%p\n", static_cast<void*>(this),
                   static_cast<unsigned>(frames.size()), static_cast<void*>(loss));
        return -1;
    }
    const uint32_t first = frames.begin()->first;
    const uint32_t last = frames.rbegin()->first;
    const uint32_t expected = last >= first ? last - first + 1 : 0;
    const uint32_t entries = static_cast<uint32_t>(frames.size());
    // If the span is unusable, both *loss and m_loss keep their earlier values.
    if (expected >= 1 && expected >= entries) {
        *loss = static_cast<float>(static_cast<int32_t>(expected - entries)) /
                static_cast<float>(static_cast<int32_t>(expected));
        m_loss = *loss;
    }
    FLUMEN_LOG(logDebug, "[%p], computeLoss loss:%f, feedbacks:%u, encode_fames:%u, sequence_end:%u, sequence_first:%u\n",
               static_cast<void*>(this), static_cast<double>(m_loss), entries, expected, last, first);
    return 0;
}

// A negative loss means not measured: the usage stays as it was, but the state still takes a step
// with it.
int CLossBasedBwe::detect(float loss)
{
    if (loss >= 0.0f) {
        // Losing 1 frame in 20 (0.05) is overuse and 1 in 50 (0.02) is underuse; normal is
        // reserved for practically no loss.
        if (static_cast<double>(loss) > overuseLoss)
            m_usage = BandwidthUsage::overusing;
        else if (std::fabs(loss) <= noLoss)
            m_usage = BandwidthUsage::normal;
        else
            m_usage = BandwidthUsage::underusing;
    }
    FLUMEN_LOG(logDebug, "[%p], loss_based bwe_state:%s, loss:%f, last rate_control_state:%s\n",
               static_cast<void*>(this), bandwidthUsageName(m_usage), static_cast<double>(loss),
               rateControlStateName(m_state));
    m_state = nextRateControlState(m_usage, m_state);
    return 0;
}

int CLossBasedBwe::update(const FrameFeedbackMap& frames)
{
    if (frames.empty())
        return 0;
    // The negative start value tells detect that computeLoss produced nothing.
    float loss = -1.0f;
    computeLoss(frames, &loss);
    detect(loss);
    return 1;
}

bool CLossBasedBwe::isFastDetect() const
{
    if (m_state != RateControlState::decrease)
        return false;
    FLUMEN_LOG(logDebug, "[%p], loss happened, detect fast\n", static_cast<const void*>(this));
    return true;
}

void CLossBasedBwe::reset()
{
    m_loss = -1.0f;
    m_state = RateControlState::hold;
    m_usage = BandwidthUsage::unknown;
}

} // namespace Ostrel::Flumen
