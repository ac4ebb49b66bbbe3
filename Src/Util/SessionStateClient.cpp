/*
 * Builds the client's reports on a stream's start, lost frames and end, and hands them to the
 * callback set through setReportProc, if there is one. The start report is also kept as text until
 * getEventInfo collects it. stepLock covers the exit fields while setExitStat builds its report,
 * m_textLock the kept text; neither is held by this code while the callback runs.
 */
#include "Util/SessionStateClient.h"

#include "ComponentStep.h"
#include "FlumenLog.h"
#include "Rtsp/RtspDefs.h"
#include "Util/LogRedact.h"
#include "Util/SessionStateLogMask.h"

namespace Ostrel::Flumen {

CClientSessState::CClientSessState() : CSessStateCommon(false) {}

CClientSessState::~CClientSessState() = default;

Fundus::CVersion CClientSessState::getVersion()
{
    return Fundus::CVersion("CClientSessState", 1, 0, 0, "$Rev: 0 $", "Mar 10 2026");
}

bool CClientSessState::setSourceInfo(int, int, int serviceType, const char* url)
{
    m_info.serviceType = serviceType;
    if (url)
        m_info.url = url;
    return true;
}

bool CClientSessState::setRequestInfo(const char* requestId, const char* userAgent)
{
    // A null argument leaves the value set before in place.
    if (requestId)
        m_info.requestId = requestId;
    if (userAgent)
        m_info.userAgent = userAgent;
    return true;
}

bool CClientSessState::setReportProc(const ReportProc& proc)
{
    m_reportProc = proc;
    return true;
}

void CClientSessState::deliver(Json::Value& report)
{
    if (!m_reportProc.empty())
        m_reportProc(report);
}

bool CClientSessState::initend(uint64_t timeMs, uint32_t thresholdMs)
{
    InitTimeline timeline;
    Json::Value report;
    const InitOutcome outcome = closeInitReport(timeMs, thresholdMs, timeline, report);
    // Staying below the threshold counts as success though nothing is delivered; another outcome
    // without a report returns false.
    if (outcome != InitOutcome::report)
        return outcome == InitOutcome::belowThreshold;
    section(report, "InitInfo")["initconnectcost"] = timeline.connectCost;

    deliver(report);
    std::string text = keptInitText(report, true);
    FLUMEN_LOG(logDebug, "[%p],  streamInfo: \n %s \n", static_cast<void*>(this), redactForLog(text).c_str());
    // Locked only for the assignment, so the callback above can call getEventInfo without blocking
    // on this lock. redactForLog served the log line alone: what is kept is the text as
    // keptInitText made it.
    Fundus::CGuard guard(m_textLock);
    m_initText = text;
    return true;
}

bool CClientSessState::setExitStat(const std::string& exitTime, uint32_t exitCode, const char* detail)
{
    if (!detail) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", static_cast<void*>(this));
        return false;
    }
    Json::Value report;
    {
        // One lock over storing and building, so the report carries this call's time, code and
        // detail together.
        Fundus::CGuard guard(m_info.stepLock);
        m_info.exitTime = exitTime;
        m_info.exitCode = exitCode;
        m_info.exitDetail = exitDetailText(detail, exitCode);
        report = makeExitReport(m_info.exitTime);
    }
    deliver(report);
    // Only after deliver: the callback gets the report before removePeer changes it, the log line
    // after.
    removePeer(report, true);
    FLUMEN_LOG(logDebug, "[%p], exit streamInfo: \n %s \n", static_cast<void*>(this), reportTextForLog(report).c_str());
    return true;
}

bool CClientSessState::addLostFrameCalc(const LostFrameStat& stat)
{
    // A client sends its back channel and receives the rest.
    Json::Value report = makeLostFrameReport(stat, stat.lostStartTime ? stat.lostStartTime : "",
                                             stat.trackId == SessionTrack::backChannel);

    deliver(report);
    removePeer(report, true);
    FLUMEN_LOG(logDebug, "[%p], LostFrameInfo: \n %s \n", static_cast<void*>(this), reportTextForLog(report).c_str());
    return true;
}

bool CClientSessState::getEventInfo(int eventCode, std::string& text, int)
{
    Fundus::CGuard guard(m_textLock);
    // Reading empties the text, so a second call yields an empty string. Other event codes leave
    // text untouched and still return true.
    if (eventCode == eventInit) {
        text = m_initText;
        m_initText.clear();
    }
    return true;
}

bool CClientSessState::getEventInfoJson(int eventCode, Json::Value& report)
{
    if (eventCode != eventExit && eventCode != eventDisconnect) {
        FLUMEN_LOG(logError, "[%p], only support StreamDisconnect or StreamStartFailed \n", static_cast<void*>(this));
        return false;
    }
    // Stamped with the current time without storing it as the exit time. Only type and log are
    // set; other members of the caller's report stay.
    Json::Value built = makeExitReport(getCurrentTimeString());
    report["type"] = built["type"];
    report["log"] = built["log"];
    return true;
}

} // namespace Ostrel::Flumen

void initFlumenClientStateComponent()
{
    using namespace Ostrel::Flumen;
    // Static, so the registered factory outlives this call.
    static CClientSessState::CFactory factory;
    registerComponentStep("initFlumenClientStateComponent", factory, ISessionState::IFactory::iid());
}
