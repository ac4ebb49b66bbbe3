#pragma once
// The network half of the feedback controller: records every video frame,
// measures the bandwidth on key frames, runs the loss, delay and probe
// estimators once per evaluation period and combines them into one network
// state.

#include "StreamAdaptive/StreamAnalyzer/ProbeBitrateEstimator.h"
#include "StreamAdaptive/StreamAnalyzer/RateControl.h"

#include <memory>

namespace Ostrel::Flumen {

// Key-frame bandwidth (kbps) of the map: 0 when none could be measured, -1
// for an empty map.
FLUMEN_INTERNAL int64_t computeNetBandwidth(const FrameFeedbackMap& frames);

class FLUMEN_INTERNAL CNetworkBandwidthEstimator {
public:
    static constexpr int dsLevelDelayAlone = 2;

    CNetworkBandwidthEstimator();
    int init(uint32_t checkPeriod, bool probe, int dsLevel);
    int reset(int checkPeriod, bool startProbing, int dsLevel);
    // 1 a decision is due, 0 not.
    int update(const Stream::CMediaFrame& frame, const ControllerFeedback& feedback);
    bool isQuickDown() const { return m_quickDown; }
    int getNetworkEstimate(int& state, uint32_t& bandwidth);

    CLossBasedBwe& loss() { return *m_loss; }
    CDelayBasedBwe& delay() { return *m_delay; }
    CProbeBitrateEstimator* probe() { return m_probe.get(); }
    const CFeedbackFrameinfoParser& frames() const { return *m_frames; }
    bool probing() const { return m_probing; }
    int64_t bandwidth() const { return m_bandwidth; }
    double gopTime() const { return m_gopTime; }
    uint32_t keyFramesMeasured() const { return m_keyFramesMeasured; }
    // True when an evaluation is due at this frame (it also counts it).
    bool checkUpdate(const Stream::CMediaFrame& frame, const ControllerFeedback& feedback);

private:
    bool checkQuickDownLevel(int64_t bandwidth, const ControllerFeedback& feedback) const;
    int detectBandwidth(const ControllerFeedback& feedback);

    uint64_t m_lastEvaluation = noTime;
    double m_gopTime = 2.0;
    uint32_t m_keyFramesSinceEvaluation = 0;
    uint8_t m_checkPeriod = 2;
    bool m_probing = false;
    int64_t m_bandwidth = 0;
    std::unique_ptr<CFeedbackFrameinfoParser> m_frames;
    std::unique_ptr<CLossBasedBwe> m_loss;
    std::unique_ptr<CDelayBasedBwe> m_delay;
    std::unique_ptr<CProbeBitrateEstimator> m_probe;
    int32_t m_dsLevel = dsLevelDelayAlone;
    uint32_t m_keyFramesMeasured = 0;
    bool m_quickDown = false;
};

} // namespace Ostrel::Flumen
