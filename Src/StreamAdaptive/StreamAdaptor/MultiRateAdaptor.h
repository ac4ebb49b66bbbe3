#pragma once
// Chooses the level of a multi-level stream on the receiving side: knows the
// level being received from each key frame's resolution, feeds every video
// frame to the feedback controller and asks its observers to switch when
// the controller decides to go up or down.
//
// input runs on the client's reactor thread under the main mutex, which
// start, stop, enable and getLevelInfo also take; observers are called with
// the main and then the observer mutex held.

#include "Component/Component.h"
#include "Flumen/IStreamAdaptor.h"
#include "Fundus/Mutex.h"
#include "StreamAdaptive/StreamAnalyzer/IStreamController.h"

#include <set>
#include <string>
#include <vector>

namespace Ostrel::Flumen {

enum class AdaptorStatus : int32_t { idle = 0, running = 1, switching = 2, stopped = 3 };

// Message ids of the switch directions.
inline constexpr int msgAdaptSwitchUp = 0x5007;
inline constexpr int msgAdaptSwitchDown = 0x5008;

class FLUMEN_INTERNAL CMultiRateAdaptor : public IStreamAdaptor {
public:
    static constexpr int probeFast = 2;
    static constexpr int maxFailedProbes = 5;

    CMultiRateAdaptor();
    ~CMultiRateAdaptor() override;
    void destroy() override;
    Fundus::CVersion getVersion() override;

    int init(const StreamAdaptorConfig& config) override;
    int start() override;
    int stop() override;
    int input(int mediaIndex, Corsa::CMediaFrame& frame, const StreamFeedbackInfo& feedback) override;
    int enable(bool on) override;
    bool attach(IStreamAdaptorEventObserver* observer) override;
    void detach(IStreamAdaptorEventObserver* observer) override;
    int getLevelInfo(int level, StreamLevelInfo* out) override;

    AdaptorStatus status() const { return m_status; }
    int curIndex() const { return m_curIndex; }
    int tarIndex() const { return m_tarIndex; }
    int maxIndex() const { return m_maxIndex; }
    int minIndex() const { return m_minIndex; }
    int switchUpFailedCount() const { return m_switchUpFailedCount; }
    const std::vector<StreamLevelInfo>& levels() const { return m_levels; }
    IStreamController* controller() const { return m_controller.get(); }
    // The direction a switch was sent in (msgAdaptSwitchUp / Down).
    void onSwitchMessage(int message);

protected:
    // Receive clock in microseconds (tests give their own).
    virtual uint64_t nowMicros() const;

private:
    bool checkStream(const Stream::CMediaFrame& packet);
    void sendSwitchEvent();
    int qualityCheck(const Stream::CMediaFrame& packet, const StreamFeedbackInfo& feedback, ControllerResult& result);
    int fetchStreamControl(const Stream::CMediaFrame& packet, const ControllerResult& result);
    bool probeUpFast();
    int upLevel();
    int downLevel(uint32_t tarBit);
    void switchLevel(uint32_t level);
    void monitorStreamAction(int strategy);
    void adjustExecute(const std::string& event);

    Fundus::CRecursiveMutex m_mutex;
    int32_t m_lastAction = -1;
    AdaptorStatus m_status = AdaptorStatus::idle;
    int32_t m_curIndex = -1;
    int32_t m_tarIndex = -1;
    bool m_hasDowned = false;
    int32_t m_switchUpFailedCount = 0;
    int32_t m_notifyCount = 0;
    int32_t m_holdFailedCount = 0;
    int32_t m_holdCount = 0;
    int32_t m_waitCount = 0;
    int32_t m_probeMode = -1;
    bool m_probeSucceeded = false;
    Fundus::CMutex m_verifyMutex;
    int32_t m_pendingVerify = -1;
    std::vector<StreamLevelInfo> m_levels;
    int32_t m_maxIndex = -1;
    int32_t m_minIndex = -1;
    int32_t m_dsLevel = 2;
    Corsa::PVVideoInfo m_videoInfo;
    uint64_t m_lastInputTime = 0;
    Component::TComPtr<IStreamController> m_controller;
    Fundus::CRecursiveMutex m_observerMutex;
    std::set<IStreamAdaptorEventObserver*> m_observers;
    bool m_enabled = false;
};

} // namespace Ostrel::Flumen
