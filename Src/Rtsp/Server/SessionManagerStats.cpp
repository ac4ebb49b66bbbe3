// What the host asks of the session table: flow statistics, stopping
// sessions by id, user or URL, passing a control request to one session,
// and the console's session dump.
#include "Rtsp/Server/SessionManager.h"

#include "Flumen/IFlumen.h"
#include "FlumenLog.h"
#include "Rtsp/Server/RtspOverHttpSessionManager.h"
#include "Rtsp/Server/RtspSvrSharedConfig.h"
#include "Rtsp/Server/SessionManagerSessionCalls.h"
#include "Util/LogRedact.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Ostrel::Flumen {

namespace {

using SessionCalls::flowLive;
using SessionCalls::flowTalk;
using SessionCalls::flowVod;

enum FlowBits : uint32_t { bitTalk = 0x1, bitLive = 0x2, bitVod = 0x4 };

const char* flowName(int kind)
{
    switch (kind) {
    case flowTalk: return "TalkFlow";
    case flowLive: return "LiveFlow";
    default: return "VodFlow";
    }
}

uint32_t flowBit(int kind)
{
    switch (kind) {
    case flowTalk: return bitTalk;
    case flowLive: return bitLive;
    default: return bitVod;
    }
}

Json::Int kib(uint64_t bytes) { return static_cast<Json::Int>(bytes >> 10); }

struct FlowTotals {
    uint64_t bytes[3] = {0, 0, 0};
    int count[3] = {0, 0, 0};

    // Counts the session; adds its bytes when its kind is switched on.
    // Returns the index of the session within its kind, or -1.
    int add(const SessionCalls::FlowSample& sample, uint32_t switches)
    {
        if (sample.kind < flowTalk || sample.kind > flowVod) {
            return -1;
        }
        if ((switches & flowBit(sample.kind)) != 0) {
            bytes[sample.kind] += sample.delta;
        }
        return count[sample.kind]++;
    }
};

// The session id a selector's "sessionID" names: the decimal number in a
// string; anything else counts as 0.
uint32_t selectedSessionId(const Json::Value& selector)
{
    const Json::Value& id = selector["sessionID"];
    if (!id.isString()) {
        return 0;
    }
    return static_cast<uint32_t>(std::strtoul(id.asCString(), nullptr, 10));
}

} // namespace

uint32_t CSessionManager::sessionIdOf(const CSvrSessionBase* session)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(session));
}

int CSessionManager::GetStatisticInfo(Json::Value& out, bool detail)
{
    // Members can only be added to an object (a null value becomes one).
    if (!out.isNull() && !out.isObject()) {
        FLUMEN_LOG(logError, "[%p], statistics need a JSON object\n", static_cast<void*>(this));
        return -1;
    }
    out["SessionCount"] = static_cast<Json::Int>(SessionCalls::countedSessions());
    const uint32_t switches = config().mediaFlowCalc.streamTypeMask;
    FlowTotals totals;
    {
        Fundus::CGuard guard(m_exitedFlowMutex);
        if (detail) {
            m_detail = true;
        }
    }
    {
        Fundus::CGuard guard(m_sessionMutex);
        for (CSvrSessionBase* session : m_sessionList) {
            const SessionCalls::FlowSample sample = SessionCalls::takeFlow(session);
            const int index = totals.add(sample, switches);
            if (index >= 0 && detail) {
                Json::Value& entry = out["StreamInfo"][flowName(sample.kind)][static_cast<Json::ArrayIndex>(index)];
                entry["SourceId"] = sample.sourceId;
                entry["OutFlow"] = kib(sample.delta);
            }
        }
    }
    if (!detail) {
        // Sessions waiting for deletion still carry bytes nobody reported.
        Fundus::CGuard guard(m_releaseMutex);
        for (auto& entry : m_releaseList) {
            totals.add(SessionCalls::takeFlow(entry.first), switches);
        }
    } else {
        std::list<ExitedFlowRecord> exited;
        {
            Fundus::CGuard guard(m_exitedFlowMutex);
            exited.swap(m_exitedFlowList);
        }
        int index[3] = {0, 0, 0};
        size_t written = 0;
        for (const ExitedFlowRecord& record : exited) {
            if (record.kind < flowTalk || record.kind > flowVod || (switches & flowBit(record.kind)) == 0) {
                continue;
            }
            totals.bytes[record.kind] += record.bytes;
            Json::Value& entry =
                out["ExitedStreamInfo"][flowName(record.kind)][static_cast<Json::ArrayIndex>(index[record.kind]++)];
            entry["SourceId"] = record.sourceId;
            entry["OutFlow"] = kib(record.bytes);
            ++written;
        }
        if (written >= exitedFlowLimit) {
            FLUMEN_LOG(logWarn, "[%p], cache flow info cnt greater than %d\n", static_cast<void*>(this),
                       static_cast<int>(exitedFlowLimit));
        }
    }
    out["TalkSessionCount"] = totals.count[flowTalk];
    out["LiveSessionCount"] = totals.count[flowLive];
    out["VodSessionCount"] = totals.count[flowVod];
    for (int kind = flowTalk; kind <= flowVod; ++kind) {
        if ((switches & flowBit(kind)) != 0) {
            out[flowName(kind)] = static_cast<Json::UInt>(totals.bytes[kind] >> 10);
        }
    }
    return 0;
}

int CSessionManager::recordExitedFlow(CSvrSessionBase* session)
{
    {
        Fundus::CGuard guard(m_exitedFlowMutex);
        if (!m_detail || session == nullptr) {
            return 0;
        }
    }
    SessionCalls::FlowSample sample;
    {
        Fundus::CGuard guard(m_sessionMutex);
        sample = SessionCalls::takeFlow(session);
    }
    if (sample.delta == 0) {
        return 0;
    }
    ExitedFlowRecord record;
    record.kind = sample.kind;
    record.bytes = sample.delta;
    record.sourceId = sample.sourceId;
    Fundus::CGuard guard(m_exitedFlowMutex);
    if (m_exitedFlowList.size() >= exitedFlowLimit) {
        m_exitedFlowList.pop_front();
    }
    m_exitedFlowList.push_back(std::move(record));
    return 0;
}

void CSessionManager::stopOneSession(CSvrSessionBase* session, const char* format, const char* detail)
{
    FLUMEN_LOG(logInfo, format, static_cast<void*>(this), redactForLog(detail ? detail : "").c_str());
    SessionCalls::managerEvent(session, SessionCalls::noticeStopSession);
}

bool CSessionManager::StopSession(int kind, const void* selector, int)
{
    if (selector == nullptr) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", static_cast<void*>(this));
        return false;
    }
    bool result = m_tunnelManager != nullptr && m_tunnelManager->StopSession(kind, selector);
    FLUMEN_LOG(logInfo, "[%p], CSessionManager::StopSession \n", static_cast<void*>(this));
    if (kind == IFlumen::stopById) {
        uint32_t id = 0;
        std::memcpy(&id, selector, sizeof(id));
        CSvrSessionBase* match = nullptr;
        {
            Fundus::CGuard guard(m_sessionMutex);
            for (CSvrSessionBase* session : m_sessionList) {
                if (sessionIdOf(session) == id) {
                    match = session;
                    break;
                }
            }
        }
        if (match != nullptr) {
            FLUMEN_LOG(logInfo, "[%p], close session, sessionid:%#lx \n", static_cast<void*>(this),
                       static_cast<unsigned long>(id));
            SessionCalls::managerEvent(match, SessionCalls::noticeStopSession);
            return true;
        }
        return result;
    }
    if (kind != IFlumen::stopByUser && kind != IFlumen::stopByUrlText) {
        return result;
    }
    const char* text = static_cast<const char*>(selector);
    // Each stopped session leaves the list, so the walk starts over; a
    // session already told is not told again should it linger.
    std::vector<CSvrSessionBase*> told;
    for (;;) {
        CSvrSessionBase* match = nullptr;
        {
            Fundus::CGuard guard(m_sessionMutex);
            for (CSvrSessionBase* session : m_sessionList) {
                if (std::find(told.begin(), told.end(), session) != told.end()) {
                    continue;
                }
                const bool hit = kind == IFlumen::stopByUser
                                     ? SessionCalls::user(session) == text
                                     : SessionCalls::uri(session).find(text) != std::string::npos;
                if (hit) {
                    match = session;
                    break;
                }
            }
        }
        if (match == nullptr) {
            break;
        }
        told.push_back(match);
        stopOneSession(match,
                       kind == IFlumen::stopByUser ? "[%p], close session, user:%s \n"
                                                   : "[%p], close session, session matched info:%s \n",
                       text);
        result = true;
    }
    return result;
}

void CSessionManager::updateSession(const Json::Value& selector, const Json::Value& control)
{
    if (!selector.isObject() || selector.empty()) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", static_cast<void*>(this));
        return;
    }
    const uint32_t wanted = selectedSessionId(selector);
    FLUMEN_LOG(logInfo, "[%p], session [%ld] [%#lx]\n", static_cast<void*>(this), static_cast<long>(wanted),
               static_cast<unsigned long>(wanted));
    std::vector<CSvrSessionBase*> matches;
    {
        Fundus::CGuard guard(m_sessionMutex);
        for (CSvrSessionBase* session : m_sessionList) {
            if (sessionIdOf(session) == wanted) {
                matches.push_back(session);
            }
        }
    }
    for (CSvrSessionBase* session : matches) {
        // The session may have ended meanwhile; only one still listed is called.
        {
            Fundus::CGuard guard(m_sessionMutex);
            if (std::find(m_sessionList.begin(), m_sessionList.end(), session) == m_sessionList.end()) {
                continue;
            }
        }
        FLUMEN_LOG(logInfo, "[%p], session [%#lx] url [%s]\n", static_cast<void*>(this),
                   static_cast<unsigned long>(wanted), redactUrlForLog(SessionCalls::uri(session)).c_str());
        SessionCalls::streamControl(session, control);
    }
}

void CSessionManager::dumpsessions(int showUrl, bool toConsole)
{
    std::vector<std::string> lines;
    {
        Fundus::CGuard guard(m_sessionMutex);
        int number = 0;
        char line[1024];
        for (CSvrSessionBase* session : m_sessionList) {
            ++number;
            const SessionCalls::DumpInfo info = SessionCalls::dumpInfo(session);
            std::snprintf(line, sizeof(line), "session[%d]: remoteIp[%s], urltype[%s], sessionId[%#lx], agent[%s]\n",
                          number, info.clientIp.c_str(), info.urlType.c_str(), info.sessionId,
                          redactForLog(info.userAgent).c_str());
            lines.emplace_back(line);
            if (showUrl != 0) {
                std::snprintf(line, sizeof(line), "session[%d]: url[%s]\n", number,
                              redactUrlForLog(info.url).c_str());
                lines.emplace_back(line);
            }
        }
        std::snprintf(line, sizeof(line),
                      "================= dumpsessions session count:%d end ================== \n", number);
        lines.emplace_back(line);
    }
    for (const std::string& line : lines) {
        if (toConsole) {
            std::fputs(line.c_str(), stdout);
        } else {
            FLUMEN_LOG(logConsole, "%s", line.c_str());
        }
    }
    if (toConsole) {
        std::fflush(stdout);
    }
}

} // namespace Ostrel::Flumen
