/*
 * Reports the life of a server session: start-up, exit, lost frames, delay and abnormal events.
 * Each operation builds a JSON report from the shared session facts and its own statistics, then
 * logs it as redacted text, writes it to the host's error log if there is one, and may keep a text
 * without the peer address. getEventInfo later hands out those kept texts, which m_textLock guards
 * together with the error log pointer.
 */
#include "Util/SessionStateServer.h"

#include "Component/Component.h"
#include "ComponentStep.h"
#include "Corsa/DebugPoint.h"
#include "FlumenLog.h"
#include "Rtsp/RtspDefs.h"
#include "Util/LogRedact.h"
#include "Util/SessionStateLogMask.h"

namespace Ostrel::Flumen {

namespace {

// A null time gives an empty string rather than a zone with no time before it.
std::string withZone(const char* time) { return time ? std::string(time) + getTimeZoneString() : std::string(); }

} // namespace

CSvrSessState::CSvrSessState() : CSessStateCommon(true) {}

// Takes m_textLock itself, so deliver and initend call it before they lock for storing. The
// pointer is returned by value, which lets the caller write to the log after the lock is released.
Component::TComPtr<Maintenance::IErrorLog> CSvrSessState::errorLog()
{
    Fundus::CGuard guard(m_textLock);
    if (!m_errorLogAsked) {
        // Set before the lookup, so a lookup that finds no log is not repeated for each later
        // report.
        m_errorLogAsked = true;
        m_errorLog = Component::getComponentInstance<Maintenance::IErrorLog>(Component::ClassID::local,
                                                                            Component::ServerInfo::none);
    }
    return m_errorLog;
}

CSvrSessState::~CSvrSessState() = default;

Fundus::CVersion CSvrSessState::getVersion()
{
    return Fundus::CVersion("CSvrSessState", 1, 0, 0, "$Rev: 0 $", "Mar 10 2026");
}

bool CSvrSessState::setSourceInfo(int channel, int streamType, int serviceType, const char* url)
{
    // Checked before any assignment, so a refused call leaves the earlier source facts as they
    // were.
    if (!url) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", static_cast<void*>(this));
        return false;
    }
    m_info.channel = channel;
    m_info.streamType = streamType;
    m_info.serviceType = serviceType;
    m_info.url = url;
    return true;
}

bool CSvrSessState::setRequestInfo(const char* requestId, const char* userAgent)
{
    if (!requestId || !userAgent) {
        FLUMEN_LOG(logError, "[%p], args invalid, requestid:%p, useragent:%p \n", static_cast<void*>(this),
                   static_cast<const void*>(requestId), static_cast<const void*>(userAgent));
        return false;
    }
    m_info.requestId = requestId;
    m_info.userAgent = userAgent;
    return true;
}

// The order matters: the log line and the host's log need the full report, and only then is the
// peer address removed from the caller's object for the kept text. The url stays in that text. A
// newer report of the same kind replaces the kept one.
void CSvrSessState::deliver(Json::Value& report, const char* message, Keep keep)
{
    // The log line carries the peer address but never the URL's secrets.
    FLUMEN_LOG(logDebug, message, static_cast<void*>(this), reportTextForLog(report).c_str());
    if (auto log = errorLog())
        log->writeLog("Stream", report);
    if (keep == Keep::none)
        return;
    removePeer(report, false);
    std::string text = report.toStyledString();
    Fundus::CGuard guard(m_textLock);
    switch (keep) {
    case Keep::init:
        m_initText = text;
        break;
    case Keep::exit:
        m_exitText = text;
        break;
    case Keep::lostVideo:
        m_lostText[SessionTrack::video] = text;
        break;
    case Keep::lostAudio:
        m_lostText[SessionTrack::audio] = text;
        break;
    case Keep::delayVideo:
        m_delayText[SessionTrack::video] = text;
        break;
    case Keep::delayAudio:
        m_delayText[SessionTrack::audio] = text;
        break;
    case Keep::none:
        break;
    }
}

bool CSvrSessState::initend(uint64_t timeMs, uint32_t thresholdMs)
{
    InitTimeline timeline;
    Json::Value report;
    const InitOutcome outcome = closeInitReport(timeMs, thresholdMs, timeline, report);
    // Start-up within the threshold is a success without a report; false means that no time line
    // was open.
    if (outcome != InitOutcome::report)
        return outcome == InitOutcome::belowThreshold;

    static const char message[] = "[%p], init stremInfo: \n %s \n";
    if (Corsa::streamDebugSelected(__FILE__, "Ostrel::Flumen::CSvrSessState::initend"))
        FLUMEN_LOG(logConsole, message, static_cast<void*>(this), reportTextForLog(report).c_str());
    // Unlike the other reports, started is set before the stored text is
    // made, so the delivery is spelled out here.
    FLUMEN_LOG(logDebug, message, static_cast<void*>(this), reportTextForLog(report).c_str());
    if (auto log = errorLog())
        log->writeLog("Stream", report);
    // Has to follow writeLog, since it strips the peer address from report. It also marks the
    // session as started, which makes a later exit report say "StreamDisconnect" instead of
    // "StreamStartFailed".
    std::string text = keptInitText(report, false);
    Fundus::CGuard guard(m_textLock);
    m_initText = text;
    return true;
}

bool CSvrSessState::setExitStat(const std::string& exitTime, uint32_t exitCode, const char* detail)
{
    if (!detail) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", static_cast<void*>(this));
        return false;
    }
    // makeExitReport reads the code and detail back from m_info, so they are stored first.
    m_info.exitTime = exitTime;
    m_info.exitCode = exitCode;
    m_info.exitDetail = exitDetailText(detail, exitCode);
    Json::Value report = makeExitReport(m_info.exitTime);
    deliver(report, "[%p], exit stremInfo: \n %s \n", Keep::exit);
    return true;
}

bool CSvrSessState::addLostFrameCalc(const LostFrameStat& stat)
{
    // A server receives the back channel and sends the rest.
    Json::Value report =
        makeLostFrameReport(stat, withZone(stat.lostStartTime), stat.trackId != SessionTrack::backChannel);
    Json::Value& lost = section(report, "LostFrameInfo");
    lost["inbandwidth"] = bandwidthKB(stat.inBandwidth);
    lost["outbandwidth"] = bandwidthKB(stat.outBandwidth);

    // A track outside the ones below is still logged and written to the host, but no text is kept
    // for it. The back channel shares the audio slot, so the newer of the two reports wins.
    Keep keep = Keep::none;
    if (stat.trackId == SessionTrack::video)
        keep = Keep::lostVideo;
    else if (stat.trackId == SessionTrack::audio || stat.trackId == SessionTrack::backChannel ||
             stat.trackId == SessionTrack::talkAudio)
        keep = Keep::lostAudio;
    deliver(report, "[%p], LostFrameInfo: \n %s \n", keep);
    return true;
}

bool CSvrSessState::addFrameDelayCalc(const FrameDelayStat& stat)
{
    Json::Value report = makeReport("StreamDelay", "error");
    Json::Value& delay = section(report, "DelayInfo");
    delay["delaystarttime"] = withZone(stat.delayStartTime);
    delay["inbandwidth"] = bandwidthKB(stat.inBandwidth);
    delay["maxdelay"] = stat.maxDelay;
    // Unlike in lost-frame reports, the back channel does not count as audio here: it gets no
    // media type, and below no kept text.
    const char* mediaType = mediaTypeOfTrack(stat.trackId, false);
    if (*mediaType)
        delay["mediatype"] = mediaType;
    delay["outbandwidth"] = bandwidthKB(stat.outBandwidth);
    delay["statperiod"] = stat.statPeriod / 1000;
    delay["syssendbuffer"] = m_info.sendBufferKB;
    delay["threshold"] = stat.threshold;
    delay["trackid"] = stat.trackId;

    Keep keep = Keep::none;
    if (stat.trackId == SessionTrack::video)
        keep = Keep::delayVideo;
    else if (stat.trackId == SessionTrack::audio || stat.trackId == SessionTrack::talkAudio)
        keep = Keep::delayAudio;
    deliver(report, "[%p], DelayInfo: \n %s \n", keep);
    return true;
}

bool CSvrSessState::addStreamAbnormal(const AbnormalStat& stat)
{
    Json::Value report = makeReport("StreamAbnormal", "error");
    Json::Value& abnormal = section(report, "StreamAbnormalInfo");
    abnormal["curtime"] = stat.currentTime;
    abnormal["detail"] = stat.detail;
    abnormal["type"] = stat.type;
    // Not kept, as getEventInfo has no event code that would return it.
    deliver(report, "[%p], StreamAbnormalInfo: \n %s \n", Keep::none);
    return true;
}

// Returns true for every code, so a caller has to look at text to learn whether there was
// something to fetch. An unknown code leaves text unchanged.
bool CSvrSessState::getEventInfo(int eventCode, std::string& text, int mediaIndex)
{
    Fundus::CGuard guard(m_textLock);
    switch (eventCode) {
    case eventInit:
    case eventInitTimeOut:
        text = m_initText;
        // Fetching consumes the init text: a second request gets an empty string until the next
        // start-up report. The exit text below stays and can be read repeatedly.
        m_initText.clear();
        break;
    case eventExit:
    case eventDisconnect:
        text = m_exitText;
        break;
    case eventLostFrame:
    case eventDelay: {
        // The index goes straight into two-element arrays, so other values must not get past this
        // test.
        if (mediaIndex != SessionTrack::video && mediaIndex != SessionTrack::audio)
            break;
        std::string& stored = eventCode == eventLostFrame ? m_lostText[mediaIndex] : m_delayText[mediaIndex];
        text = stored;
        stored.clear();
        break;
    }
    default:
        break;
    }
    return true;
}

} // namespace Ostrel::Flumen

void initFlumenSvrStatComponent()
{
    using namespace Ostrel::Flumen;
    // Static, so the factory outlives this call and is built once however often the function runs;
    // its destructor removes the registration.
    static CSvrSessState::CFactory factory;
    registerComponentStep("initFlumenSvrStatComponent", factory, ISessionState::IFactory::iid());
}
