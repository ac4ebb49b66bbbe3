/*
 * Judges the network from the frames of one evaluation period. Each frame is stored first; a key
 * frame also gives a bandwidth figure and, as the first since init, may raise the quick-down flag.
 * When checkUpdate finds the period over, the probe, loss and delay estimators read the stored
 * frames, which are then dropped. getNetworkEstimate merges the estimators' states into one, with
 * the probe able to hold back an increase.
 */
#include "StreamAdaptive/StreamAnalyzer/NetworkBandwidthEstimator.h"

#include "FlumenLog.h"

namespace Ostrel::Flumen {

namespace {
constexpr int receiveTimeKind = 5;
constexpr uint64_t shortGopCheckTime = 4000000; // us
constexpr double quickDownRatio = 1.5;
} // namespace

// Only key frames count, and each usable one overwrites the value before it, so the result belongs
// to the usable key frame with the highest sequence number. It is 0 if none was usable and -1 for
// an empty map.
int64_t computeNetBandwidth(const FrameFeedbackMap& frames)
{
    if (frames.empty()) {
        FLUMEN_LOG(logError, "invalid parm, feedbacks.size:%u \n", static_cast<unsigned>(frames.size()));
        return -1;
    }
    int64_t bandwidth = 0;
    for (const auto& [sequence, info] : frames) {
        const ReceivedFrameinfo& r = *info->received;
        if (info->streamTime == 0) {
            FLUMEN_LOG(logDebug, "compute net-bandwidth. no encode_time drop frame \n");
            continue;
        }
        if (r.receiveTime == 0 || r.previousReceiveTime == 0) {
            FLUMEN_LOG(logDebug, "compute net-bandwidth. no recive_time drop frame \n");
            continue;
        }
        // The signed type matters: a previous time later than the receive time comes out negative
        // and is skipped below, as is zero, which would otherwise be divided by.
        const int64_t duration = static_cast<int64_t>(r.receiveTime - r.previousReceiveTime);
        if (!isAdaptKeyType(static_cast<int>(r.type)) || duration < 1)
            continue;
        // Bytes times 8000 over microseconds gives kbps: 50000 bytes in 200000 us make 2000 kbps.
        bandwidth = static_cast<int64_t>(r.size) * 8000 / duration;
        FLUMEN_LOG(logDebug,
                   "[streamAdapt][debug]compute net-bandwidth. iframe_size:%lld kb iframe_time:%lld/ms "
                   "net_bandwidth:%lld kbps\n",
                   static_cast<long long>(r.size) * 8 / 1000, static_cast<long long>(duration / 1000),
                   static_cast<long long>(bandwidth));
    }
    return bandwidth;
}

CNetworkBandwidthEstimator::CNetworkBandwidthEstimator()
    : m_frames(std::make_unique<CFeedbackFrameinfoParser>()), m_loss(std::make_unique<CLossBasedBwe>()),
      m_delay(std::make_unique<CDelayBasedBwe>())
{
    FLUMEN_LOG(logDebug, "[%p], CNetworkBandwidthEstimator create, loss_bwe:%p, delay_bwe:%p\n",
               static_cast<void*>(this), static_cast<void*>(m_loss.get()), static_cast<void*>(m_delay.get()));
}

int CNetworkBandwidthEstimator::init(uint32_t checkPeriod, bool probe, int dsLevel)
{
    // Only the low eight bits are kept, so a period has to lie between 1 and 255; zero keeps the
    // present one.
    if (checkPeriod != 0)
        m_checkPeriod = static_cast<uint8_t>(checkPeriod);
    if (probe) {
        m_probe = std::make_unique<CProbeBitrateEstimator>();
        m_probing = true;
    }
    m_dsLevel = dsLevel;
    // Back at zero, the count allows one quick-down check again and holds the loss estimator off
    // until three key frames have come.
    m_keyFramesMeasured = 0;
    m_quickDown = false;
    FLUMEN_LOG(logInfo, "[%p], CNetworkBandwidthEstimator init, checkperiod:%u, needprobe:%d, DSLevel:%d\n",
               static_cast<void*>(this), checkPeriod, probe ? 1 : 0, dsLevel);
    return 0;
}

int CNetworkBandwidthEstimator::reset(int checkPeriod, bool startProbing, int dsLevel)
{
    // Estimators and stored frames start afresh, but the key frame count, the last bandwidth, the
    // quick-down flag and the evaluation clock carry on; init is what clears the count and the
    // flag.
    m_loss->reset();
    m_delay->reset();
    m_frames->collect();
    // Probing can be switched on here only if init created the probe estimator. Switching it off
    // leaves the estimator's data alone.
    if (m_probe) {
        m_probing = startProbing;
        if (startProbing)
            m_probe->reset();
    }
    if (checkPeriod != 0)
        m_checkPeriod = static_cast<uint8_t>(checkPeriod);
    m_dsLevel = dsLevel;
    FLUMEN_LOG(logInfo, "[%p], CNetworkBandwidthEstimator reset, startprobe:%d, DSLevel:%d\n",
               static_cast<void*>(this), startProbing ? 1 : 0, dsLevel);
    return 0;
}

bool CNetworkBandwidthEstimator::checkQuickDownLevel(int64_t bandwidth, const ControllerFeedback& feedback) const
{
    // Only the first key frame after init is judged, so update must call this before it raises the
    // count.
    if (m_keyFramesMeasured != 0 || bandwidth < 1)
        return false;
    // With 2000 kbps measured the limit is 3000: a level of 3200 kbps triggers the quick way down,
    // one of exactly 3000 does not.
    if (static_cast<double>(feedback.levelBitrate) > static_cast<double>(bandwidth) * quickDownRatio) {
        FLUMEN_LOG(logInfo, "[%p], check quick down level cur_bitrate:%u kbps netbandwidth:%lld kbps\n",
                   static_cast<const void*>(this), feedback.levelBitrate, static_cast<long long>(bandwidth));
        return true;
    }
    return false;
}

bool CNetworkBandwidthEstimator::checkUpdate(const Stream::CMediaFrame& frame, const ControllerFeedback& feedback)
{
    const uint64_t t = frame.getPts(receiveTimeKind);
    // The first frame only starts the clock, so the period is measured from its receive time.
    if (m_lastEvaluation == noTime)
        m_lastEvaluation = t;
    // Frames per group over frames per second gives seconds, 50 at 25 being 2. While either is
    // unknown the last value stays.
    if (feedback.videoInfo.gop != 0 && feedback.videoInfo.frameRate != 0)
        m_gopTime = static_cast<double>(feedback.videoInfo.gop) / feedback.videoInfo.frameRate;
    // The cast drops fractions of a second before multiplying: 2.5 s with a period of 2 gives 4 s,
    // not 5. A group shorter than one second gives 0 and takes the fixed time below.
    uint64_t checkTime = static_cast<uint64_t>(m_gopTime) * m_checkPeriod * 1000000ull;
    if (checkTime == 0) {
        checkTime = shortGopCheckTime;
        FLUMEN_LOG(logWarn, "[%p], checktime is zero, modify checktime:%llu\n", static_cast<void*>(this),
                   static_cast<unsigned long long>(checkTime));
    }
    if (isAdaptKeyType(frame.getType()))
        ++m_keyFramesSinceEvaluation;
    // With a check time of 4 s, enough key frames end the period from 2 s on. Without them it ends
    // at 6 s, so a stream with rare key frames is still evaluated.
    const bool due = m_keyFramesSinceEvaluation > m_checkPeriod &&
                     t >= m_lastEvaluation + static_cast<uint64_t>(static_cast<double>(checkTime) * 0.5);
    const bool timeout = t >= m_lastEvaluation + static_cast<uint64_t>(static_cast<double>(checkTime) * 1.5);
    if (timeout)
        FLUMEN_LOG(logDebug, "[%p], checkUpdate timeout, pts:%llu, lastcalcpts:%llu, goptime:%f, curcalccount:%u\n",
                   static_cast<void*>(this), static_cast<unsigned long long>(t),
                   static_cast<unsigned long long>(m_lastEvaluation), m_gopTime, m_keyFramesSinceEvaluation);
    if (!timeout && !due)
        return false;
    // Starting at 1 means that checkPeriod more key frames pass the test above.
    m_keyFramesSinceEvaluation = 1;
    m_lastEvaluation = t;
    return true;
}

int CNetworkBandwidthEstimator::detectBandwidth(const ControllerFeedback& feedback)
{
    int lossResult = AdaptUpdate::notMeasured;
    bool lossFast = false;
    int delayResult = AdaptUpdate::nothing;
    bool delayFast = false;
    const FrameFeedbackMap& frames = m_frames->frames();
    // update has already counted the current key frame, so loss is measured from the third one on.
    // Before that lossResult stays notMeasured, and only a fast delay detection can finish an
    // evaluation.
    if (m_keyFramesMeasured > 2) {
        if (frames.empty()) {
            lossResult = AdaptUpdate::nothing;
        } else {
            float loss = -1.0f;
            m_loss->computeLoss(frames, &loss);
            m_loss->detect(loss);
            lossResult = AdaptUpdate::done;
        }
        lossFast = m_loss->isFastDetect();
    }
    delayResult = m_delay->update(frames, feedback);
    delayFast = m_delay->isFastDetect();
    // A fast detection by one estimator is enough; otherwise both must have reached a judgement in
    // the same evaluation.
    return lossFast || delayFast || (lossResult == AdaptUpdate::done && delayResult == AdaptUpdate::done)
               ? AdaptUpdate::done
               : AdaptUpdate::nothing;
}

int CNetworkBandwidthEstimator::update(const Stream::CMediaFrame& frame, const ControllerFeedback& feedback)
{
    // The frame has to be stored first, because the bandwidth below is computed from the map and
    // should include this key frame.
    m_frames->update(frame, feedback);
    if (isAdaptKeyType(frame.getType())) {
        FLUMEN_LOG(logDebug, "[%p], net_bandwidth update. start iframe\n", static_cast<void*>(this));
        const int64_t bandwidth = computeNetBandwidth(m_frames->frames());
        if (bandwidth < 1) {
            FLUMEN_LOG(logError, "[%p], net_bandwidth update. err bandwidth\n", static_cast<void*>(this));
            // A key frame without a usable bandwidth still counts and so uses up the quick-down
            // check; the earlier bandwidth and flag stay as they are.
            ++m_keyFramesMeasured;
            return 0;
        }
        const bool quick = checkQuickDownLevel(bandwidth, feedback);
        ++m_keyFramesMeasured;
        m_bandwidth = bandwidth;
        m_quickDown = quick;
    }
    if (!checkUpdate(frame, feedback))
        return 0;
    if (m_probing && m_probe)
        m_probe->update(m_frames->frames());
    const int r = detectBandwidth(feedback);
    // The frames go whether or not a judgement was reached, and only after the probe and both
    // estimators have read them.
    m_frames->collect();
    return r;
}

int CNetworkBandwidthEstimator::getNetworkEstimate(int& state, uint32_t& bandwidth)
{
    const int lossState = m_loss->state();
    const int delayState = m_delay->state();
    // Without a measurement the caller's value is left as it was.
    if (m_bandwidth > 0)
        bandwidth = static_cast<uint32_t>(m_bandwidth);
    // Without a delay state the loss state decides alone. Otherwise a loss decrease wins, a delay
    // decrease counts by itself only at dsLevelDelayAlone, and an increase needs both. Pairs not
    // listed, such as loss at hold with delay at increase, end as noDecision.
    if (delayState == RateControlState::noDecision)
        state = lossState;
    else if (lossState == RateControlState::decrease)
        state = RateControlState::decrease;
    else if (m_dsLevel == dsLevelDelayAlone && delayState == RateControlState::decrease)
        state = RateControlState::decrease;
    else if (lossState == RateControlState::increase && delayState == RateControlState::increase)
        state = RateControlState::increase;
    else if (lossState == RateControlState::increase && delayState == RateControlState::hold)
        state = RateControlState::hold;
    else
        state = RateControlState::noDecision;
    int probeState = RateControlState::noDecision;
    // The probe is asked only when the others want to go up. It can confirm the increase or turn
    // it into hold or wait, and another answer from it cancels the decision.
    if (state == RateControlState::increase && m_probing && m_probe) {
        probeState = m_probe->takeRateState();
        if (probeState != RateControlState::increase && probeState != RateControlState::hold &&
            probeState != RateControlState::wait)
            state = RateControlState::noDecision;
        else
            state = probeState;
    }
    FLUMEN_LOG(logDebug,
               "[%p], networkEstimate frame_loss_rate:%f, rate_ctr_state:%s, rate_state_delay:%s, "
               "rate_state_loss:%s, rate_state_probe_bitrate:%s, iframe_count:%u\n",
               static_cast<void*>(this), static_cast<double>(m_loss->getLoss()), rateControlStateName(state),
               rateControlStateName(delayState), rateControlStateName(lossState), rateControlStateName(probeState),
               m_keyFramesMeasured);
    return 0;
}

} // namespace Ostrel::Flumen
