#include "Rtsp/Server/SessionManagerSessionCalls.h"

#include "Corsa/Session/MediaSession.h"
#include "Rtsp/Server/SvrSessionBase.h"

#include <cstring>

namespace Ostrel::Flumen::SessionCalls {

void destroy(CSvrSessionBase* session) { delete session; }

int managerEvent(CSvrSessionBase* session, int notice) { return session->on_manager_event(notice); }

int configChange(CSvrSessionBase* session, int id) { return session->on_config_change(id); }

int updateEncodeConfig(CSvrSessionBase* session) { return session->updateEncodeConfig(); }

std::string user(CSvrSessionBase* session)
{
    std::string name;
    if (session->getUser(name) != 0) {
        name.clear();
    }
    return name;
}

std::string uri(CSvrSessionBase* session) { return session->getSessionUri(); }

bool idleWithoutStream(CSvrSessionBase* session, uint64_t nowMs, uint64_t limitMs)
{
    return session->idleWithoutStream(nowMs, limitMs);
}

std::pair<const std::string, long>* addressCount(CSvrSessionBase* session) { return session->m_addressCount; }

void setAddressCount(CSvrSessionBase* session, std::pair<const std::string, long>* entry)
{
    session->m_addressCount = entry;
}

FlowSample takeFlow(CSvrSessionBase* session)
{
    FlowSample sample;
    sample.sourceId = session->urlContentText();
    Corsa::CMediaSession* media = session->m_mediaSession;
    if (media == nullptr) {
        return sample; // nothing sent, not counted
    }
    // The counters-only ask gives the running totals without a kind; ask
    // as for live so that it also tells whether the source is live or stored.
    int kind = Corsa::statisticLive;
    uint64_t total = 0;
    uint64_t frames = 0;
    if (media->GetStatisticInfo(kind, total, frames) != 0) {
        return sample;
    }
    const uint64_t last = session->m_lastReportedBytes.exchange(total);
    const uint64_t delta = total >= last ? total - last : 0;
    if (!session->m_mediaFlowCounted) {
        return sample;
    }
    if (kind == Corsa::statisticLive) {
        sample.kind = session->m_isTalk ? flowTalk : flowLive;
    } else if (kind == Corsa::statisticPlayback) {
        sample.kind = flowVod;
    } else {
        return sample;
    }
    sample.delta = delta;
    return sample;
}

int streamControl(CSvrSessionBase* session, const Json::Value& control)
{
    Corsa::CMediaSession* media = session->m_mediaSession;
    return media != nullptr ? media->streamControl(control) : -1;
}

DumpInfo dumpInfo(CSvrSessionBase* session)
{
    RtspSessionStatus status;
    std::memset(&status, 0, sizeof(status));
    session->get_rtspsession_state(rtspDescribe, SessionStatusState::started, &status);
    DumpInfo info;
    info.clientIp.assign(status.clientIp, strnlen(status.clientIp, sizeof(status.clientIp)));
    info.urlType.assign(status.urlType, strnlen(status.urlType, sizeof(status.urlType)));
    info.userAgent.assign(status.userAgent, strnlen(status.userAgent, sizeof(status.userAgent)));
    info.url.assign(status.url, strnlen(status.url, sizeof(status.url)));
    info.sessionId = status.sessionId;
    return info;
}

unsigned countedSessions() { return CSvrSessionBase::sessionCount(); }

} // namespace Ostrel::Flumen::SessionCalls
