#pragma once
// Playback smoothness from the frames' receive times and the player's
// buffer time: Buffering (too many or too deep stalls), Normal (some) or
// Fluency (none) per decision period. Times in microseconds.

#include "StreamAdaptive/StreamAnalyzer/AdaptationTypes.h"
#include "Stream/MediaFrame.h"

namespace Ostrel::Flumen {

class FLUMEN_INTERNAL CStreamSmoothDetector {
public:
    static constexpr int32_t stallMargin = -400000;
    static constexpr int32_t assumedBuffer = 400000;

    CStreamSmoothDetector();
    ~CStreamSmoothDetector();
    int init(uint32_t checkPeriod);
    void reset(int32_t bufferTime, uint32_t checkPeriod, bool cleanup);
    void update(const Stream::CMediaFrame& frame, const ControllerFeedback& feedback);
    bool isFastDetect() const;
    int getSmoothEstimate(int& state, uint32_t& count, uint32_t& time);

    int32_t jitterTime() const { return m_jitterTime; }
    uint32_t bufferingCount() const { return m_bufferingCount; }
    uint32_t bufferingTime() const { return m_bufferingTime; }
    int state() const { return m_state; }

private:
    void updateFrameInterval(const Stream::CMediaFrame& frame, const ControllerFeedback& feedback);
    bool updateBuffertime(const ControllerFeedback& feedback, int32_t delay);
    void detect();
    void logStatistics();

    int32_t m_jitterTime = 0;
    int32_t m_bufferTime = -1;
    uint64_t m_lastReceiveTime = noTime;
    uint32_t m_checkPeriod = 2;
    uint32_t m_bufferingCount = 0;
    uint32_t m_bufferingTime = 0;
    int32_t m_frameInterval = 0;
    uint64_t m_statisticsTime = 0;
    uint32_t m_statisticsCount = 0;
    uint32_t m_statisticsBufferingTime = 0;
    int32_t m_state = SmoothState::unknown;
    uint32_t m_reportedCount = 0;
    uint32_t m_reportedTime = 0;
};

} // namespace Ostrel::Flumen
