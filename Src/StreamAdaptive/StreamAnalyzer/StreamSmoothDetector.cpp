/*
 * Estimates how much playback time is left when each video frame arrives and judges smoothness
 * from how often and how deeply it falls short. For a frame, update refreshes the frame interval,
 * then the jitter time, then the verdict. Stall counts grow until reset starts the next period.
 * getSmoothEstimate hands out the verdict and adds the counts to separate long-term totals, so a
 * reset belongs between two such calls or the same stalls are added twice.
 */
#include "StreamAdaptive/StreamAnalyzer/StreamSmoothDetector.h"

#include "Corsa/MediaFrame.h"
#include "Flumen/SdpMaker.h"
#include "FlumenLog.h"

#include <algorithm>

namespace Ostrel::Flumen {

namespace {
constexpr int receiveTimeKind = 5;
constexpr uint64_t statisticsPeriod = 60000000; // us
} // namespace

CStreamSmoothDetector::CStreamSmoothDetector()
{
    FLUMEN_LOG(logDebug, "[%p], CStreamSmoothDetector create, debugstream:%d\n", static_cast<void*>(this), 0);
}

// Logs the totals gathered since the last full statistics period, which would otherwise be lost.
CStreamSmoothDetector::~CStreamSmoothDetector()
{
    logStatistics();
    FLUMEN_LOG(logDebug, "[%p], CStreamSmoothDetector destroy\n", static_cast<void*>(this));
}

int CStreamSmoothDetector::init(uint32_t checkPeriod)
{
    if (checkPeriod != 0)
        m_checkPeriod = checkPeriod;
    FLUMEN_LOG(logInfo, "[%p], CStreamSmoothDetector init, checkperiod:%u\n", static_cast<void*>(this), checkPeriod);
    return 0;
}

// A negative bufferTime keeps the known buffer and the jitter time, and a checkPeriod of 0 keeps
// the old period. Without cleanup, the gap across the reset is still measured; with it, the next
// video frame is treated as the first.
void CStreamSmoothDetector::reset(int32_t bufferTime, uint32_t checkPeriod, bool cleanup)
{
    if (bufferTime >= 0) {
        m_bufferTime = bufferTime;
        m_jitterTime = 0;
    }
    m_bufferingCount = 0;
    m_bufferingTime = 0;
    if (checkPeriod != 0)
        m_checkPeriod = checkPeriod;
    m_state = SmoothState::unknown;
    m_reportedCount = 0;
    m_reportedTime = 0;
    if (cleanup)
        m_lastReceiveTime = noTime;
    FLUMEN_LOG(logDebug, "[%p], reset cleanup:%d, jittertime:%d, buffertime:%d\n", static_cast<void*>(this),
               cleanup ? 1 : 0, m_jitterTime, m_bufferTime);
}

void CStreamSmoothDetector::updateFrameInterval(const Stream::CMediaFrame& frame, const ControllerFeedback& feedback)
{
    double fps = feedback.frameRate;
    // The key frame is parsed for its frame rate only when the player reports neither buffer nor
    // rate, since the interval matters only on the path without a reported buffer.
    if (feedback.bufferTime < 0 && fps == 0.0 && isAdaptKeyType(frame.getType())) {
        Corsa::CMediaFrame key(frame);
        CSdpMaker maker;
        VideoEncodeInfo info;
        if (maker.init_video_encode_info(key, info) == 0)
            fps = info.frameRate;
    }
    // 25 fps gives 40000 us. A rate below 1 leaves the last known interval in use.
    if (fps >= 1.0)
        m_frameInterval = static_cast<int32_t>(1000000 / fps);
}

// Returns false when there is neither a reported buffer nor a frame interval, and then no verdict
// is made for this frame.
bool CStreamSmoothDetector::updateBuffertime(const ControllerFeedback& feedback, int32_t delay)
{
    if (feedback.bufferTime >= 0) {
        // Uses the buffer reported with the previous frame, so it must run before m_bufferTime is
        // overwritten. A buffer of 300000 us followed by a gap of 800000 us leaves -500000, which
        // counts as a stall.
        m_jitterTime = static_cast<int32_t>(std::max<int64_t>(int64_t(m_bufferTime) - delay, INT32_MIN));
        m_bufferTime = feedback.bufferTime;
        return true;
    }
    if (m_frameInterval >= 1) {
        // Saturates: a stream far behind must not wrap into a full buffer.
        const int64_t jitter = int64_t(m_jitterTime) + m_frameInterval - delay;
        m_jitterTime = static_cast<int32_t>(std::clamp<int64_t>(jitter, INT32_MIN, INT32_MAX));
        return true;
    }
    FLUMEN_LOG(logError, "[%p], frameinterval:%d is invalid\n", static_cast<void*>(this), m_frameInterval);
    return false;
}

void CStreamSmoothDetector::update(const Stream::CMediaFrame& frame, const ControllerFeedback& feedback)
{
    if (!isAdaptVideoType(frame.getType()))
        return;
    updateFrameInterval(frame, feedback);
    const uint64_t t = frame.getPts(receiveTimeKind);
    // The first frame has no gap to measure, so it just sets the starting point: the reported
    // buffer, or else the last known buffer or an assumed 400 ms.
    if (m_lastReceiveTime == noTime) {
        m_lastReceiveTime = t;
        if (feedback.bufferTime >= 0)
            m_bufferTime = feedback.bufferTime;
        else
            m_jitterTime = m_bufferTime >= 0 ? m_bufferTime : assumedBuffer;
        FLUMEN_LOG(logDebug,
                   "[%p], first frame pts:%llu, framerate:%f, buffertime:%d, smoothcalc buffertime:%d, jittertime:%d \n",
                   static_cast<void*>(this), static_cast<unsigned long long>(t), feedback.frameRate,
                   feedback.bufferTime, m_bufferTime, m_jitterTime);
        return;
    }
    // If the receive time runs backwards the frame is not judged, but its time becomes the new
    // reference.
    const int32_t delay = t < m_lastReceiveTime ? -1 : static_cast<int32_t>(t - m_lastReceiveTime);
    m_lastReceiveTime = t;
    if (delay < 0)
        return;
    m_statisticsTime += static_cast<uint64_t>(delay);
    if (!updateBuffertime(feedback, delay))
        return;
    detect();
}

void CStreamSmoothDetector::detect()
{
    // Counted per frame: without a reported buffer the deficit carries over, so one long stall can
    // count on several frames. The whole deficit is added, not just the part beyond the 400 ms
    // margin.
    if (m_jitterTime < stallMargin) {
        ++m_bufferingCount;
        m_bufferingTime += static_cast<uint32_t>(-static_cast<int64_t>(m_jitterTime));
    }
    // A check period of 2 gives a count limit of 6 and a time limit of 1750 ms. Buffering is then
    // reported from 7 stalls on, or from 4 if together they exceed 1.75 s.
    const uint32_t thresholdCount = 3 * m_checkPeriod;
    const uint32_t thresholdTime = (thresholdCount + 1) * 250;
    if (m_bufferingCount > thresholdCount ||
        (m_bufferingCount > thresholdCount / 2 && m_bufferingTime > thresholdTime * 1000)) {
        FLUMEN_LOG(logWarn,
                   "[%p], buffering happened, bufferingtime:%d, bufferingcount:%u frameinterval:%d thresholdtime:%u, "
                   "thresholdcount:%u \n",
                   static_cast<void*>(this), static_cast<int>(m_bufferingTime), m_bufferingCount, m_frameInterval,
                   thresholdTime, thresholdCount);
        m_state = SmoothState::buffering;
    } else {
        m_state = m_bufferingCount == 0 ? SmoothState::fluency : SmoothState::normal;
    }
    m_reportedCount = m_bufferingCount;
    m_reportedTime = m_bufferingTime;
}

bool CStreamSmoothDetector::isFastDetect() const
{
    if (m_state != SmoothState::buffering)
        return false;
    FLUMEN_LOG(logDebug, "[%p], buffering happened, detect fast\n", static_cast<const void*>(this));
    return true;
}

int CStreamSmoothDetector::getSmoothEstimate(int& state, uint32_t& count, uint32_t& time)
{
    state = m_state;
    count = m_reportedCount;
    time = m_reportedTime;
    m_statisticsCount += m_bufferingCount;
    m_statisticsBufferingTime += m_bufferingTime;
    FLUMEN_LOG(logDebug, "[%p], smooth_detector state:%s, bufferingcount:%u, bufferingtime:%u ms\n",
               static_cast<void*>(this), smoothStateName(state), count, time / 1000);
    // Totals are written once at least 60 s of measured frame gaps have built up.
    if (m_statisticsTime >= statisticsPeriod)
        logStatistics();
    return 0;
}

// Also clears the totals, so each log line covers a separate stretch.
void CStreamSmoothDetector::logStatistics()
{
    FLUMEN_LOG(logInfo, "[%p], statictime:%llu ms, bufferingcount:%u, bufferingtime:%u ms\n",
               static_cast<void*>(this), static_cast<unsigned long long>(m_statisticsTime / 1000), m_statisticsCount,
               m_statisticsBufferingTime / 1000);
    m_statisticsTime = 0;
    m_statisticsCount = 0;
    m_statisticsBufferingTime = 0;
}

} // namespace Ostrel::Flumen
