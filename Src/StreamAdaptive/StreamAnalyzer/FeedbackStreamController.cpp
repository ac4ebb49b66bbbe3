/*
 * Passes video frames to the smoothness detector and the network estimator and merges their
 * judgements into one stored decision. When update returns done, the caller fetches that decision
 * with getResult. A sign of trouble from either side is enough to go down, while going up needs
 * both to agree. A factory registered at the end lets the component system create the controller.
 */
#include "StreamAdaptive/StreamAnalyzer/FeedbackStreamController.h"

#include "Component/FactoryRegistration.h"
#include "Flumen/IStreamAdaptor.h"
#include "FlumenLog.h"
#include "ReservedOperation.h"

#include <new>

namespace Ostrel::Flumen {

const char* IStreamController::IFactory::iid() { return "Flumen::StreamController"; }
IStreamController::IFactory::~IFactory() = default;
IStreamController::~IStreamController() = default;
int IStreamController::init(int, bool, int) { return notImplemented(); }
int IStreamController::reset(int, int, bool, int) { return notImplemented(); }
int IStreamController::update(const Stream::CMediaFrame&, const ControllerFeedback&) { return notImplemented(); }
int IStreamController::getResult(ControllerResult*) { return notImplemented(); }
int IStreamController::adjustThreshold(int) { return notImplemented(); }

// Either allocation may fail and leave a null pointer, which is why the methods below test both
// members before use.
CFeedbackStreamController::CFeedbackStreamController()
    : m_smooth(new (std::nothrow) CStreamSmoothDetector()), m_network(new (std::nothrow) CNetworkBandwidthEstimator())
{
    FLUMEN_LOG(logDebug, "[%p], CFeedbackStreamController create\n", static_cast<void*>(this));
}

CFeedbackStreamController::~CFeedbackStreamController()
{
    FLUMEN_LOG(logDebug, "[%p], CFeedbackStreamController destroy\n", static_cast<void*>(this));
}

Fundus::CVersion CFeedbackStreamController::getVersion()
{
    return Fundus::CVersion("CFeedbackStreamController", 1, 0, 0, "", __DATE__);
}

int CFeedbackStreamController::init(int checkPeriod, bool probe, int dsLevel)
{
    // A zero period leaves the smoothness detector untouched. The network estimator is still
    // called, because it also takes the probe flag and the level, and it ignores the zero itself.
    if (m_smooth && checkPeriod != 0)
        m_smooth->init(static_cast<uint32_t>(checkPeriod));
    if (m_network)
        m_network->init(static_cast<uint32_t>(checkPeriod), probe, dsLevel);
    FLUMEN_LOG(logInfo, "[%p], CFeedbackStreamController init, checkperiod:%u\n", static_cast<void*>(this),
               static_cast<unsigned>(checkPeriod));
    return 0;
}

int CFeedbackStreamController::reset(int bufferTime, int checkPeriod, bool startProbing, int dsLevel)
{
    if (m_smooth)
        m_smooth->reset(bufferTime, static_cast<uint32_t>(checkPeriod), true);
    if (m_network)
        m_network->reset(checkPeriod, startProbing, dsLevel);
    FLUMEN_LOG(logInfo, "[%p], reset, buftime:%d, checkperiod:%u, startprobe:%d, level:%d\n", static_cast<void*>(this),
               bufferTime, static_cast<unsigned>(checkPeriod), startProbing ? 1 : 0, dsLevel);
    return 0;
}

int CFeedbackStreamController::update(const Stream::CMediaFrame& frame, const ControllerFeedback& feedback)
{
    // detect uses both pointers without a test of its own and relies on this check.
    if (!m_smooth || !m_network) {
        FLUMEN_LOG(logError, "[%p], m_smooth_detector:%p or m_network_bwe:%p is null\n", static_cast<void*>(this),
                   static_cast<void*>(m_smooth.get()), static_cast<void*>(m_network.get()));
        return AdaptUpdate::failed;
    }
    if (!isAdaptVideoType(frame.getType()))
        return AdaptUpdate::nothing;
    m_smooth->update(frame, feedback);
    const int r = m_network->update(frame, feedback);
    const bool fast = m_smooth->isFastDetect();
    // One of three signs makes a decision due: the network's quick-down flag, a fast detection of
    // the smoothness detector, or a finished network evaluation. The quick-down flag stays set
    // until a later key frame yields a bandwidth or init clears it, so until then each further
    // video frame ends in a decision too.
    if (!m_network->isQuickDown() && !fast && r != AdaptUpdate::done) {
        FLUMEN_LOG(logDebug, "[%p], fBResultContinue result:%d isfast:%d\n", static_cast<void*>(this), r, fast ? 1 : 0);
        return AdaptUpdate::nothing;
    }
    // This has to come before the reset below, since it reads the smoothness estimate of the
    // period that is ending.
    detect();
    // The next period starts from the player's latest buffer time.
    m_smooth->reset(feedback.bufferTime, 0, false);
    return AdaptUpdate::done;
}

void CFeedbackStreamController::detect()
{
    int network = RateControlState::noDecision;
    // The estimator writes this only once it has measured a bandwidth, so the 0 set here reaches
    // the result as "none measured".
    uint32_t bandwidth = 0;
    m_network->getNetworkEstimate(network, bandwidth);
    const bool quickDown = m_network->isQuickDown();
    int smooth = SmoothState::unknown;
    uint32_t count = 0, time = 0;
    m_smooth->getSmoothEstimate(smooth, count, time);
    m_result.flag = false;
    int strategy = RateControlState::noDecision;
    void* self = this;
    // Down signals are tested first and one suffices: buffering leads to decrease even if the
    // network says increase. The network's own state is taken over only when playback is fluent. A
    // normal or unknown smoothness with a network at increase therefore gives noDecision.
    if (smooth == SmoothState::buffering || network == RateControlState::decrease || quickDown) {
        strategy = RateControlState::decrease;
        FLUMEN_LOG(logInfo,
                   "[%p], feedback_controller down stream smooth_state:%s, rate_ctr_state:%s, buffering_count:%u, "
                   "buffering_time:%u ms fast_down:%d\n",
                   self, smoothStateName(smooth), rateControlStateName(network), count, time / 1000, quickDown ? 1 : 0);
    } else if (smooth == SmoothState::fluency && network != RateControlState::noDecision) {
        // Only wait, hold or increase can arrive here, as decrease was handled by the branch
        // above.
        strategy = network;
        FLUMEN_LOG(logInfo, "[%p], feedback_controller %s stream smooth_state:%s, rate_ctr_state:%s\n", self,
                   network == RateControlState::increase ? "up" : network == RateControlState::hold ? "hold" : "wait",
                   smoothStateName(smooth), rateControlStateName(network));
    } else {
        FLUMEN_LOG(logInfo, "[%p], feedback_controller unknown stream smooth_state:%s, rate_ctr_state:%s, fast_down:%d\n",
                   self, smoothStateName(smooth), rateControlStateName(network), quickDown ? 1 : 0);
    }
    // noDecision is stored as well, and update still returns done for it, so a caller has to look
    // at the strategy and not just at the return value.
    m_result.strategy = strategy;
    m_result.tarBit = bandwidth;
}

int CFeedbackStreamController::getResult(ControllerResult* out)
{
    // The result is copied and not cleared: a second call gives the same decision until detect
    // runs again, and a call before the first decision gives the defaults.
    if (out != nullptr)
        *out = m_result;
    return 0;
}

int CFeedbackStreamController::adjustThreshold(int notice)
{
    // The notice only concerns the probe estimator; when init was never asked for one, it is
    // dropped and the call still returns 0.
    if (m_network && m_network->probe())
        m_network->probe()->adjustThreshold(notice);
    return 0;
}

namespace {

class CFeedbackStreamControllerFactory : public IStreamController::IFactory {
public:
    ~CFeedbackStreamControllerFactory() override { unregisterFactory(IStreamController::IFactory::iid()); }
    const char* getClassID() override { return IStreamController::classId; }
    Component::IUnknown* create() override
    {
        // If the allocation fails, the cast keeps the null and the caller receives a null pointer.
        return static_cast<IStreamController*>(new (std::nothrow) CFeedbackStreamController());
    }
};

} // namespace

void registerFeedbackStreamController()
{
    // The factory is registered by reference, so it is a static that lives until program exit,
    // where its destructor unregisters it.
    static CFeedbackStreamControllerFactory factory;
    Component::registerFactoryOnce(factory, IStreamController::IFactory::iid());
}

} // namespace Ostrel::Flumen

void initFeedbackStreamControllerComponent()
{
    FLUMEN_LOG(Ostrel::Flumen::logInfo, "[TarnelComponent] initFeedbackStreamControllerComponent \n");
    Ostrel::Flumen::registerFeedbackStreamController();
}
