// The RTC session's component, creation, events to its owner, the session
// timer and the end of the session.
#include "WebRtc/Server/RtcSvrSession.h"

#include "ComponentStep.h"
#include "Flumen/InitFlumen.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/TransportChannelIndepent.h"
#include "FlumenLog.h"
#include "Tessel/SockDgram.h"
#include "WebRtc/Protocol/Ice/RtcIce.h"
#include "WebRtc/Server/RtcSessionManager.h"
#include "WebRtc/Server/RtcSvr.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Ostrel::Flumen {

namespace {

// Creates sessions, counts the living ones and carries each from init to its deletion on the
// reactor. init prepares DTLS, STUN and the socket or ICE agent and adds the session to the
// manager. Media events, timers and exceptions then meet in report, the one way to the owner's
// event procedure. destroy first silences report, then stops the channel and the media and asks
// the reactor to close, and handle_close deletes the object and lowers the count. m_destroying and
// m_ended gate the events across threads, and m_mediaMutex covers the media session's pointer.
struct AliveSessions {
    std::mutex mutex;
    std::condition_variable gone;
    // Raised in the constructor and lowered in handle_close after the delete; read and written
    // under mutex.
    int count = 0;
};

AliveSessions& aliveSessions()
{
    // Never destroyed: reactor threads may still delete sessions while
    // static objects go away at exit.
    static AliveSessions* const sessions = new AliveSessions();
    return *sessions;
}

} // namespace

// A snapshot: sessions may come or go as soon as the lock is released, so use waitAllDeleted to
// wait for zero.
int CRtcSvrSession::alive()
{
    AliveSessions& sessions = aliveSessions();
    std::lock_guard<std::mutex> lock(sessions.mutex);
    return sessions.count;
}

// The predicate is tested before any sleep, so a count of 0 returns true at once, even with a
// timeout of 0. After a timeout the result is false if a session is still left. A call on the
// thread that has to run handle_close would hold up the very deletion it waits for.
bool CRtcSvrSession::waitAllDeleted(int timeoutMs)
{
    AliveSessions& sessions = aliveSessions();
    std::unique_lock<std::mutex> lock(sessions.mutex);
    return sessions.gone.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return sessions.count == 0; });
}

IRtcSession* CRtcSvrSession::CFactory::create(std::string url, int mode) { return CRtcSvrSession::create(url, mode); }

// The caller gets a bare pointer it must end with destroy, as the destructor is private. An empty
// url or the refused mode gives null, and nothing is counted.
CRtcSvrSession* CRtcSvrSession::create(std::string url, int mode)
{
    if (mode == RtcSessionMode::refused || url.empty()) {
        FLUMEN_LOG(logError, "create session failed, invalid param\n");
        return nullptr;
    }
    return new CRtcSvrSession(std::move(url), mode);
}

CRtcSvrSession::CRtcSvrSession(std::string url, int mode) : m_url(std::move(url)), m_mode(mode)
{
    {
        AliveSessions& sessions = aliveSessions();
        std::lock_guard<std::mutex> lock(sessions.mutex);
        ++sessions.count;
    }
    // May be null; init checks it and fails then.
    m_manager = CRtcSvr::instance().getSessionManager();
}

CRtcSvrSession::~CRtcSvrSession()
{
    FLUMEN_LOG(logInfo, "[%p], session destoryed prepared.\n", static_cast<void*>(this));
    Corsa::CMediaSession* media;
    {
        std::lock_guard<Fundus::CRecursiveMutex> g(m_mediaMutex);
        // The pointer is taken out under the lock and destroyed outside it, so a concurrent
        // getMediaStatistic finds null rather than a session on its way out.
        media = std::exchange(m_media, nullptr);
    }
    if (media) {
        // Cleared first, so that on_data is no longer the target while the media session is torn
        // down. The media goes before the channel because it was given only a raw pointer to it.
        media->setAppDataCallback(Corsa::AppDataProc());
        Corsa::CMediaSession::destroy(media);
    }
    if (m_channel) {
        m_channel->stop();
        m_channel.reset();
    }
    if (m_sock) RemoveSock(m_sock.get());
    m_dtls.reset();
    m_stun.reset();
    if (m_ice) m_ice->Close();
    if (m_timerId > 0) KillTimer(m_timerId);
    // The exchange lets one caller alone get the id, so a timer is not killed twice.
    if (const long dtlsTimer = m_dtlsTimerId.exchange(0); dtlsTimer > 0) KillTimer(dtlsTimer);
    m_manager.reset();
    FLUMEN_LOG(logInfo, "[%p], session destoryed.\n", static_cast<void*>(this));
}

Fundus::CVersion CRtcSvrSession::getVersion() { return Fundus::CVersion("RtcSvrSession", 1, 0, 0, "", __DATE__); }

// The mutex must be recursive: an owner that calls destroy from inside its event procedure locks
// it again on the same thread. After the first closeRequest later ones are dropped, while other
// events still pass until destroy.
void CRtcSvrSession::report(int event, void* data)
{
    // Held while the owner is told: once destroy has passed it, no call runs.
    std::lock_guard<Fundus::CRecursiveMutex> g(m_eventProcMutex);
    if (m_destroying) return;
    if (event == RtcSessionEvent::closeRequest && m_ended.exchange(true)) return; // once is enough
    if (!m_eventProc.empty()) m_eventProc(event, data);
}

// A false return deletes nothing: the session stays counted until destroy and the reactor's close.
// The local address and port must be set before the call, because the choice of socket is made
// here.
bool CRtcSvrSession::init(EventProc proc)
{
    m_eventProc = proc;
    CRtcDtlsCertificate* certificate = CRtcSvr::instance().getCertificate();
    if (!certificate) {
        FLUMEN_LOG(logError, "[%p], dtls init failed.\n", static_cast<void*>(this));
        return false;
    }
    m_dtls = std::make_unique<CRtcDtls>(this, certificate);
    if (m_dtls->initialize() < 0) {
        FLUMEN_LOG(logError, "[%p], dtls init failed.\n", static_cast<void*>(this));
        return false;
    }
    m_stun = std::make_unique<CRtcStun>(this);
    CRtcSvr::instance().getConfig(RtcSvrConfigId::iceMode, &m_iceMode);
    if (m_iceMode == RtcIceMode::full && !init_ice()) return false;
    // With full ICE the agent's socket (bound on the same local address and
    // port when they are set) is the session's socket: a second socket on
    // that port would take the peer's datagrams from it.
    if (m_iceMode != RtcIceMode::full && m_localPort >= 1 && !m_localIp.empty()) {
        Tessel::CSockAddrStorage local(m_localIp.c_str(), static_cast<unsigned short>(m_localPort));
        // A failed open does not fail init: m_ownSocket stays false and addConnect opens a socket
        // when the peer shows up.
        if (openDgram(local) == 0) {
            m_ownSocket = true;
            RegisterSock(m_sock.get(), MASK_READ | MASK_EXCEPTION | MASK_LISTEN);
        }
    }
    if (!m_manager) {
        FLUMEN_LOG(logError, "[%p], svr imp object is null \n", static_cast<void*>(this));
        return false;
    }
    {
        std::lock_guard<Fundus::CMutex> g(m_mutex);
        m_manager->addSession(this);
    }
    // An offering session has no remote SDP to wait for, so its media is created now; the source's
    // SDP then arrives in onSdpEvent.
    if (m_mode == RtcSessionMode::offer && create_media() < 0) {
        FLUMEN_LOG(logError, "[%p], create media stream failed.\n", static_cast<void*>(this));
        return false;
    }
    return true;
}

std::string CRtcSvrSession::getUserName()
{
    std::lock_guard<Fundus::CMutex> g(m_mutex);
    return m_userName;
}

std::string CRtcSvrSession::getLocalPassword()
{
    std::lock_guard<Fundus::CMutex> g(m_mutex);
    return m_sdp.localPwd;
}

void CRtcSvrSession::onManagerEvent(int event, void* data) { report(event, data); }

// Without a media session the outputs stay untouched and the result is false. A failed read of the
// counter still returns true, with 0 bytes.
bool CRtcSvrSession::getMediaStatistic(int& type, uint64_t& bytesSent)
{
    std::lock_guard<Fundus::CRecursiveMutex> g(m_mediaMutex);
    if (!m_media) return false;
    type = Corsa::statisticLive;
    uint64_t sent = 0;
    if (m_media->getOption(Corsa::mediaStatBytesSent, &sent, sizeof sent) < 0) sent = 0;
    bytesSent = sent;
    return true;
}

// Cases that return 0 let the session go on; those that break reach the common end, which asks for
// the close and returns -1. A break inside the locked block releases m_mediaMutex before the owner
// is called.
int CRtcSvrSession::onSdpEvent(int type, const Corsa::TransformatParameterEx* param)
{
    switch (type) {
    case Corsa::streamEventInitSdpSuccess: {
        std::string local;
        {
            std::lock_guard<Fundus::CRecursiveMutex> g(m_mediaMutex);
            if (!param || !m_media) {
                FLUMEN_LOG(logError, "[%p], args data:%p invalid \n", static_cast<void*>(this),
                           static_cast<const void*>(param));
                break;
            }
            // A repeated success event stops here, so there is one local SDP, one session timer
            // and one localSdpReady.
            if (m_sdpComposed) return 0;
            m_sdpComposed = true;
            if (m_mode == RtcSessionMode::offer) init_local_offer();
            if (compose_local_sdp(param->text, local) < 0) {
                FLUMEN_LOG(logError, "[%p], get local sdp failed\n", static_cast<void*>(this));
                break;
            }
            m_localSdp = local;
        }
        m_timerId = SetTimer(sessionTimerUs);
        // Sent after the lock is released, as the owner may call back into the session. The text
        // belongs to this function, so the pointer holds only during the call.
        report(RtcSessionEvent::localSdpReady, const_cast<char*>(local.c_str()));
        return 0;
    }
    case Corsa::streamEventInitSdpFailed:
    case Corsa::streamEventInterException: break;
    case Corsa::streamEventInitSdpChange:
        FLUMEN_LOG(logWarn, "[%p], sdpChange, need close\n", static_cast<void*>(this));
        break;
    case Corsa::streamEventSourceReady: return 0;
    default: FLUMEN_LOG(logWarn, "[%p], onSdpEvent event type:%d \n", static_cast<void*>(this), type); return 0;
    }
    FLUMEN_LOG(logWarn, "[%p], onSdpEvent fail, event type:%d \n", static_cast<void*>(this), type);
    report(RtcSessionEvent::closeRequest, nullptr);
    return -1;
}

int CRtcSvrSession::onOtherEvent(int type, const Corsa::EventParameter*)
{
    if (type == Corsa::mediaEventRtcpBye) {
        FLUMEN_LOG(logInfo, "[%p], RTC: session destroy by Rtcp, msg(%s), username=%s\n", static_cast<void*>(this),
                   "BYE", getUserName().c_str());
        report(RtcSessionEvent::closeRequest, nullptr);
    }
    return 0;
}

void CRtcSvrSession::armDtlsTimer()
{
    // The old timer goes before a new one is set, which keeps at most one resend pending. With no
    // DTLS engine or during destroy the delay becomes -1 and none is set.
    if (const long was = m_dtlsTimerId.exchange(0); was > 0) KillTimer(was);
    const long delay = m_dtls && !m_destroying ? m_dtls->retransmit_delay_us() : -1;
    if (delay < 0) return;
    // Never 0 (refused); OpenSSL counts a timer within a few milliseconds of its end as run out.
    const long id = SetTimer(std::max(delay, 1000L), false);
    if (id > 0) m_dtlsTimerId = id;
}

void CRtcSvrSession::onDtlsTimer()
{
    // This timer has just fired, so its id is forgotten first; armDtlsTimer would otherwise try to
    // kill it.
    m_dtlsTimerId = 0;
    if (!m_dtls || m_destroying) return;
    if (m_dtls->on_retransmit_timer() < 0) {
        FLUMEN_LOG(logWarn, "[%p], RTC: DTLS handshake of session[%s] unanswered after its resends, close session\n",
                   static_cast<void*>(this), getUserName().c_str());
        report(RtcSessionEvent::closeRequest, nullptr);
        return;
    }
    armDtlsTimer();
}

int CRtcSvrSession::handle_timeout(long timerId)
{
    // The test for a positive id keeps 0, which means no resend timer, from matching.
    if (timerId > 0 && timerId == m_dtlsTimerId.load()) {
        onDtlsTimer();
        return 0;
    }
    if (timerId != m_timerId) return 0;
    if (!m_hasRemote) {
        FLUMEN_LOG(logError, "[%p], handle_timeout: session[%s] remote addr invalid, need close session\n",
                   static_cast<void*>(this), getUserName().c_str());
        report(RtcSessionEvent::closeRequest, nullptr);
        return -1;
    }
    // Reading the flag also clears it for the next period. With the last datagram at 5 s, the
    // check at 30 s passes and the one at 60 s closes the session.
    if (m_dataReceived.exchange(false)) {
        FLUMEN_LOG(logInfo, "[%p], rtc session id[%s], options message.\n", static_cast<void*>(this),
                   getUserName().c_str());
        return 0;
    }
    // How a browser's session ends when its tab is closed without a word.
    FLUMEN_LOG(logInfo, "[%p], handle_timeout: session[%s] not recv any data in 30s, need close session\n",
               static_cast<void*>(this), getUserName().c_str());
    report(RtcSessionEvent::closeRequest, nullptr);
    return -1;
}

int CRtcSvrSession::handle_exception(int fd)
{
    FLUMEN_LOG(logError, "[%p], session exception, fd[%d], close session.\n", static_cast<void*>(this), fd);
    report(RtcSessionEvent::closeRequest, nullptr);
    return -1;
}

void CRtcSvrSession::destroy()
{
    // The flag is set before the event mutex is taken and released: a report running on another
    // thread is waited for, and a later one sees the flag and returns. A second destroy does
    // nothing.
    if (m_destroying.exchange(true)) return;
    { std::lock_guard<Fundus::CRecursiveMutex> g(m_eventProcMutex); }
    FLUMEN_LOG(logInfo, "[%p], destroy rtc session[%p] before\n", static_cast<void*>(this), static_cast<void*>(this));
    if (m_manager) m_manager->collect(this);
    if (m_channel) m_channel->stop();
    {
        std::lock_guard<Fundus::CRecursiveMutex> g(m_mediaMutex);
        if (m_media) {
            Corsa::MediaStopInfoRequest stop;
            stop.track = -1;
            m_media->stopMedia(stop);
        }
    }
    FLUMEN_LOG(logInfo, "[%p], destroy rtc session[%p]\n", static_cast<void*>(this), static_cast<void*>(this));
    // The last step, since the reactor may delete the session from here on; touch no member after
    // it.
    Close();
}

int CRtcSvrSession::handle_close(Tessel::CNetHandler*)
{
    // No member may be used below this line; the count lives outside the object for that reason.
    delete this;
    // Counted out once all of it (its sockets, its bases) is gone.
    AliveSessions& sessions = aliveSessions();
    {
        std::lock_guard<std::mutex> lock(sessions.mutex);
        --sessions.count;
    }
    sessions.gone.notify_all();
    return 0;
}

} // namespace Ostrel::Flumen

void initFlumenRtcSvrSessionComponent()
{
    using namespace Ostrel::Flumen;
    // Static, so the factory outlives this call.
    static CRtcSvrSession::CFactory factory;
    registerComponentStep("initFlumenRtcSvrSessionComponent", factory, IRtcSession::IFactory::iid());
}
