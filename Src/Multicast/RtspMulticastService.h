#pragma once

#include "Flumen/Export.h"
#include "Fundus/Mutex.h"

#include <list>
#include <map>
#include <memory>
#include <string>

namespace Corsa {
class IMediaEventObserver;
}

namespace Ostrel::Flumen {

class CRtspMulticastChannel;

// The process-wide registry that lets every RTSP session asking for the
// shared multicast stream of one data source use the same channel.
//
// A session gets the channel at DESCRIBE (getMediaSession, then
// channel->createMedia(request, session)), gives it back in destroy_session
// (delMediaSession, after which it may still call the channel's detach), and
// from its destructor calls destroyMediaSession: a channel whose last user
// left is kept until then, so the session's pointer stays valid.
//
// Threads: any. The list mutex and the parked mutex are never held together;
// channels are deleted only under the parked mutex.
class FLUMEN_INTERNAL CRtspMulticastService {
public:
    static CRtspMulticastService& instance();

    // The channel of that source (made on first use) with the session
    // registered for its events; null when an argument is null.
    CRtspMulticastChannel* getMediaSession(const char* dataSourceId, Corsa::IMediaEventObserver* session);
    // The session stops using the channel of that source. 0 (also when no
    // channel is known), -1 for a null argument.
    int delMediaSession(const char* dataSourceId, Corsa::IMediaEventObserver* session);
    // From the session's destructor: deletes the channels the session was
    // the last user of. 0, or -1 when name is null.
    int destroyMediaSession(const char* name, Corsa::IMediaEventObserver* session);

    // For tests and dumps.
    size_t channelCount();
    size_t parkedCount();

    CRtspMulticastService();
    ~CRtspMulticastService();
    CRtspMulticastService(const CRtspMulticastService&) = delete;
    CRtspMulticastService& operator=(const CRtspMulticastService&) = delete;

private:
    class CEventForwarder;
    struct ChannelRecord {
        std::string dataSourceId;
        CRtspMulticastChannel* channel = nullptr;
    };

    Fundus::CMutex m_listMutex;
    std::list<ChannelRecord> m_channels;
    // One event forwarder per session, kept until its destructor's call.
    std::map<Corsa::IMediaEventObserver*, std::shared_ptr<CEventForwarder>> m_forwarders;

    Fundus::CMutex m_parkedMutex;
    std::multimap<Corsa::IMediaEventObserver*, CRtspMulticastChannel*> m_parked;
};

} // namespace Ostrel::Flumen
