#include "StreamAdaptive/StreamAdaptor/MultiRateAdaptor.h"

#include "Corsa/OXFrame.h"
#include "FlumenLog.h"
#include "Fundus/Time.h"
#include "StreamAdaptive/StreamAnalyzer/ProbeBitrateEstimator.h"

#include <cmath>
#include <map>
#include <new>

namespace Ostrel::Flumen {

namespace {

constexpr int receiveTimeKind = 5;
constexpr int probeNotifyFactor = 3;
const char* const eventSwitchUp = "StreamSwitchUp";
const char* const eventSwitchDown = "StreamSwitchDown";
const char* const eventSwitched = "StreamSwitched";
const char* const eventThresholdUp = "StreamThresholdUp";
const char* const eventThresholdDown = "StreamThresholdDown";

} // namespace

IStreamAdaptorEventObserver::~IStreamAdaptorEventObserver() = default;
const char* IStreamAdaptor::IFactory::iid() { return "Flumen::IStreamAdaptor"; }
IStreamAdaptor::IFactory::~IFactory() = default;
IStreamAdaptor::~IStreamAdaptor() = default;
int IStreamAdaptor::init(const StreamAdaptorConfig&) { return -1; }
int IStreamAdaptor::start() { return -1; }
int IStreamAdaptor::stop() { return -1; }
int IStreamAdaptor::input(int, Corsa::CMediaFrame&, const StreamFeedbackInfo&) { return -1; }
int IStreamAdaptor::enable(bool) { return -1; }
bool IStreamAdaptor::attach(IStreamAdaptorEventObserver*) { return false; }
void IStreamAdaptor::detach(IStreamAdaptorEventObserver*) {}
int IStreamAdaptor::getLevelInfo(int, StreamLevelInfo*) { return -1; }

CMultiRateAdaptor::CMultiRateAdaptor()
{
    FLUMEN_LOG(logDebug, "[%p], CMultiRateAdaptor create\n", static_cast<void*>(this));
}

CMultiRateAdaptor::~CMultiRateAdaptor()
{
    FLUMEN_LOG(logDebug, "[%p], CMultiRateAdaptor destroy\n", static_cast<void*>(this));
    Fundus::CGuard guard(m_observerMutex);
    m_observers.clear();
}

void CMultiRateAdaptor::destroy()
{
    FLUMEN_LOG(logDebug, "CMultiRateAdaptor::destroy\n");
    delete this;
}

Fundus::CVersion CMultiRateAdaptor::getVersion() { return Fundus::CVersion("CMultiRateAdaptor", 1, 0, 0, "", __DATE__); }

uint64_t CMultiRateAdaptor::nowMicros() const { return Fundus::CTime::getCurrentMicroSecond(); }

int CMultiRateAdaptor::init(const StreamAdaptorConfig& config)
{
    void* self = this;
    if (config.levelCount < 1 || config.levels == nullptr) {
        FLUMEN_LOG(logError, "[%p], CMultiRateAdaptor init error levelsCount:%d\n", self, config.levelCount);
        return -1;
    }
    // By bit rate, then by picture area; the same pair keeps the later one.
    std::map<std::pair<uint32_t, uint64_t>, StreamLevelInfo> sorted;
    for (int32_t i = 0; i < config.levelCount; ++i) {
        const StreamLevelInfo& l = config.levels[i];
        sorted[{l.bitrate, uint64_t(l.width) * l.height}] = l;
    }
    Fundus::CGuard guard(m_mutex);
    std::string text;
    for (const auto& entry : sorted) {
        const StreamLevelInfo& l = entry.second;
        const int index = static_cast<int>(m_levels.size());
        m_levels.push_back(l);
        if (l.isMax)
            m_maxIndex = index;
        if (l.isMin)
            m_minIndex = index;
        text += "(i:" + std::to_string(index) + ",lv:" + std::to_string(l.level) + " w:" + std::to_string(l.width) +
                ",h:" + std::to_string(l.height) + ",bit:" + std::to_string(l.bitrate) + ") ";
    }
    if (m_levels.empty()) {
        FLUMEN_LOG(logError, "[%p], CMultiRateAdaptor init error levelList empty!!!\n", self);
        return -1;
    }
    if (m_maxIndex < 0)
        m_maxIndex = static_cast<int32_t>(m_levels.size()) - 1;
    if (m_minIndex < 0)
        m_minIndex = 0;
    m_enabled = config.adaptEnable;
    FLUMEN_LOG(logInfo, "[%p], [StreamAdaptor] init level size:%d max=%d min=%d lvInfo:[%s]\n", self,
               static_cast<int>(m_levels.size()), m_maxIndex, m_minIndex, text.c_str());
    return 0;
}

int CMultiRateAdaptor::start()
{
    void* self = this;
    Fundus::CGuard guard(m_mutex);
    if (m_status != AdaptorStatus::idle) {
        FLUMEN_LOG(logError, "[%p], CMultiRateAdaptor start error status=%d\n", self, static_cast<int>(m_status));
        return -1;
    }
    if (m_controller) {
        FLUMEN_LOG(logError, "[%p], CMultiRateAdaptor start error feedback not release!\n", self);
        return -1;
    }
    m_controller = Component::createComponentObject<IStreamController>(
        IStreamController::IFactory::iid(), Component::ClassID(IStreamController::classId));
    if (!m_controller) {
        FLUMEN_LOG(logError, "[%p], CMultiRateAdaptor start error feedback creat failed!\n", self);
        return -1;
    }
    m_controller->init(1, true, m_dsLevel);
    m_status = AdaptorStatus::running;
    m_hasDowned = false;
    m_lastInputTime = nowMicros();
    FLUMEN_LOG(logInfo, "[%p], CMultiRateAdaptor start success \n", self);
    return 0;
}

int CMultiRateAdaptor::stop()
{
    Fundus::CGuard guard(m_mutex);
    m_status = AdaptorStatus::stopped;
    m_controller.reset();
    FLUMEN_LOG(logInfo, "[%p], CMultiRateAdaptor stop success \n", static_cast<void*>(this));
    return 0;
}

int CMultiRateAdaptor::input(int, Corsa::CMediaFrame& frame, const StreamFeedbackInfo& feedback)
{
    Fundus::CGuard guard(m_mutex);
    if (m_status == AdaptorStatus::idle || m_status == AdaptorStatus::stopped)
        return -1;
    if (!isAdaptVideoType(frame.getType()))
        return 0;
    Stream::CMediaFrame packet = frame.getPacket();
    const uint64_t now = nowMicros();
    packet.setPts(now, receiveTimeKind);
    // A switch that lands on its target still reports its direction, so the
    // target is read before the key frame can complete the switch.
    const bool hadTarget = m_tarIndex >= 0;
    if (checkStream(packet) && hadTarget)
        sendSwitchEvent();
    ControllerResult result;
    if (qualityCheck(packet, feedback, result) == 0)
        fetchStreamControl(packet, result);
    m_lastInputTime = now;
    return 0;
}

bool CMultiRateAdaptor::checkStream(const Stream::CMediaFrame& packet)
{
    void* self = this;
    if (!isAdaptKeyType(packet.getType()))
        return false;
    Corsa::PVVideoInfo info;
    Corsa::COXFrame::get_frame_video_info(packet.getBuffer(), static_cast<uint32_t>(packet.size()), info);
    const bool changed = m_videoInfo.width != 0 && m_videoInfo.height != 0 &&
                         (info.width != m_videoInfo.width || info.height != m_videoInfo.height);
    if (changed)
        FLUMEN_LOG(logDebug,
                   "[%p], check stream frame change=%d seq:%d old width:%u, height:%u, new width:%u, height:%u\n", self,
                   1, static_cast<int>(packet.getSequence()), m_videoInfo.width, m_videoInfo.height, info.width,
                   info.height);
    m_videoInfo = info;
    int index = -1;
    for (size_t i = 0; i < m_levels.size(); ++i)
        if (m_levels[i].width == info.width && m_levels[i].height == info.height) {
            index = static_cast<int>(i);
            break;
        }
    if (index < 0) {
        m_status = AdaptorStatus::stopped;
        FLUMEN_LOG(logError, "[%p], [StreamAdaptor] check stream error w:%d,h:%d\n", self, info.width, info.height);
        return changed;
    }
    if (m_status == AdaptorStatus::switching && index == m_tarIndex) {
        FLUMEN_LOG(logInfo, "[%p], [StreamAdaptor][info] stream switch done! (curIndex:%d,tarIndex:%d) w:%d,h:%d\n",
                   self, m_curIndex, m_tarIndex, info.width, info.height);
        m_status = AdaptorStatus::running;
        m_tarIndex = -1;
    }
    if (index != m_curIndex) {
        FLUMEN_LOG(logInfo, "[%p], [StreamAdaptor] update level index from=%d to=%d (w:%d,h:%d)\n", self, m_curIndex,
                   index, info.width, info.height);
        m_curIndex = index;
    }
    return changed;
}

void CMultiRateAdaptor::sendSwitchEvent()
{
    const char* event = m_lastAction == RateControlState::increase   ? eventSwitchUp
                        : m_lastAction == RateControlState::decrease ? eventSwitchDown
                                                                     : eventSwitched;
    m_lastAction = -1;
    if (event == eventSwitchUp) {
        Fundus::CGuard guard(m_verifyMutex);
        m_pendingVerify = RateControlState::increase;
    }
    adjustExecute(event);
}

int CMultiRateAdaptor::qualityCheck(const Stream::CMediaFrame& packet, const StreamFeedbackInfo& feedback,
                                    ControllerResult& result)
{
    if (!m_controller || m_curIndex < 0) {
        FLUMEN_LOG(logDebug, "[%p], qualityCheck drop frame, curIndex=%d \n", static_cast<void*>(this), m_curIndex);
        return -1;
    }
    ControllerFeedback f;
    if (feedback.bufferTime > 0) {
        f.bufferTime = feedback.bufferTime * 1000;
        f.frameRate = feedback.frameRate;
    }
    if (m_videoInfo.frameRate != 0)
        f.videoInfo = m_videoInfo;
    f.levelBitrate = m_levels[static_cast<size_t>(m_curIndex)].bitrate;
    f.previousReceiveTime = m_lastInputTime;
    if (m_controller->update(packet, f) != AdaptUpdate::done)
        return -1;
    const int rc = m_controller->getResult(&result);
    if (rc != 0)
        return rc;
    FLUMEN_LOG(logDebug,
               "[%p], [StreamAdaptor][debug] quality check current status:%d index:%d feedback(strategy:%d tarBit:%u "
               "kbps) \n",
               static_cast<void*>(this), static_cast<int>(m_status), m_curIndex, result.strategy, result.tarBit);
    return 0;
}

int CMultiRateAdaptor::fetchStreamControl(const Stream::CMediaFrame& packet, const ControllerResult& result)
{
    void* self = this;
    monitorStreamAction(result.strategy);
    if (!m_enabled || result.tarBit == 0 || m_status != AdaptorStatus::running) {
        FLUMEN_LOG(logDebug,
                   "[%p], [StreamAdaptor][debug] fetch stream is forbidden isEnable:%d status:%d curIndex:%d "
                   "tarIndex=%d tarBit:%d kbps\n",
                   self, m_enabled ? 1 : 0, static_cast<int>(m_status), m_curIndex, m_tarIndex,
                   static_cast<int>(result.tarBit));
        return -1;
    }
    if (result.strategy == RateControlState::increase) {
        if (!probeUpFast())
            return -1;
        FLUMEN_LOG(logInfo, "[%p], fetch stream up strategy=%d, tarBit=%u kbps, curIndex=%d\n", self, result.strategy,
                   result.tarBit, m_curIndex);
        if (upLevel() < 0)
            return -1;
        FLUMEN_LOG(logInfo, "[%p], fetch stream control upLevel success\n", self);
        onSwitchMessage(msgAdaptSwitchUp);
        return 0;
    }
    if (result.strategy == RateControlState::decrease) {
        FLUMEN_LOG(logInfo, "[%p], fetch stream strategy=%d, tarBit=%u kbps, curIndex=%d\n", self, result.strategy,
                   result.tarBit, m_curIndex);
        if (!isAdaptKeyType(packet.getType()) && m_curIndex > m_minIndex + 1) {
            FLUMEN_LOG(logInfo, "[%p], downLevel is forbidden not Iframe result curIndex:%d minIndex:%d\n", self,
                       m_curIndex, m_minIndex);
            return -1;
        }
        if (downLevel(result.tarBit) < 0) {
            m_notifyCount = 0;
            m_holdCount = 0;
            return -1;
        }
        FLUMEN_LOG(logInfo, "[%p], fetch stream control downLevel success\n", self);
        onSwitchMessage(msgAdaptSwitchDown);
        return 0;
    }
    return -1;
}

void CMultiRateAdaptor::onSwitchMessage(int message)
{
    Fundus::CGuard guard(m_mutex);
    if (message == msgAdaptSwitchUp)
        m_lastAction = RateControlState::increase;
    else if (message == msgAdaptSwitchDown)
        m_lastAction = RateControlState::decrease;
}

bool CMultiRateAdaptor::probeUpFast()
{
    void* self = this;
    if (!m_probeSucceeded && m_switchUpFailedCount >= maxFailedProbes) {
        FLUMEN_LOG(logDebug, "[%p], probe fast overcount, stop switchup failedcount:%d \n", self,
                   m_switchUpFailedCount);
        return false;
    }
    ++m_notifyCount;
    const int limit = static_cast<int>(std::pow(2.0, m_switchUpFailedCount)) * probeNotifyFactor;
    if (m_switchUpFailedCount >= 1 && m_notifyCount <= limit)
        return false;
    FLUMEN_LOG(logDebug, "[%p], probe fast satisfy, try switchup notifycount:%d, notifymax:%d, failedcount:%d \n", self,
               m_notifyCount, limit, m_switchUpFailedCount);
    m_holdCount = 0;
    m_waitCount = 0;
    m_notifyCount = 0;
    m_probeMode = probeFast;
    return true;
}

int CMultiRateAdaptor::upLevel()
{
    if (m_curIndex < m_maxIndex && !m_hasDowned) {
        m_status = AdaptorStatus::switching;
        m_tarIndex = m_curIndex + 1;
        switchLevel(m_levels[static_cast<size_t>(m_tarIndex)].level);
        FLUMEN_LOG(logInfo, "[%p], [StreamAdaptor] uplevel curIndex=%d, tarIndex=%d\n", static_cast<void*>(this),
                   m_curIndex, m_tarIndex);
        return 0;
    }
    FLUMEN_LOG(logInfo, "[%p], uplevel is forbidden curIndex:%d levelSize:%d maxIndex:%d hasDowned:%d \n",
               static_cast<void*>(this), m_curIndex, static_cast<int>(m_levels.size()), m_maxIndex,
               m_hasDowned ? 1 : 0);
    return -1;
}

int CMultiRateAdaptor::downLevel(uint32_t tarBit)
{
    void* self = this;
    if (m_curIndex <= m_minIndex) {
        FLUMEN_LOG(logInfo, "[%p], downLevel is forbidden limit=min curIndex:%d minIndex:%d\n", self, m_curIndex,
                   m_minIndex);
        return -1;
    }
    if (m_levels.empty()) {
        FLUMEN_LOG(logError, "[%p], downLevel error tarBit:%u kbps levelListSize:%d\n", self, tarBit, 0);
        return -1;
    }
    int index = 0;
    for (int i = static_cast<int>(m_levels.size()) - 1; i >= 0; --i)
        if (m_levels[static_cast<size_t>(i)].bitrate <= tarBit) {
            index = i;
            break;
        }
    int target = std::max(index, m_minIndex);
    if (target >= m_curIndex)
        target = m_curIndex - 1;
    m_tarIndex = target;
    m_status = AdaptorStatus::switching;
    m_hasDowned = true;
    switchLevel(m_levels[static_cast<size_t>(target)].level);
    FLUMEN_LOG(logInfo, "[%p], [StreamAdaptor] downlevel tarBit=%u kbps curIndex=%d, tarIndex=%d\n", self, tarBit,
               m_curIndex, m_tarIndex);
    return 0;
}

void CMultiRateAdaptor::switchLevel(uint32_t level)
{
    Fundus::CGuard guard(m_observerMutex);
    FLUMEN_LOG(logInfo, "[%p], [streamAdaptor][info] send event:switchLevel lv:%d\n", static_cast<void*>(this),
               static_cast<int>(level));
    for (IStreamAdaptorEventObserver* observer : m_observers)
        observer->onSwitchLevelEvent(static_cast<int>(level));
}

void CMultiRateAdaptor::monitorStreamAction(int strategy)
{
    {
        Fundus::CGuard guard(m_verifyMutex);
        if (m_pendingVerify != RateControlState::increase || strategy == RateControlState::noDecision)
            return;
    }
    const char* notice = nullptr;
    if (strategy == RateControlState::decrease) {
        if (m_probeMode == probeFast) {
            ++m_switchUpFailedCount;
            notice = eventThresholdUp;
        }
        FLUMEN_LOG(logInfo, "[%p], adaptiveswitcher connected holdfailedcount:%d, switchupfailedcount:%d\n",
                   static_cast<void*>(this), m_holdFailedCount, m_switchUpFailedCount);
    } else {
        if (!m_probeSucceeded) {
            m_probeSucceeded = true;
            FLUMEN_LOG(logDebug, "[%p], probe switchup success \n", static_cast<void*>(this));
        }
        m_switchUpFailedCount = 0;
        m_holdFailedCount = 0;
    }
    m_probeMode = -1;
    if (notice != nullptr)
        adjustExecute(notice);
    Fundus::CGuard guard(m_verifyMutex);
    m_pendingVerify = -1;
}

void CMultiRateAdaptor::adjustExecute(const std::string& event)
{
    if (!m_controller)
        return;
    if (event == eventSwitchUp)
        m_controller->reset(0, 2, false, m_dsLevel);
    else if (event == eventSwitchDown)
        m_controller->reset(0, 3, true, 2);
    else if (event == eventSwitched)
        m_controller->reset(0, 1, true, m_dsLevel);
    else if (event == eventThresholdUp)
        m_controller->adjustThreshold(ProbeNotice::harderUp);
    else if (event == eventThresholdDown)
        m_controller->adjustThreshold(ProbeNotice::easierUp);
    else
        FLUMEN_LOG(logInfo, "[%p], recv eventype:%s is ignore\n", static_cast<void*>(this), event.c_str());
}

int CMultiRateAdaptor::enable(bool on)
{
    void* self = this;
    Fundus::CGuard guard(m_mutex);
    if (m_status == AdaptorStatus::stopped) {
        FLUMEN_LOG(logWarn, "[%p], [streamAdaptor][info] enable set failed. enable:%d. curTarIdex:%d curStatus:%d \n",
                   self, on ? 1 : 0, m_tarIndex, static_cast<int>(m_status));
        return -1;
    }
    if (on == m_enabled) {
        FLUMEN_LOG(logInfo, "[%p], [streamAdaptor][info] enable has been setted. enable:%d. curTarIdex:%d curStatus:%d \n",
                   self, on ? 1 : 0, m_tarIndex, static_cast<int>(m_status));
        return 0;
    }
    FLUMEN_LOG(logInfo, "[%p], [streamAdaptor][info] enable set success. enable:%d. curTarIdex:%d curStatus:%d \n", self,
               on ? 1 : 0, m_tarIndex, static_cast<int>(m_status));
    if (m_status == AdaptorStatus::switching)
        m_status = AdaptorStatus::running;
    m_tarIndex = -1;
    m_enabled = on;
    return 0;
}

bool CMultiRateAdaptor::attach(IStreamAdaptorEventObserver* observer)
{
    Fundus::CGuard guard(m_observerMutex);
    return observer != nullptr && m_observers.insert(observer).second;
}

void CMultiRateAdaptor::detach(IStreamAdaptorEventObserver* observer)
{
    Fundus::CGuard guard(m_observerMutex);
    m_observers.erase(observer);
}

int CMultiRateAdaptor::getLevelInfo(int level, StreamLevelInfo* out)
{
    Fundus::CGuard guard(m_mutex);
    for (const StreamLevelInfo& l : m_levels)
        if (static_cast<int>(l.level) == level) {
            if (out != nullptr)
                *out = l;
            return 0;
        }
    return -1;
}

namespace {

class CMultiRateAdaptorFactory : public IStreamAdaptor::IFactory {
public:
    ~CMultiRateAdaptorFactory() override { unregisterFactory(IStreamAdaptor::IFactory::iid()); }
    const char* getClassID() override { return IStreamAdaptor::classId; }
    Component::IUnknown* create() override
    {
        FLUMEN_LOG(logDebug, "CMultiRateAdaptor::create\n");
        return static_cast<IStreamAdaptor*>(new (std::nothrow) CMultiRateAdaptor());
    }
};

} // namespace

void registerFeedbackStreamController();

} // namespace Ostrel::Flumen

void initFlumenAdaptiveStreamComponent()
{
    using namespace Ostrel::Flumen;
    FLUMEN_LOG(logInfo, "[TarnelComponent] initFlumenAdaptiveStreamComponent \n");
    registerFeedbackStreamController();
    static CMultiRateAdaptorFactory factory;
    Component::registerFactoryOnce(factory, IStreamAdaptor::IFactory::iid());
}
