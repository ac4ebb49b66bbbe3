#include "Multicast/RtspMulticastService.h"

#include "Corsa/IMediaEventObserver.h"
#include "FlumenLog.h"
#include "Multicast/RtspMulticastChannel.h"
#include "Util/LogRedact.h"

#include <atomic>
#include <cstring>
#include <vector>

namespace Ostrel::Flumen {

// The one signal callback of a session on its channel: hands the channel's
// events to the session's own SDP-event slot.
// Once retired (the session is being destroyed) it reaches the session no
// more; calls already inside the session are waited for by the registry.
class CRtspMulticastService::CEventForwarder {
public:
    explicit CEventForwarder(Corsa::IMediaEventObserver* session) : m_session(session) {}

    void forward(const Corsa::TransformatParameterEx* param, int type)
    {
        if (!m_retired.load())
            m_session->onSdpEvent(type, param);
    }
    void retire() { m_retired.store(true); }

    CRtspMulticastChannel::EventProc proc() { return CRtspMulticastChannel::EventProc(&CEventForwarder::forward, this); }

private:
    Corsa::IMediaEventObserver* m_session;
    std::atomic<bool> m_retired{false};
};

namespace {

// How long a destroyed session waits for an event still running into it.
constexpr int eventWaitMs = 5000;

// Channels and forwarders that an event never left: kept, never freed, so
// that the late call does not run on freed memory.
template <class T>
void keepForever(T item)
{
    static auto* kept = new std::vector<T>();
    static Fundus::CMutex mutex;
    Fundus::CGuard guard(mutex);
    kept->push_back(std::move(item));
}

} // namespace

CRtspMulticastService& CRtspMulticastService::instance()
{
    static CRtspMulticastService service;
    return service;
}

CRtspMulticastService::CRtspMulticastService() = default;

// Channels still listed or parked at process end are left alone (kept, not
// deleted): their sources and reactor threads may already be gone.
CRtspMulticastService::~CRtspMulticastService()
{
    static auto* kept = new std::vector<CRtspMulticastChannel*>();
    for (auto& record : m_channels) kept->push_back(record.channel);
    for (auto& [session, channel] : m_parked) kept->push_back(channel);
}

CRtspMulticastChannel* CRtspMulticastService::getMediaSession(const char* dataSourceId,
                                                              Corsa::IMediaEventObserver* session)
{
    if (!dataSourceId || !session) return nullptr;
    Fundus::CGuard guard(m_listMutex);
    auto& forwarder = m_forwarders[session];
    if (!forwarder) forwarder = std::make_shared<CEventForwarder>(session);

    for (auto& record : m_channels) {
        if (record.dataSourceId == dataSourceId) {
            record.channel->addRef(forwarder->proc());
            return record.channel;
        }
    }
    ChannelRecord record;
    record.dataSourceId = dataSourceId;
    record.channel = new CRtspMulticastChannel();
    record.channel->addRef(forwarder->proc());
    m_channels.push_back(record);
    return record.channel;
}

int CRtspMulticastService::delMediaSession(const char* dataSourceId, Corsa::IMediaEventObserver* session)
{
    if (!dataSourceId || !session) {
        FLUMEN_LOG(logError, "[%p], delMediaSession invalid parameter, dataSource:%p\n", this,
                   static_cast<const void*>(dataSourceId));
        return -1;
    }
    CRtspMulticastChannel* toPark = nullptr;
    {
        Fundus::CGuard guard(m_listMutex);
        for (auto it = m_channels.begin(); it != m_channels.end(); ++it) {
            if (it->dataSourceId != dataSourceId || !it->channel) continue;
            CRtspMulticastChannel* channel = it->channel;
            Corsa::MediaStopInfoRequest stop;
            stop.track = -1;
            channel->stopMedia(stop);
            auto found = m_forwarders.find(session);
            int users = found != m_forwarders.end() ? channel->delRef(found->second->proc(), false)
                                                    : channel->userCount();
            if (users <= 0) {
                toPark = channel;
                m_channels.erase(it);
            }
            break;
        }
    }
    if (!toPark) return 0;

    Fundus::CGuard guard(m_parkedMutex);
    if (m_parked.count(session) != 0) {
        // The session's pointer may still reach this channel too (it detaches
        // its destinations after this call), so it is kept beside the other
        // one and deleted with it when the session goes.
        FLUMEN_LOG(logWarn, "[%p], this invalid channel have exist is map, user = %p, sourceID:[%s]", this,
                   static_cast<void*>(session), redactUrlForLog(dataSourceId).c_str());
    } else {
        FLUMEN_LOG(logInfo, "[%p], add to map, invalid multicastchannel ID:%s\n", this, redactUrlForLog(dataSourceId).c_str());
    }
    m_parked.emplace(session, toPark);
    return 0;
}

int CRtspMulticastService::destroyMediaSession(const char* name, Corsa::IMediaEventObserver* session)
{
    if (!name) {
        FLUMEN_LOG(logError, "[%p], destroyMediaSession invalid parameter,NULL dataSource\n", this);
        return -1;
    }
    // A session that left with delMediaSession was taken off its channel's
    // signal without waiting (the registry's lock was held); an event may
    // still be running into it. No new one reaches it once the forwarder is
    // retired, and the running ones end before anything is freed.
    std::shared_ptr<CEventForwarder> forwarder;
    {
        Fundus::CGuard guard(m_listMutex);
        auto found = m_forwarders.find(session);
        if (found != m_forwarders.end())
            forwarder = found->second;
    }
    if (forwarder)
        forwarder->retire();
    bool idle = true;
    auto waitIdle = [&](CRtspMulticastChannel* channel) {
        if (forwarder && !channel->waitCallbackIdle(forwarder->proc(), eventWaitMs)) {
            FLUMEN_LOG(logError, "[%p], an event still runs into session %p after %d ms; its memory is kept\n",
                       this, static_cast<void*>(session), eventWaitMs);
            idle = false;
            return false;
        }
        return true;
    };
    {
        Fundus::CGuard guard(m_parkedMutex);
        auto range = m_parked.equal_range(session);
        if (range.first != range.second) {
            std::vector<CRtspMulticastChannel*> channels;
            for (auto it = range.first; it != range.second; ++it) channels.push_back(it->second);
            m_parked.erase(range.first, range.second);
            for (auto* channel : channels) {
                if (waitIdle(channel))
                    delete channel;
                else
                    keepForever(channel);
            }
            FLUMEN_LOG(logInfo, "[%p], destroy live data src:%s , map size = %u\n", this, redactUrlForLog(name).c_str(),
                       static_cast<unsigned>(m_parked.size()));
        }
    }
    // The session is going, and its forwarder with it. delMediaSession has
    // normally detached it already; a session that never called it must not
    // leave its callback behind on a listed channel.
    Fundus::CGuard guard(m_listMutex);
    auto found = m_forwarders.find(session);
    if (found != m_forwarders.end()) {
        for (auto& record : m_channels) {
            record.channel->detachCallback(found->second->proc());
            waitIdle(record.channel);
        }
        if (!idle)
            keepForever(found->second);
        m_forwarders.erase(found);
    }
    return 0;
}

size_t CRtspMulticastService::channelCount()
{
    Fundus::CGuard guard(m_listMutex);
    return m_channels.size();
}

size_t CRtspMulticastService::parkedCount()
{
    Fundus::CGuard guard(m_parkedMutex);
    return m_parked.size();
}

} // namespace Ostrel::Flumen
