/*
 * Listens for TCP connections on one acceptor and passes each one to the session manager, which
 * the constructor creates and the destructor closes. The reactor calls handle_input when a
 * connection is pending; once the manager reports its waiting queue full, the acceptor leaves the
 * reactor and a timer checks until there is room again. Changes to the acceptor's registration,
 * the address type and the resume timer are made under m_mutex, because start and stop can meet
 * the reactor callbacks there. Settings, dumps and handed-over connections are forwarded to the
 * manager.
 */
#include "Rtsp/Server/RtspSvr.h"

#include "AuthCenter/ProcessSecret.h"
#include "FlumenLog.h"
#include "Rtsp/Server/SessionManager.h"
#include "Tessel/SockStream.h"

#include <new>

namespace Ostrel::Flumen {

CRtspSvr* CRtspSvr::create() { return new (std::nothrow) CRtspSvr(CSessionManager::Timing{}); }

CRtspSvr* CRtspSvr::create(const CSessionManager::Timing& timing) { return new (std::nothrow) CRtspSvr(timing); }

CRtspSvr::CRtspSvr(const CSessionManager::Timing& timing)
{
    // A failed allocation still leaves a constructed listener with a null manager, which is why
    // the methods that forward to it test the pointer first.
    m_sessionManager = new (std::nothrow) CSessionManager(GetID(), timing);
    if (m_sessionManager == nullptr) {
        FLUMEN_LOG(logError, "[%p], malloc sessionManager faild\n", static_cast<void*>(this));
    }
    FLUMEN_LOG(logInfo, "[%p], create rtspsvr\n", static_cast<void*>(this));
}

CRtspSvr::~CRtspSvr()
{
    {
        // The guard ends with this block, so the manager's Close below runs without m_mutex held.
        Fundus::CGuard guard(m_mutex);
        closeAcceptorLocked();
    }
    if (m_sessionManager != nullptr) {
        CSessionManager* manager = m_sessionManager;
        m_sessionManager = nullptr;
        manager->Close(); // the reactor deletes it in its handle_close
    }
}

int CRtspSvr::handle_close(Tessel::CNetHandler*)
{
    // Nothing may touch a member after this line. The destructor is private, so owners cannot
    // delete the listener themselves.
    delete this;
    return -1;
}

// The caller must hold m_mutex. Each part tests its own state first, so a call with nothing open,
// or a second call, changes nothing.
void CRtspSvr::closeAcceptorLocked()
{
    // A paused listener is unregistered but still open, so its timer has to go as well. With the
    // id back at zero, a timeout already on its way fails the comparison in handle_timeout and
    // cannot register a closed acceptor.
    if (m_resumeTimer != 0) {
        KillTimer(m_resumeTimer);
        m_resumeTimer = 0;
    }
    if (m_acceptor.IsValid()) {
        RemoveSock(&m_acceptor);
        m_acceptor.Close();
    }
    m_ipType = Tessel::CSockAddr::ADDR_TYPE_UNSET;
}

int CRtspSvr::start(const Tessel::CSockAddrStorage& listenAddr)
{
    if (!listenAddr.IsValid()) {
        FLUMEN_LOG(logError, "[%p], listen_addr is invalid \n", static_cast<void*>(this));
        return -1;
    }
    if (!authSecretsReady()) {
        // Nonces and URL tags keyed with zeros could be worked out by anyone.
        FLUMEN_LOG(logError, "[%p], no login keys, the RTSP server does not start\n", static_cast<void*>(this));
        return -1;
    }
    Fundus::CGuard guard(m_mutex);
    // A start without a stop in between replaces the listening socket; running sessions are left
    // alone.
    if (m_acceptor.IsValid()) {
        FLUMEN_LOG(logError, "[%p], accept socket is valid \n", static_cast<void*>(this));
        closeAcceptorLocked();
    }
    if (m_acceptor.Open(listenAddr, false) < 0) {
        FLUMEN_LOG(logError, "[%p], open listen failed, port:%d\n", static_cast<void*>(this), listenAddr.GetPort());
        return -1;
    }
    // Every type other than IPv4 is recorded as IPv6. isStarted looks only at this field, so it is
    // set after Open has succeeded, and closeAcceptorLocked resets it if the registration below
    // fails.
    m_ipType = listenAddr.GetRealType() == Tessel::CSockAddr::ADDR_TYPE_IPV4 ? Tessel::CSockAddr::ADDR_TYPE_IPV4 : Tessel::CSockAddr::ADDR_TYPE_IPV6;
    FLUMEN_LOG(logInfo, "[%p], Start RTSP Server success! listen port: %d, ip_type: %d \n", static_cast<void*>(this),
               listenAddr.GetPort(), m_ipType);
    if (RegisterSock(&m_acceptor, MASK_READ | MASK_LISTEN, 0) < 0) {
        FLUMEN_LOG(logError, "[%p], register listen socket failed\n", static_cast<void*>(this));
        closeAcceptorLocked();
        return -1;
    }
    return 0;
}

// The acceptor closes first, so that the listener stops feeding the manager before its sessions
// are ended. The manager is stopped outside m_mutex and is kept, so a later start can use it
// again.
void CRtspSvr::stop(bool force, bool wait)
{
    {
        Fundus::CGuard guard(m_mutex);
        closeAcceptorLocked();
    }
    if (m_sessionManager == nullptr) {
        FLUMEN_LOG(logError, "[%p], m_session_manager is null \n", static_cast<void*>(this));
        return;
    }
    m_sessionManager->stop(force, wait);
    FLUMEN_LOG(logInfo, "[%p], all session has closed \n", static_cast<void*>(this));
}

bool CRtspSvr::isStarted()
{
    Fundus::CGuard guard(m_mutex);
    // A paused listener still counts as started, since pausing leaves m_ipType as it is.
    return m_ipType != Tessel::CSockAddr::ADDR_TYPE_UNSET;
}

int CRtspSvr::getLocalAddr(Tessel::CSockAddrStorage& addr)
{
    Fundus::CGuard guard(m_mutex);
    return m_acceptor.IsValid() ? m_acceptor.GetLocalAddr(addr) : -1;
}

void CRtspSvr::setConfig(const RtspSvrSessionConfig& config)
{
    if (m_sessionManager == nullptr) {
        FLUMEN_LOG(logError, "[%p],  sessionManager is null.\n", static_cast<void*>(this));
        return;
    }
    m_sessionManager->setConfig(config);
}

void CRtspSvr::setCgiConfig(const Memory::TSharedPtr<CPliantAdaptorConfig>& config)
{
    if (m_sessionManager == nullptr) {
        FLUMEN_LOG(logError, "[%p], sessionManager is null.\n", static_cast<void*>(this));
        return;
    }
    m_sessionManager->setCgiConfig(config);
}

void CRtspSvr::dumpsessions(int showUrl, bool toConsole)
{
    if (m_sessionManager != nullptr) {
        m_sessionManager->dumpsessions(showUrl, toConsole);
    }
}

void CRtspSvr::updateSession(const Json::Value& selector, const Json::Value& control)
{
    if (m_sessionManager != nullptr) {
        m_sessionManager->updateSession(selector, control);
    }
}

int CRtspSvr::addNewConnect(const Memory::TSharedPtr<Tessel::CSockStream>& socket, const char* data,
                            const Corsa::AddSessionOption* option)
{
    if (!socket || socket->GetHandle() < 0 || socket->GetType() != Tessel::CSock::SOCK_TYPE_TCP) {
        FLUMEN_LOG(logError, "[%p], addNewConnect failed! \n", static_cast<void*>(this));
        return -1;
    }
    if (m_sessionManager == nullptr) {
        FLUMEN_LOG(logError, "[%p], m_session_manager invalid! \n", static_cast<void*>(this));
        return -1;
    }
    return m_sessionManager->addNewConnect(socket, data, option);
}

int CRtspSvr::handle_input(int)
{
    // Held in a shared pointer at once, so that every path below closes it.
    Memory::TSharedPtr<Tessel::CSockStream> stream(new (std::nothrow) Tessel::CSockStream());
    if (!stream) {
        return 0;
    }
    if (m_acceptor.Accept(*stream) == 0 && m_sessionManager != nullptr) {
        // The queue is checked after the hand-over, so the connection that fills it is still
        // passed on before accepting stops.
        m_sessionManager->addNewConnect(stream);
        if (m_sessionManager->waitingFull()) {
            pauseAccepting();
        }
    }
    return 0;
}

void CRtspSvr::pauseAccepting()
{
    Fundus::CGuard guard(m_mutex);
    // A second timer would overwrite the id of the first, which could then no longer be killed.
    if (m_resumeTimer != 0 || !m_acceptor.IsValid()) {
        return;
    }
    // Accepting more would only hold more descriptors unread (or refuse
    // them): the kernel's backlog keeps them until there is room.
    RemoveSock(&m_acceptor);
    m_resumeTimer = SetTimer(resumeCheckUs, true);
    FLUMEN_LOG(logWarn, "[%p], %zu connections held back, accepting paused\n", static_cast<void*>(this),
               m_sessionManager->waitingCount());
}

int CRtspSvr::handle_timeout(long timerId)
{
    // While the queue is still full the timer is left running, so the check repeats.
    if (m_sessionManager == nullptr || m_sessionManager->waitingFull()) {
        return 0;
    }
    Fundus::CGuard guard(m_mutex);
    // Another id belongs to a pause that a stop or a new start has already ended.
    if (timerId != m_resumeTimer) {
        return 0;
    }
    KillTimer(m_resumeTimer);
    m_resumeTimer = 0;
    if (m_acceptor.IsValid() && RegisterSock(&m_acceptor, MASK_READ | MASK_LISTEN, 0) == 0) {
        FLUMEN_LOG(logInfo, "[%p], room for held-back connections, accepting again\n", static_cast<void*>(this));
    }
    return 0;
}

bool CRtspSvr::acceptPaused()
{
    Fundus::CGuard guard(m_mutex);
    return m_resumeTimer != 0;
}

} // namespace Ostrel::Flumen
