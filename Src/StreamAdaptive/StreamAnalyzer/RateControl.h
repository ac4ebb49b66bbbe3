#pragma once
// Delay- and loss-based rate control: each classifies one evaluation period
// as a bandwidth usage and moves through the same rate-control states.

#include "StreamAdaptive/StreamAnalyzer/TrendlineEstimator.h"

#include <memory>

namespace Ostrel::Flumen {

class FLUMEN_INTERNAL CDelayBasedBwe {
public:
    CDelayBasedBwe();
    // A fresh trendline, state Hold, usage unknown.
    int reset();
    // 1 when the trendline detected and this estimator classified again.
    int update(const FrameFeedbackMap& frames, const ControllerFeedback& feedback);
    int detect();
    bool isFastDetect() const;
    int state() const { return m_state; }
    int usage() const { return m_usage; }
    CTrendlineEstimator* trendline() const { return m_trendline.get(); }

private:
    std::unique_ptr<CTrendlineEstimator> m_trendline;
    int m_state = RateControlState::hold;
    int m_usage = BandwidthUsage::unknown;
};

class FLUMEN_INTERNAL CLossBasedBwe {
public:
    // The share of sequence numbers of the period that no frame carried;
    // -1 (loss untouched) for an empty map.
    int computeLoss(const FrameFeedbackMap& frames, float* loss);
    int detect(float loss);
    int update(const FrameFeedbackMap& frames);
    bool isFastDetect() const;
    void reset();
    int state() const { return m_state; }
    int usage() const { return m_usage; }
    float getLoss() const { return m_loss; }

private:
    float m_loss = -1.0f;
    int m_state = RateControlState::hold;
    int m_usage = BandwidthUsage::unknown;
};

} // namespace Ostrel::Flumen
