#pragma once
// The decision maker of stream adaptation: every video frame goes to the
// smoothness detector and the network estimator; when either says a
// decision is due, their estimates become one rate-control decision.
// Used by one owner (the adaptor) one call at a time; no lock, no thread.

#include "StreamAdaptive/StreamAnalyzer/IStreamController.h"
#include "StreamAdaptive/StreamAnalyzer/NetworkBandwidthEstimator.h"
#include "StreamAdaptive/StreamAnalyzer/StreamSmoothDetector.h"

#include <memory>

namespace Ostrel::Flumen {

class FLUMEN_INTERNAL CFeedbackStreamController : public IStreamController {
public:
    CFeedbackStreamController();
    ~CFeedbackStreamController() override;
    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override;

    int init(int checkPeriod, bool probe, int dsLevel) override;
    int reset(int bufferTime, int checkPeriod, bool startProbing, int dsLevel) override;
    int update(const Stream::CMediaFrame& frame, const ControllerFeedback& feedback) override;
    int getResult(ControllerResult* out) override;
    int adjustThreshold(int notice) override;

    CStreamSmoothDetector& smooth() { return *m_smooth; }
    CNetworkBandwidthEstimator& network() { return *m_network; }

private:
    void detect();

    std::unique_ptr<CStreamSmoothDetector> m_smooth;
    std::unique_ptr<CNetworkBandwidthEstimator> m_network;
    ControllerResult m_result;
};

} // namespace Ostrel::Flumen
