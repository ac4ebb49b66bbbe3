/*
 * Shares one live media session among several multicast users: the source is created and played
 * once, while its packets go to the attached group addresses. A user needs addRef before
 * createMedia, so that events reach its callback, and playMedia works only once an SDP event has
 * reported success. Engine events come in through onSdpEvent, which records them and passes them
 * on to the callbacks. m_destMutex guards the destinations and the engine's transport,
 * m_stateMutex the creation state, the last event, the cached SDP and the playing flag.
 */
#include "Multicast/RtspMulticastChannel.h"

#include "Corsa/Events.h"
#include "Corsa/Session/TransportChannelIndepent.h"
#include "Corsa/Session/TransportStrategy.h"
#include "FlumenLog.h"
#include "Fundus/Thread.h"
#include "Rtsp/RtspDefs.h"
#include "Tessel/SockDgram.h"

#include <vector>

namespace Ostrel::Flumen {

namespace {

// Events 2 (SDP changed) and 14 (SDP changing) say nothing about whether
// the source may be played, so they do not replace the last event.
bool keepsLastEvent(int type) { return type == Corsa::streamEventInitSdpChange || type == Corsa::streamEventInitSdpChanging; }

// Channel events the calling thread is inside of.
thread_local int eventDepthOnThisThread = 0;

} // namespace

CRtspMulticastChannel::CRtspMulticastChannel()
    : Corsa::CMediaSession(static_cast<Corsa::IMediaEventObserver*>(this)), m_events(signalSlots)
{
}

CRtspMulticastChannel::~CRtspMulticastChannel()
{
    FLUMEN_LOG(logInfo, "[%p], destroy CRtspMulticastChannel\n", this);
    // Set before the wait so that later events leave at once instead of emitting. With two events
    // inside, one of them on this thread, the loop waits until the count is 1.
    m_ending = true;
    // Events running on other threads finish first; one running on this
    // thread (a session deleting the channel from its callback) cannot.
    while (m_inEvent.load() > eventDepthOnThisThread) Fundus::CThread::sleep(1);
    // The engine must let go of the transports before they are released:
    // setTransport waits for frames still on their way to the old one.
    Corsa::CMediaSession::setTransport(nullptr);
    Fundus::CGuard guard(m_destMutex);
    m_destinations.clear();
}

// An address already attached on the same RTP channel only gains a reference. With group A on
// channel 0, A on channel 2 shares the first destination's transport, while group B on channel 0
// gets one of its own. The entry joins the list only after its sockets work, so a failed attach
// leaves the list as it was.
bool CRtspMulticastChannel::attach(const MulticastAddrInfo& addr, const int& rtpChannelId, const AttachOptions& options)
{
    Fundus::CGuard guard(m_destMutex);
    bool sameChannelOtherAddr = false;
    for (auto& entry : m_destinations) {
        if (entry.rtpChannelId != rtpChannelId) continue;
        if (entry.addr == addr) {
            ++entry.refCount;
            return true;
        }
        sameChannelOtherAddr = true;
    }

    DestInfo entry;
    entry.addr = addr;
    entry.refCount = 1;
    entry.rtpChannelId = rtpChannelId;
    if (m_destinations.empty() || sameChannelOtherAddr) {
        entry.transport =
            Corsa::CTransportChannelIndepent::create(Corsa::CTransportChannelIndepent::workSendOnly);
        if (!entry.transport) {
            FLUMEN_LOG(logError, "[%p], init rtp error!\n", this);
            return false;
        }
    } else {
        entry.transport = m_destinations.front().transport;
    }

    if (initSock(addr, rtpChannelId, options, entry.rtpSock, entry) < 0) {
        FLUMEN_LOG(logError, "[%p], init rtp error!\n", this);
        return false;
    }
    if (options.rtcp) {
        MulticastAddrInfo rtcpAddr = addr;
        rtcpAddr.port = addr.port + 1;
        if (initSock(rtcpAddr, rtpChannelId + 1, options, entry.rtcpSock, entry) < 0) {
            FLUMEN_LOG(logError, "[%p], init rtcp error!\n", this);
            // The transport may be shared with destinations already attached, so the RTP channel
            // added above has to be taken out again.
            entry.transport->removeDataChannel(rtpChannelId);
            return false;
        }
        entry.rtcpChannelId = rtpChannelId + 1;
    }

    socket_set_Qos_LiveVideo(entry.rtpSock->GetHandle());
    // Read before the move below, which leaves entry.transport empty.
    Corsa::CTransportChannelIndepent* transport = entry.transport.get();
    m_destinations.push_back(std::move(entry));
    // Only the first transport carries the media; a later one (another
    // group for the same media) would take the stream away from the first.
    if (!m_engineTransport) {
        m_engineTransport = transport;
        Corsa::CMediaSession::setTransport(transport);
    }
    return true;
}

// Binds a socket and adds it to the transport. The buffer size is set after addDataChannel because
// the option is addressed by channel id. On failure sock is null again, so the caller has no
// half-made socket to undo.
int CRtspMulticastChannel::initSock(const MulticastAddrInfo& addr, int channelId, const AttachOptions& options,
                                    Memory::TSharedPtr<Tessel::CSockDgram>& sock, DestInfo& entry)
{
    sock = std::make_shared<Tessel::CSockDgram>();
    if (guess_local_port(addr, sock) < 0) {
        FLUMEN_LOG(logError, "[%p], rtsp mulitcast guess_local_port fail! port:%d\n", this, addr.port);
        FLUMEN_LOG(logError, "[%p], rtsp mulitcast guess_local_port fail! addr:%s\n", this, addr.address.c_str());
        sock.reset();
        return -1;
    }
    // Only the low eight bits count: 64 stays 64, 300 becomes 44.
    sock->SetMulticastTTL(addr.ttl & 0xFF);
    if (entry.transport->addDataChannel(sock, channelId, addr.address.c_str(), addr.port, true) < 0) {
        sock.reset();
        return -1;
    }
    if (options.sendBuffer > 0) {
        int size = options.sendBuffer;
        entry.transport->setDataChannelOption(channelId, Corsa::CTransportChannelIndepent::dataSendBuffer, &size,
                                              sizeof size);
    }
    return 0;
}

int CRtspMulticastChannel::guess_local_port(const MulticastAddrInfo& addr,
                                            const Memory::TSharedPtr<Tessel::CSockDgram>& sock)
{
    if (!sock) {
        FLUMEN_LOG(logError, "[%p], sock_ptr is NULL \n", this);
        return -1;
    }
    const char* local = addr.address.find(':') != std::string::npos ? "::" : "0.0.0.0";
    // The first port that binds is kept. RTP and RTCP sockets search separately in steps of two,
    // so their local ports are never neighbours; only the group ports are port and port + 1.
    for (int port = firstLocalPort; port <= lastLocalPort; port += 2) {
        if (sock->Open(local, static_cast<unsigned short>(port), false, true) == 0) {
            FLUMEN_LOG(logInfo, "[%p], rtsp multicast bind success (start_port:%d, mul port:%d)\n", this, port,
                       addr.port);
            FLUMEN_LOG(logDebug, "[%p], rtsp multicast bind success (ipaddr:%s, mul addr:%s)\n", this, local,
                       addr.address.c_str());
            return 0;
        }
        sock->Close();
    }
    FLUMEN_LOG(logError, "[%p], rtsp multicast port out of range(%d,%d)\n", this, firstLocalPort, lastLocalPort);
    return -1;
}

// Undoes one attach. An unknown destination counts as already gone and gives true; with a refCount
// of 2 the first call only lowers it to 1, and the second removes the data channels and the entry.
bool CRtspMulticastChannel::detach(const MulticastAddrInfo& addr, int rtpChannelId)
{
    // Lives outside the locked block, so that a last reference is dropped after m_destMutex is
    // released, not by the erase.
    Memory::TSharedPtr<Corsa::CTransportChannelIndepent> released;
    {
        Fundus::CGuard guard(m_destMutex);
        auto it = m_destinations.begin();
        for (; it != m_destinations.end(); ++it)
            if (it->rtpChannelId == rtpChannelId && it->addr == addr) break;
        if (it == m_destinations.end()) return true;
        if (--it->refCount > 0) return true;
        it->transport->removeDataChannel(it->rtpChannelId);
        if (it->rtcpChannelId != 0) it->transport->removeDataChannel(it->rtcpChannelId);
        released = it->transport;
        m_destinations.erase(it);

        bool stillUsed = false;
        for (auto& entry : m_destinations) stillUsed = stillUsed || entry.transport == released;
        if (!stillUsed && m_engineTransport == released.get()) {
            // Hand the engine another transport (or none) before this one goes.
            m_engineTransport = m_destinations.empty() ? nullptr : m_destinations.front().transport.get();
            Corsa::CMediaSession::setTransport(m_engineTransport);
        }
    }
    // The transport channel is destroyed with its last reference, here.
    released.reset();
    return true;
}

// The first caller moves the state to stateCreating under the lock and creates the source; callers
// after it do not create a second one while that state lasts.
int CRtspMulticastChannel::createMedia(const Corsa::MediaCreateInfoRequest& request,
                                       Corsa::IMediaEventObserver* observer)
{
    int lastEvent = noEventYet;
    bool createHere = false;
    Corsa::TransformatParameterEx cached;
    {
        Fundus::CGuard guard(m_stateMutex);
        if (m_state == stateNoMedia) {
            m_state = stateCreating;
            createHere = true; // create below, without the lock
        } else if (m_state == stateSdpKnown && observer) {
            lastEvent = m_lastEvent;
            cached = m_cachedSdp;
        } else {
            // Still being created: the observer gets the events through the signal.
            return 0;
        }
    }
    if (createHere) {
        int result = Corsa::CMediaSession::createMedia(request);
        if (result < 0) {
            // Let the next session try again instead of waiting for events
            // that will never come.
            Fundus::CGuard guard(m_stateMutex);
            // An event may have moved the state on during the call; that newer state is kept.
            if (m_state == stateCreating) m_state = stateNoMedia;
        }
        return result;
    }
    // A late joiner sees what the first sessions saw.
    if (lastEvent == Corsa::streamEventSourceReady) observer->onSdpEvent(Corsa::streamEventInitSdpSuccess, &cached);
    observer->onSdpEvent(lastEvent, &cached);
    return 0;
}

int CRtspMulticastChannel::onSdpEvent(int type, const Corsa::TransformatParameterEx* param)
{
    // Counted before m_ending is read, so the destructor's wait sees an event that found the flag
    // still unset.
    ++m_inEvent;
    ++eventDepthOnThisThread;
    if (m_ending) {
        --eventDepthOnThisThread;
        --m_inEvent;
        return 0;
    }
    {
        Fundus::CGuard guard(m_stateMutex);
        if (!keepsLastEvent(type)) m_lastEvent = type;
        // Events without SDP data leave the cached copy alone, so a late joiner still gets the
        // last known description.
        if ((type == Corsa::streamEventInitSdpSuccess || type == Corsa::streamEventInitSdpChange) && param) m_cachedSdp = *param;
        // Any event that gets here ends stateCreating, a failure too, which is why playMedia also
        // looks at the last event.
        m_state = stateSdpKnown;
    }
    // Sent without m_stateMutex, since a callback may call playMedia or state(), which take it.
    m_events.emit(param, type);
    --eventDepthOnThisThread;
    --m_inEvent;
    return 0;
}

// Starts the engine for the first player only; later ones get the response data of the running
// stream. m_playing is tested and set under one lock, so two first players cannot both start it.
int CRtspMulticastChannel::playMedia(const Corsa::MediaPlayInfoRequest& request,
                                     Corsa::MediaPlayInfoResponse& response)
{
    Fundus::CGuard guard(m_stateMutex);
    if (m_state == stateSdpKnown &&
        (m_lastEvent == Corsa::streamEventInitSdpSuccess || m_lastEvent == Corsa::streamEventSourceReady)) {
        if (!m_playing) {
            Corsa::CMediaSession::playMedia(request, response);
            m_playing = true;
        } else {
            getPlayResponseInfo(response);
        }
        return 0;
    }
    FLUMEN_LOG(logError, "[%p], user process crushed!\n", this);
    return -1;
}

// Others may be receiving the same stream, so a pause is accepted and ignored.
int CRtspMulticastChannel::pauseMedia(const Corsa::MediaPlayInfoRequest&)
{
    FLUMEN_LOG(logInfo, "[%p], Multicast undo pause\n", this);
    return 0;
}

// Only a stop of the whole session, track -1, counts. With two players the first stop leaves
// m_playerNum at 1 and returns; the second reaches 0 and stops the engine. addRef raises that
// count and delRef does not lower it, so each addRef needs one such stop.
int CRtspMulticastChannel::stopMedia(const Corsa::MediaStopInfoRequest& request)
{
    if (request.track != -1) return 0;
    if (--m_playerNum > 0) return 0;
    {
        Fundus::CGuard guard(m_stateMutex);
        m_playing = false;
        // Lets a later createMedia build the source again.
        m_state = stateNoMedia;
    }
    Corsa::CMediaSession::stopMedia(request);
    return 0;
}

// Offers the strategy to the transports in order until one accepts, then gives it the sockets of
// the destinations, up to maxStrategySocks. Without a destination, or when all refuse, the result
// is -1.
int CRtspMulticastChannel::setTransStrategyProcessor(Corsa::CTransportStrategy* strategy)
{
    Fundus::CGuard guard(m_destMutex);
    bool taken = false;
    for (auto& entry : m_destinations) {
        if (entry.transport->setTransStrategyProcessor(strategy) == 0) {
            taken = true;
            break;
        }
    }
    if (!taken) return -1;

    std::vector<Memory::TSharedPtr<Tessel::CSock>> socks;
    bool full = false;
    for (auto& entry : m_destinations) {
        const Memory::TSharedPtr<Tessel::CSockDgram>* pair[2] = {&entry.rtpSock, &entry.rtcpSock};
        for (int k = 0; k < 2 && !full; ++k) {
            const auto& sock = *pair[k];
            if (!sock || sock->GetHandle() <= 0) continue;
            if (socks.size() >= static_cast<size_t>(maxStrategySocks)) {
                FLUMEN_LOG(logWarn,
                           k == 0 ? "[%p], attch rtpsock, socknum more than %d \n"
                                  : "[%p], attch rtcpsock, socknum more than %d \n",
                           this, maxStrategySocks);
                full = true;
                break;
            }
            socks.push_back(sock);
        }
        if (full) break;
    }
    strategy->attachSock(socks.data(), static_cast<int>(socks.size()));
    FLUMEN_LOG(logInfo, "[%p], attachSock socknum:%d \n", this, static_cast<int>(socks.size()));
    return 0;
}

int CRtspMulticastChannel::addRef(const EventProc& callback)
{
    m_events.attach(callback);
    ++m_playerNum;
    return ++m_userNum;
}

// Ends the event delivery and lowers the user count, not the player count, which falls in
// stopMedia.
int CRtspMulticastChannel::delRef(const EventProc& callback, bool wait)
{
    m_events.detach(callback, wait);
    --m_userNum;
    FLUMEN_LOG(logInfo, "[%p], delref : m_userNum = %d\n", this, m_userNum.load());
    return m_userNum;
}

void CRtspMulticastChannel::detachCallback(const EventProc& callback) { m_events.detach(callback, true); }

bool CRtspMulticastChannel::waitCallbackIdle(const EventProc& callback, int timeoutMs)
{
    return m_events.waitIdle(callback, timeoutMs);
}

int CRtspMulticastChannel::userCount() const { return m_userNum; }

int CRtspMulticastChannel::playerCount() const { return m_playerNum; }

int CRtspMulticastChannel::state() const
{
    Fundus::CGuard guard(m_stateMutex);
    return m_state;
}

bool CRtspMulticastChannel::playing() const
{
    Fundus::CGuard guard(m_stateMutex);
    return m_playing;
}

size_t CRtspMulticastChannel::destinationCount() const
{
    Fundus::CGuard guard(m_destMutex);
    return m_destinations.size();
}

int CRtspMulticastChannel::destinationRefCount(const MulticastAddrInfo& addr, int rtpChannelId) const
{
    Fundus::CGuard guard(m_destMutex);
    for (const auto& entry : m_destinations)
        if (entry.rtpChannelId == rtpChannelId && entry.addr == addr) return entry.refCount;
    // Zero means not attached, because detach erases an entry whose count runs out.
    return 0;
}

} // namespace Ostrel::Flumen
