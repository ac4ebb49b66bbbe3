#include "Rtsp/Server/SessionEventHandler.h"

#include "Component/Component.h"
#include "Corsa/DebugPoint.h"
#include "FlumenLog.h"
#include "Rtsp/RtspDefs.h"
#include "Manager/IEventManager.h"
#include "Rtsp/Server/SvrSessionBase.h"
#include "Stream/IStreamInfo.h"
#include "Util/LogRedact.h"
#include "Util/SessionStateLogMask.h"
#include "Util/SessionStateLogMask.h"

#include <json/writer.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace Ostrel::Flumen {

namespace {

// A fixed-size text field of a host record, never read past its end.
std::string fieldText(const char* field, size_t size)
{
    return std::string(field, strnlen(field, size));
}

const char* streamTypeName(uint32_t subtype)
{
    switch (subtype) {
    case StreamSubtype::main: return "Main";
    case StreamSubtype::extra1: return "Extra1";
    case StreamSubtype::extra2: return "Extra2";
    case StreamSubtype::extra3: return "Extra3";
    case StreamSubtype::snapshot: return "Snapshot";
    case StreamSubtype::talkback: return "Talkback";
    case StreamSubtype::extra4: return "Extra4";
    default: return nullptr;
    }
}

Component::TComPtr<Manager::IEventManager> eventManager()
{
    return Component::getComponentInstance<Manager::IEventManager>(Component::ClassID::local,
                                                                  Component::ServerInfo::none);
}

} // namespace

void CSessionEventHandler::handleEvent(int event, void* record, int length, const char* sessionId, const char* url)
{
    switch (event) {
    case sessionEventConnected:
    case sessionEventDisconnected:
        notifyConnection(event, record);
        break;
    case sessionEventState:
        notifySessionState(record);
        break;
    case sessionEventFrame:
        notifyFrame(record);
        break;
    case sessionEventStreamAdd:
    case sessionEventStreamRemove:
        notifyStream(event, record, sessionId, url);
        break;
    default:
        break;
    }
}

void CSessionEventHandler::notifyConnection(int event, const void* record)
{
    auto manager = eventManager();
    if (!manager) {
        FLUMEN_LOG(logDebug, "[%p], get event manager failed\n", static_cast<void*>(this));
        return;
    }
    if (!record)
        return;
    const auto& status = *static_cast<const RtspSessionStatus*>(record);
    const char* name = event == sessionEventConnected ? "RtspSessionConnected" : "RtspSessionDisconnected";
    FLUMEN_LOG(logInfo, "[%p], notify %s start \n", static_cast<void*>(this), name);
    const char* streamType = streamTypeName(status.subtype);
    if (!streamType) {
        FLUMEN_LOG(logDebug, "[%p], Unrecongenized StreamType %d \n", static_cast<void*>(this),
                   static_cast<int>(status.subtype));
        return;
    }
    Json::Value data(Json::objectValue);
    data["Device"] = fieldText(status.clientIp, sizeof status.clientIp);
    data["UserAgent"] = fieldText(status.userAgent, sizeof status.userAgent);
    data["StreamType"] = streamType;
    const int channel = static_cast<int>(status.channel);
    // One code for both: the action tells a start (1) from an end (0).
    const int action = status.state == SessionStatusState::started ? 1 : 0;
    manager->notify("RtspSessionDisconnect", channel, action, nullptr, data);
    FLUMEN_LOG(logInfo, "[%p], notify %s chn:%d end \n", static_cast<void*>(this), name, channel);
}

void CSessionEventHandler::notifySessionState(const void* record)
{
    auto manager = eventManager();
    if (!manager) {
        FLUMEN_LOG(logDebug, "[%p], get event manager failed\n", static_cast<void*>(this));
        return;
    }
    if (!record)
        return;
    const auto& status = *static_cast<const RtspSessionStatus*>(record);
    FLUMEN_LOG(logInfo, "[%p], notify RtspSessionState start \n", static_cast<void*>(this));
    std::string url = status.extInfo && *status.extInfo ? std::string(*status.extInfo)
                                                        : fieldText(status.url, sizeof status.url);
    char sessionIdText[24];
    std::snprintf(sessionIdText, sizeof sessionIdText, "%ld", static_cast<long>(status.sessionId));
    Json::Value data(Json::objectValue);
    data["Device"] = fieldText(status.clientIp, sizeof status.clientIp);
    data["UserAgent"] = fieldText(status.userAgent, sizeof status.userAgent);
    data["Url"] = url;
    data["SessionId"] = sessionIdText;
    data["UrlType"] = fieldText(status.urlType, sizeof status.urlType);
    data["State"] = fieldText(status.method, sizeof status.method);
    data["Port"] = static_cast<Json::UInt>(status.port);
    data["UserName"] = fieldText(status.user, sizeof status.user);
    if (Corsa::streamDebugSelected(__FILE__, __PRETTY_FUNCTION__)) {
        // The host gets the URL as it was; the log only a masked copy.
        FLUMEN_LOG(logConsole, "[%p], RtspSessionState: %s \n", static_cast<void*>(this),
                   reportTextForLog(data).c_str());
    }
    const int channel = static_cast<int>(status.channel);
    manager->notify("RtspSessionState", channel, 4, nullptr, data);
    FLUMEN_LOG(logInfo, "[%p], notify RtspSessionState chn:%d end \n", static_cast<void*>(this), channel);
}

void CSessionEventHandler::notifyFrame(void* record)
{
    SendFrameEventProc proc;
    {
        Fundus::CGuard guard(m_mutex);
        if (!m_frameEventOn || m_frameProc.empty())
            return;
        std::memcpy(static_cast<void*>(&proc), &m_frameProc, sizeof proc);
    }
    proc(2, record, 0);
}

void CSessionEventHandler::notifyStream(int event, const void* record, const char* sessionId, const char* url)
{
    if (!record)
        return;
    auto streamInfo = Component::getComponentInstance<Stream::IStreamInfo>(Component::ClassID::local,
                                                                          Component::ServerInfo::none);
    if (!streamInfo)
        return;
    const bool add = event == sessionEventStreamAdd;
    const char* name = add ? "StreamInfoAdd" : "StreamInfoDel";
    FLUMEN_LOG(logInfo, "[%p], notify %s start \n", static_cast<void*>(this), name);
    // The session's record and the host's have one layout (128 bytes).
    static_assert(sizeof(RtspStreamInfo) == sizeof(Stream::RtspStreamInfo));
    Stream::RtspStreamInfo info;
    std::memcpy(&info, record, sizeof info);
    if (info.clientPort < 1) {
        FLUMEN_LOG(logDebug, "[%p], no need add stream, Event:%d, clientPort:%d end \n", static_cast<void*>(this),
                   event, info.clientPort);
        return;
    }
    Json::Value details(Json::objectValue);
    details["SessionId"] = sessionId ? sessionId : "";
    details["Url"] = url ? url : "";
    const std::string clientIp = fieldText(info.clientIP, sizeof info.clientIP);
    const long id = sessionId ? std::strtol(sessionId, nullptr, 10) : 0;
    FLUMEN_LOG(logDebug,
               "[%p], %s streaminfo: clientIP=%s, clientPort=%d, channel=%d, streamType=%d, protocolType=%d, "
               "mediaProtocol=%d, serviceType=%d, sessionid=%ld.\n",
               static_cast<void*>(this), add ? "add" : "delete", clientIp.c_str(), info.clientPort, info.channel,
               info.streamType, info.protocolType, info.mediaProtocol, info.serviceType, id);
    bool done = add ? streamInfo->addWithDetails(info, details, 0) : streamInfo->removeWithDetails(info, details, 0);
    if (!done)
        done = add ? streamInfo->add(info) : streamInfo->remove(info, info.clientPort);
    if (!done)
        FLUMEN_LOG(logError, "[%p], %s streaminfo error, Event:%d, chn:%d end \n", static_cast<void*>(this),
                   add ? "add" : "delete", event, info.channel);
    FLUMEN_LOG(logInfo, "[%p], notify %s end \n", static_cast<void*>(this), name);
}

void CSessionEventHandler::setSendFrameEventConfig(uint32_t mask, const SettingProc& proc)
{
    Fundus::CGuard guard(m_mutex);
    m_frameEventOn = (mask & 0x2) != 0;
    m_bit0 = (mask & 0x1) != 0;
    if (!proc.empty())
        m_frameProc = proc;
}

void CSessionEventHandler::getSendFrameEventConfig(uint32_t& mask, SettingProc& proc) const
{
    Fundus::CGuard guard(m_mutex);
    mask = m_bit0 ? (mask | 0x1) : (mask & ~0x1u);
    mask = m_frameEventOn ? (mask | 0x2) : (mask & ~0x2u);
    proc = m_frameProc;
}

SessionEventProc sessionEventForwarder(CSessionEventHandler& handler)
{
    return SessionEventProc(&CSessionEventHandler::handleEvent, &handler);
}

} // namespace Ostrel::Flumen
