#pragma once

#include "Corsa/IMediaEventObserver.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/TransformatParameter.h"
#include "Flumen/Export.h"
#include "Fundus/Function.h"
#include "Fundus/Mutex.h"
#include "Fundus/Signal.h"
#include "Memory/SharedPtr.h"
#include "Multicast/MulticastAddrInfo.h"

#include <atomic>
#include <list>

namespace Tessel {
class CSockDgram;
}

namespace Corsa {
class CTransportChannelIndepent;
class CTransportStrategy;
} // namespace Corsa

namespace Ostrel::Flumen {

// The one media session that every RTSP client watching a source over the
// same multicast group shares. The source's media is created once and sent
// once per destination; sessions joining later get the SDP events replayed
// from a cache; the media stops when the last player stops it.
//
// Sessions reach a channel through CRtspMulticastService, which serialises
// addRef/delRef. Other owners (the private HTTP server) may use the same
// operations directly.
//
// Threads: sessions call from their reactor threads, events arrive on the
// engine's threads. No lock is held while the engine is called to create or
// stop media, or while events are emitted to the sessions.
class FLUMEN_INTERNAL CRtspMulticastChannel : public Corsa::IMediaEventObserver, public Corsa::CMediaSession {
public:
    // (event record, event type), as the sessions' callbacks receive them.
    using EventProc = Fundus::TFunction2<void, const Corsa::TransformatParameterEx*, int>;

    static constexpr int signalSlots = 128;
    static constexpr int firstLocalPort = 20000;
    static constexpr int lastLocalPort = 50000;
    static constexpr int maxStrategySocks = 16;

    struct AttachOptions {
        bool rtcp = false;  // also send RTCP to port + 1
        int sendBuffer = 0; // socket send buffer in bytes, 0 keeps the default
    };

    enum State : int { stateNoMedia = 0, stateCreating = 1, stateSdpKnown = 2 };
    // m_lastEvent before the source has reported anything.
    static constexpr int noEventYet = -1;

    CRtspMulticastChannel();
    ~CRtspMulticastChannel() override;

    // The engine's per-track attach and detach stay callable beside the
    // destination forms below.
    using Corsa::CMediaSession::attach;
    using Corsa::CMediaSession::detach;
    // Adds a destination for the media whose RTP channel number is given; an
    // equal destination of the same channel is only counted again.
    bool attach(const MulticastAddrInfo& addr, const int& rtpChannelId, const AttachOptions& options);
    // Releases one use of a destination; unknown destinations are ignored.
    bool detach(const MulticastAddrInfo& addr, int rtpChannelId);

    // The first call creates the media; later callers get the cached SDP
    // events replayed to their observer once the SDP is known.
    int createMedia(const Corsa::MediaCreateInfoRequest& request, Corsa::IMediaEventObserver* observer);
    using Corsa::CMediaSession::createMedia;

    // Gives the strategy to the first transport channel accepting it and
    // attaches up to 16 of the destinations' sockets. 0, or -1 when none
    // accepted (the caller then still owns the strategy).
    int setTransStrategyProcessor(Corsa::CTransportStrategy* strategy);

    // User counting; the registry serialises these calls.
    int addRef(const EventProc& callback);
    int delRef(const EventProc& callback, bool wait);
    // Takes a callback off the signal (waiting for a running call) without
    // touching the counters; nothing happens when it is not attached.
    void detachCallback(const EventProc& callback);
    // Waits at most timeoutMs until no other thread runs the callback, also
    // one taken off with delRef(callback, false). False when the time ran out.
    bool waitCallbackIdle(const EventProc& callback, int timeoutMs);

    int playMedia(const Corsa::MediaPlayInfoRequest& request, Corsa::MediaPlayInfoResponse& response) override;
    int pauseMedia(const Corsa::MediaPlayInfoRequest& request) override;
    int stopMedia(const Corsa::MediaStopInfoRequest& request) override;

    int onSdpEvent(int type, const Corsa::TransformatParameterEx* param) override;

    // Queries for owners and tests.
    int userCount() const;
    int playerCount() const;
    int state() const;
    bool playing() const;
    size_t destinationCount() const;
    // refCount of that destination, 0 when it is not attached.
    int destinationRefCount(const MulticastAddrInfo& addr, int rtpChannelId) const;

private:
    struct DestInfo {
        MulticastAddrInfo addr;
        Memory::TSharedPtr<Tessel::CSockDgram> rtpSock;
        Memory::TSharedPtr<Tessel::CSockDgram> rtcpSock;
        int rtpChannelId = 0;
        int rtcpChannelId = 0;
        int refCount = 0;
        Memory::TSharedPtr<Corsa::CTransportChannelIndepent> transport;
    };

    int initSock(const MulticastAddrInfo& addr, int channelId, const AttachOptions& options,
                 Memory::TSharedPtr<Tessel::CSockDgram>& sock, DestInfo& entry);
    int guess_local_port(const MulticastAddrInfo& addr, const Memory::TSharedPtr<Tessel::CSockDgram>& sock);

    mutable Fundus::CMutex m_stateMutex;
    std::atomic<int> m_userNum{0};
    std::atomic<int> m_playerNum{0};
    bool m_playing = false;
    Corsa::TransformatParameterEx m_cachedSdp;
    int m_state = stateNoMedia;
    int m_lastEvent = noEventYet;

    std::list<DestInfo> m_destinations;
    mutable Fundus::CMutex m_destMutex;
    // The transport the engine sends through (one of the entries'), or none.
    Corsa::CTransportChannelIndepent* m_engineTransport = nullptr;

    Fundus::TSignal2<const Corsa::TransformatParameterEx*, int> m_events;
    // The engine may still report while this object is being destroyed (its
    // base goes last): such events are dropped, running ones waited for.
    std::atomic<bool> m_ending{false};
    std::atomic<int> m_inEvent{0};
};

} // namespace Ostrel::Flumen
