/*
 * Takes HTTP connections from accept to the destruction of their sessions. An accepted socket
 * waits in m_pendingConns until its first bytes arrive; process then makes a session, which stays
 * in m_sessionList until collect moves it to m_collectList, from where the timer destroys it some
 * ticks later. Sockets handed over with a request already read go straight to process. m_intake
 * bounds the connections not yet admitted, and m_requestDue holds the deadlines of their sessions.
 * Each stage has its own mutex, and this class calls a session's init and on_session_exit with
 * none of them held.
 */
#include "Http/HttpOx/Server/HpvSvrManager.h"

#include "Component/Component.h"
#include "FlumenLog.h"
#include "Http/HttpOx/Server/HpvConsoleOutput.h"
#include "Http/HttpOx/Server/HpvOverLimitReply.h"
#include "Http/HttpOx/Server/HpvSessionFactory.h"
#include "Http/HttpOx/Server/HpvWire.h"
#include "Http/HttpOx/Server/IHttpOxWebSocketComponent.h"
#include "Tessel/Sock.h"
#include "Tessel/SockStream.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>
#include <vector>

namespace Ostrel::Flumen {

namespace {

bool containsNoCase(std::string_view text, std::string_view needle)
{
    auto equal = [](char a, char b) {
        // tolower is undefined for negative values, which a plain char can hold for bytes above
        // 127; hence the casts.
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    return std::search(text.begin(), text.end(), needle.begin(), needle.end(), equal) != text.end();
}

// The bytes as text: at most len, up to the first zero byte.
std::string_view requestText(const char* buf, int len)
{
    if (buf == nullptr || len <= 0) {
        return {};
    }
    // strnlen keeps the scan inside len bytes when the buffer holds no zero byte.
    return std::string_view(buf, strnlen(buf, static_cast<size_t>(len)));
}

} // namespace

CHttpOxSvrManager::CHttpOxSvrManager(long)
{
    // This one repeating timer drives both the destruction of collected sessions and the request
    // deadlines. Its id is kept because handle_timeout ignores other ids.
    m_timerId = SetTimer(timerPeriodUs, true);
    FLUMEN_LOG(logInfo, "[%p], create CHttpPrivateSvrManager\n", static_cast<void*>(this));
}

CHttpOxSvrManager::~CHttpOxSvrManager()
{
    if (m_timerId > 0) {
        KillTimer(m_timerId);
    }
    {
        Fundus::CGuard guard(m_delayMutex);
        for (auto& entry : m_delayRelease) {
            // Sockets are unregistered before the tables drop them, so the reactor does not go on
            // calling a handler that is being destroyed.
            RemoveSock(entry.second);
        }
        m_delayRelease.clear();
    }
    {
        Fundus::CGuard guard(m_pendingMutex);
        for (auto& entry : m_pendingConns) {
            RemoveSock(entry.second.sock);
            m_intake.erase(entry.first);
        }
        m_pendingConns.clear();
        m_waitingByFd.clear();
        m_waitingFd.clear();
    }
    FLUMEN_LOG(logInfo, "[%p], destory CHttpPrivateSvrManager \n", static_cast<void*>(this));
}

// Accept path: nothing has been read yet, so the socket is only parked and registered. Returns -1
// when the socket is null, the manager is stopping or no waiting place is given; the socket is
// then not registered.
int CHttpOxSvrManager::addNewConnect(Memory::TSharedPtr<Tessel::CSock>& sock, HttpOxSvrConfig& config)
{
    if (!sock) {
        FLUMEN_LOG(logError, "[%p], the newSock is NULL \n", static_cast<void*>(this));
        return -1;
    }
    {
        Fundus::CGuard guard(m_statusMutex);
        if (m_status != statusRunning) {
            FLUMEN_LOG(logError, "[%p], m_status.status:%d error \n", static_cast<void*>(this),
                       static_cast<int>(m_status));
            return -1;
        }
    }
    // No limit is checked here: a connection over one is answered with the
    // protocol's refusal once its request is read (handle_input).
    const int fd = sock->GetHandle();
    FLUMEN_LOG(logInfo, "[%p], new fd:%d \n", static_cast<void*>(this), fd);
    const std::string address = peerAddressOf(*sock);
    std::vector<IHttpOxManagedSession*> evicted;
    {
        Fundus::CGuard guard(m_pendingMutex);
        // The deadline counts from accept and is not restarted: the
        // connection leaves m_pendingConns with its first bytes, its session
        // keeps the waiting place and the deadline.
        if (!admitWaitingLocked(fd, address, config, evicted)) {
            return -1;
        }
        PendingConn& conn = m_pendingConns[fd];
        conn.sock = sock;
        conn.config = config;
        // The reactor's time-out is in microseconds, while the intake's deadline is in
        // milliseconds: 10 seconds is 10000000 here and 10000 in admitWaitingLocked.
        RegisterSock(sock, MASK_READ, static_cast<long>(config.firstRequestSeconds) * 1000000L);
    }
    // Done after the pending lock is released, since it takes the session lock and the two are not
    // nested.
    hastenEnd(evicted);
    return 0;
}

// Gives fd a place in m_intake, which may cost another connection its own. Needs m_pendingMutex.
// Sessions that lose their place are added to evicted, and the caller passes them to hastenEnd
// once it has let go of the lock.
bool CHttpOxSvrManager::admitWaitingLocked(int fd, const std::string& address, const HttpOxSvrConfig& config,
                                           std::vector<IHttpOxManagedSession*>& evicted)
{
    CPendingIntake::Limits limits;
    limits.perAddress = static_cast<long>(config.maxPendingPerAddress);
    limits.deadlineMs = static_cast<uint64_t>(config.firstRequestSeconds) * 1000;
    // A descriptor number comes back once its old connection is closed: a
    // session of that one keeps its own deadline.
    std::vector<IHttpOxManagedSession*> stale;
    // The sessions gathered in stale are dropped on purpose, not passed to hastenEnd: they lose
    // the waiting place, not their remaining time.
    releaseWaitingLocked(fd, stale);
    const CPendingIntake::Admission admission = m_intake.admit(fd, address, pendingIntakeNowMs(), limits);
    if (!admission.admitted) {
        FLUMEN_LOG_LIMITED(logWarn, "[%p], no waiting place for fd:%d \n", static_cast<void*>(this), fd);
        return false;
    }
    if (admission.evicted >= 0) {
        FLUMEN_LOG_LIMITED(logWarn, "[%p], %u waiting from one address, oldest fd:%d closed for fd:%d\n",
                           static_cast<void*>(this), static_cast<unsigned>(m_intake.countOf(address)),
                           admission.evicted, fd);
        // The evicted connection is in one of two states: still pending, in which case its socket
        // is dropped here, or already a session, which can only be marked for its end.
        releaseWaitingLocked(admission.evicted, evicted);
    }
    return true;
}

// Removes fd from the intake and from whichever table still knows it; an unknown fd is harmless.
// Needs m_pendingMutex. References into m_pendingConns for this fd are invalid afterwards.
void CHttpOxSvrManager::releaseWaitingLocked(int fd, std::vector<IHttpOxManagedSession*>& evicted)
{
    m_intake.erase(fd);
    auto pending = m_pendingConns.find(fd);
    if (pending != m_pendingConns.end()) {
        RemoveSock(pending->second.sock);
        m_pendingConns.erase(pending);
    }
    auto waiting = m_waitingByFd.find(fd);
    if (waiting != m_waitingByFd.end()) {
        evicted.push_back(waiting->second);
        // m_waitingByFd and m_waitingFd mirror each other, so both entries go together. The second
        // erase goes through the iterator and must come last, because the line before still reads
        // from it.
        m_waitingFd.erase(waiting->second);
        m_waitingByFd.erase(waiting);
    }
}

// Frees the waiting place when a session is admitted or collected. Calling it again, or for a
// session without a place, does nothing, so callers need not check first. It takes m_pendingMutex
// itself and must not be called with that lock held.
void CHttpOxSvrManager::leaveWaiting(IHttpOxManagedSession* session)
{
    Fundus::CGuard guard(m_pendingMutex);
    auto found = m_waitingFd.find(session);
    if (found == m_waitingFd.end()) {
        return;
    }
    m_intake.erase(found->second);
    m_waitingByFd.erase(found->second);
    m_waitingFd.erase(found);
}

void CHttpOxSvrManager::hastenEnd(const std::vector<IHttpOxManagedSession*>& evicted)
{
    if (evicted.empty()) {
        return;
    }
    Fundus::CGuard guard(m_sessionMutex);
    for (IHttpOxManagedSession* session : evicted) {
        // Only a session still watched is still there to be ended.
        m_requestDue.hasten(session, 0);
    }
}

// Hand-over path: the caller has already read the request and passes it in buf. A null config
// means the current server settings. The socket does not go through m_pendingConns; it gets its
// waiting place and its session in the same call.
bool CHttpOxSvrManager::addNewConnect(Memory::TSharedPtr<Tessel::CSock>& sock, HttpOxSvrConfig* config,
                                      const char* buf, int len, AddOxSessionOption* option)
{
    if (!sock) {
        FLUMEN_LOG(logError, "[%p], the newSock is NULL \n", static_cast<void*>(this));
        return false;
    }
    {
        Fundus::CGuard guard(m_statusMutex);
        if (m_status != statusRunning) {
            FLUMEN_LOG(logError, "[%p], m_status.status:%d error \n", static_cast<void*>(this),
                       static_cast<int>(m_status));
            return false;
        }
    }
    // No limit is checked here: the session takes its place, or answers
    // with the protocol's refusal, once its request is admitted.
    const HttpOxSvrConfig current = config != nullptr ? *config : CHttpOxConfig::instance().copySvrConfig();
    const int fd = sock->GetHandle();
    FLUMEN_LOG(logInfo, "[%p], HTTP or HTTPS Add New Connect! sock fd:%d \n", static_cast<void*>(this), fd);
    // The request is whole; a login it may still need is due by the same
    // deadline, counted from the hand-over.
    const std::string address = peerAddressOf(*sock);
    std::vector<IHttpOxManagedSession*> evicted;
    bool placed = false;
    {
        Fundus::CGuard guard(m_pendingMutex);
        placed = admitWaitingLocked(fd, address, current, evicted);
    }
    hastenEnd(evicted);
    if (!placed) {
        return false;
    }
    // At least one second is allowed, so a setting of 0 gives now + 1000 ms and a setting of 10
    // gives now + 10000 ms.
    const uint64_t due = pendingIntakeNowMs() + std::max<uint64_t>(current.firstRequestSeconds, 1) * 1000;
    if (process(sock, current, buf, len, option, due, fd) != 0) {
        FLUMEN_LOG(logError, "[%p], process failed, fd: %d\n", static_cast<void*>(this), sock->GetHandle());
        // A hand-over that made no session is refused: the caller still owns
        // the connection and closes it.
        return false;
    }
    return true;
}

// Makes a session for the connection, files it in the tables and starts it. Both callers get here
// without a lock, and it takes the pending and the session lock one after the other. buf is null
// on the accept path. An intakeFd below 0 means that there is no waiting place to manage.
int CHttpOxSvrManager::process(Memory::TSharedPtr<Tessel::CSock>& sock, const HttpOxSvrConfig& config,
                               const char* buf, int len, AddOxSessionOption* option, uint64_t requestDueMs,
                               int intakeFd)
{
    // Without a session the connection's waiting place is given back.
    auto unmade = [this, intakeFd] {
        if (intakeFd >= 0) {
            Fundus::CGuard guard(m_pendingMutex);
            m_intake.erase(intakeFd);
        }
        return -1;
    };
    IHttpOxManagedSession* session = nullptr;
    // With no request text, as on the accept path, nothing matches and the plain session is made.
    // The search covers the whole text, body included, and ignores case.
    if (containsNoCase(requestText(buf, len), "Upgrade: websocket")) {
        FLUMEN_LOG(logInfo, "[%p], HttpPrivate OVER WebSocket Add New Connect!\n", static_cast<void*>(this));
        Component::TComPtr<IHttpOxWebSocketComponent> carrier =
            Component::createComponentObject<IHttpOxWebSocketComponent>(nullptr, Component::ClassID::local);
        if (!carrier) {
            FLUMEN_LOG(logError, "[%p], Component::createComponentObject<IPVWebSocketComponent> fail! \n",
                       static_cast<void*>(this));
            return unmade();
        }
        session = carrier->createSession(*this);
        // The caller's demand for protection stays: a WebSocket carrier does
        // not make a plain connection protected.
    } else {
        session = makeHttpOxSession(*this);
    }
    if (session == nullptr) {
        FLUMEN_LOG(logError, "[%p], create httpsession failed\n", static_cast<void*>(this));
        return unmade();
    }
    if (intakeFd >= 0) {
        Fundus::CGuard guard(m_pendingMutex);
        // Gone when a newer connection took the place meanwhile: the session
        // then keeps only its deadline.
        if (m_intake.contains(intakeFd)) {
            // Both directions are stored: eviction looks a session up by descriptor, while
            // leaveWaiting starts from the session.
            m_waitingByFd[intakeFd] = session;
            m_waitingFd[session] = intakeFd;
        }
    }
    {
        Fundus::CGuard guard(m_sessionMutex);
        // Filed before init, because a session can end inside init; collect must then find it in
        // the list and in m_requestDue to take it out again. Filing it afterwards would leave an
        // ended session listed.
        m_sessionList.push_back(session);
        if (requestDueMs != 0) {
            m_requestDue.watch(session, requestDueMs);
        }
    }
    // From here on the session may already have been collected, so nothing after this call reads
    // from it; the log prints just its address.
    if (session->init(sock, config, buf, len, option) < 0) {
        FLUMEN_LOG(logError, "[%p], the http session : %p init failed \n", static_cast<void*>(this),
                   static_cast<void*>(session));
        return -1;
    }
    return 0;
}

// Tells whether a new connection must be refused. A negative limit means no limit and 0 refuses
// everyone; with a limit of 2, two holders are already too many for a third. This is only an early
// look, as the binding check is made in takeSessionSlot.
bool CHttpOxSvrManager::overLimits(int maxSessions)
{
    // Only the places held count: ended sessions waiting for their tick,
    // refused ones above all, never keep a new connection out.
    if (maxSessions < 0) {
        return false;
    }
    Fundus::CGuard guard(m_sessionMutex);
    return m_slotHolders.size() >= static_cast<size_t>(maxSessions);
}

// Reads the request head piece by piece, over as many events as it takes, then answers with the
// refusal. Needs m_pendingMutex. conn is the entry inside m_pendingConns, so each release must be
// followed by a return without touching it again.
void CHttpOxSvrManager::refuseLocked(int fd, PendingConn& conn)
{
    // A connection still pending has no session, so there is nothing to collect for hastenEnd.
    std::vector<IHttpOxManagedSession*> none;
    auto* stream = dynamic_cast<Tessel::CSockStream*>(conn.sock.get());
    char buffer[2048];
    // A socket that is not a CSockStream cannot be read here and is treated like a failed read.
    const int got = stream != nullptr ? stream->Recv(buffer, sizeof buffer) : -1;
    if (got < 0) {
        releaseWaitingLocked(fd, none);
        return;
    }
    // Bytes taken from the socket can no longer reach a session, so the connection stays on this
    // path even if a place becomes free before the next event.
    conn.refusing = true;
    conn.head.append(buffer, static_cast<size_t>(got));
    if (!HttpOxOverLimit::headComplete(conn.head)) {
        const uint64_t left = m_intake.remainingMs(fd, pendingIntakeNowMs());
        // Two bounds end a head that never completes: its size and the deadline counted from
        // accept.
        if (conn.head.size() >= HttpOxOverLimit::maxHeadBytes || left == 0) {
            releaseWaitingLocked(fd, none);
            return;
        }
        if (got > 0) {
            m_intake.notePartial(fd);
        }
        // Every event restarts the reactor's time-out: what is left of the deadline.
        RegisterSock(conn.sock, MASK_READ, static_cast<long>(left) * 1000);
        return;
    }
    FLUMEN_LOG_LIMITED(logWarn, "[%p], no session place, fd:%d refused\n", static_cast<void*>(this), fd);
    HttpOxOverLimit::send(conn.sock.get(), conn.head);
    // The whole head was read: the close that follows is an orderly one.
    releaseWaitingLocked(fd, none);
}

// Lets go of a socket that collect kept open after its session ended. The reactor handlers call it
// first: true means that the event belonged to such a socket and is dealt with, whether it was
// data, an error or the time-out.
bool CHttpOxSvrManager::checkDelayRelease(int fd)
{
    Fundus::CGuard guard(m_delayMutex);
    auto found = m_delayRelease.find(fd);
    if (found == m_delayRelease.end()) {
        return false;
    }
    RemoveSock(found->second);
    m_delayRelease.erase(found);
    FLUMEN_LOG(logInfo, "[%p], delay release fd:%d \n", static_cast<void*>(this), fd);
    return true;
}

int CHttpOxSvrManager::handle_input(int fd)
{
    if (checkDelayRelease(fd)) {
        return 0;
    }
    // Read before the pending lock: it is never held while the session list's is taken.
    const bool over = overLimits(CHttpOxConfig::instance().copySvrConfig().max_connects.sessions);
    PendingConn conn;
    uint64_t due = 0;
    {
        Fundus::CGuard guard(m_pendingMutex);
        auto found = m_pendingConns.find(fd);
        if (found == m_pendingConns.end()) {
            FLUMEN_LOG(logError, "[%p], not find the handle \n", static_cast<void*>(this));
            return -1;
        }
        if (over || found->second.refusing) {
            refuseLocked(fd, found->second);
            return 0;
        }
        // A copy, because the entry is erased below; the shared pointer in it keeps the socket
        // alive until the session has it.
        conn = found->second;
        const uint64_t now = pendingIntakeNowMs();
        // Whatever trickles in after the first bytes, the whole request is
        // due by the same deadline (a moment at least, so that 0 never means
        // none).
        due = now + std::max<uint64_t>(m_intake.remainingMs(fd, now), 1);
        m_pendingConns.erase(found);
        // A request begun and not admitted is the first to make room.
        m_intake.notePartial(fd);
        // The manager must stop watching the socket before process passes it to the session, or
        // later input would still arrive here, where the descriptor is no longer known.
        RemoveSock(conn.sock);
    }
    // Without the pending lock: a session may end (and be collected) in init.
    if (process(conn.sock, conn.config, nullptr, 0, nullptr, due, fd) != 0) {
        FLUMEN_LOG(logError, "[%p], process failed, fd: %d\n", static_cast<void*>(this), fd);
    }
    return 0;
}

int CHttpOxSvrManager::handle_exception(int fd)
{
    if (checkDelayRelease(fd)) {
        return 0;
    }
    Fundus::CGuard guard(m_pendingMutex);
    auto found = m_pendingConns.find(fd);
    if (found != m_pendingConns.end()) {
        const int err = Tessel::CSock::GetLastError();
        FLUMEN_LOG(logWarn, "[%p], handle_exception error, socket(fd:%d) status:%d(%s)\n \n",
                   static_cast<void*>(this), fd, err, std::strerror(err));
        // The socket is unregistered before the erase, which drops the manager's reference to it.
        // No session exists yet, so the two session maps need no change.
        RemoveSock(found->second.sock);
        m_pendingConns.erase(found);
        m_intake.erase(fd);
    }
    return 0;
}

// The reactor's time-out ends a connection that sent nothing in time, or one whose refusal was
// still waiting for the rest of the head.
int CHttpOxSvrManager::handle_input_timeout(int fd)
{
    if (checkDelayRelease(fd)) {
        return 0;
    }
    Fundus::CGuard guard(m_pendingMutex);
    auto found = m_pendingConns.find(fd);
    if (found != m_pendingConns.end()) {
        const int err = Tessel::CSock::GetLastError();
        FLUMEN_LOG(logError, "[%p], handle_input_timeout error, socket(fd:%d) status:%d(%s)\n \n",
                   static_cast<void*>(this), fd, err, std::strerror(err));
        RemoveSock(found->second.sock);
        m_pendingConns.erase(found);
        m_intake.erase(fd);
    }
    return 0;
}

int CHttpOxSvrManager::handle_timeout(long id)
{
    if (id != m_timerId) {
        FLUMEN_LOG(logError, "[%p], the args invalid \n", static_cast<void*>(this));
        return 0;
    }
    {
        Fundus::CGuard guard(m_delayMutex);
        // A bound on the sockets held open: once the table is this full, all of them are released
        // together, not just the oldest.
        if (m_delayRelease.size() >= delayReleasePurgeAt) {
            for (auto& entry : m_delayRelease) {
                FLUMEN_LOG(logWarn, "[%p], delay release fd:%d \n", static_cast<void*>(this), entry.first);
                RemoveSock(entry.second);
            }
            m_delayRelease.clear();
        }
    }
    std::vector<IHttpOxManagedSession*> due;
    {
        Fundus::CGuard guard(m_collectMutex);
        // Entries are appended under this lock with the current tick, so the front is the oldest
        // and the loop can stop at the first one too young. If destroyAfterTicks were 3, a session
        // collected at tick 10 would go on the pass where m_tick is 13.
        while (!m_collectList.empty() && m_tick - m_collectList.front().tick >= destroyAfterTicks) {
            due.push_back(m_collectList.front().session);
            m_collectList.pop_front();
        }
        m_tick += 1;
    }
    // Out of the collect list under its lock, so nothing measures them any
    // more; destroyed without it: destroy waits for a source event still
    // running into the session, and that event may end other sessions,
    // which collects them.
    for (IHttpOxManagedSession* session : due) {
        session->destroy();
    }
    endLateSessions();
    return 0;
}

void CHttpOxSvrManager::endLateSessions()
{
    std::vector<IHttpOxManagedSession*> late;
    std::vector<IHttpOxManagedSession*> admitted;
    {
        Fundus::CGuard guard(m_sessionMutex);
        // The callback runs under the session lock, so it just notes the admitted sessions;
        // leaveWaiting takes the pending lock and has to wait until this block ends. Returning
        // true keeps a session from being treated as late.
        late = m_requestDue.takeLate(pendingIntakeNowMs(), [&admitted](IHttpOxManagedSession* s) {
            if (!s->admitted()) {
                return false;
            }
            admitted.push_back(s);
            return true;
        });
    }
    // A session admitted without taking a place itself leaves the waiting
    // table here.
    for (IHttpOxManagedSession* session : admitted) {
        leaveWaiting(session);
    }
    // Destroyed only on this handler's timer, ticks after collect: each is
    // still there, though it may have ended meanwhile (a second end is nothing).
    for (IHttpOxManagedSession* session : late) {
        FLUMEN_LOG_LIMITED(logWarn, "[%p], first request or login not complete by its deadline, session:%p closed\n",
                           static_cast<void*>(this), static_cast<void*>(session));
        // Called without the session lock, because ending a session can lead back into collect,
        // which takes it.
        session->on_session_exit(HttpOxWire::exitCode(HttpOxWire::ExitCause::keepAliveTimeout));
    }
}

int CHttpOxSvrManager::handle_close(Tessel::CNetHandler*)
{
    FLUMEN_LOG(logInfo, "[%p], destroy CHPVSvrManager\n", static_cast<void*>(this));
    // The object must have been created with new, and nothing may touch a member after this line.
    // The return value is a constant for that reason.
    delete this;
    return 0;
}

// Takes an ended session out of service at once but postpones its destruction, so that calls still
// running in it find the object alive. The list is not checked for duplicates, so a session must
// be collected once. A socket passed along is kept open for a while after the session.
int CHttpOxSvrManager::collect(IHttpOxManagedSession* session, Memory::TSharedPtr<Tessel::CSock> sock)
{
    if (session == nullptr) {
        FLUMEN_LOG(logError, "[%p], session is NULL \n", static_cast<void*>(this));
        return -1;
    }
    leaveWaiting(session);
    {
        Fundus::CGuard guard(m_sessionMutex);
        m_sessionList.remove(session);
        m_requestDue.forget(session);
        // The session's place is free from this point, not from its destruction ticks later.
        m_slotHolders.erase(session);
    }
    {
        Fundus::CGuard guard(m_collectMutex);
        // The tick is read under the same lock that advances it, which keeps the list in tick
        // order.
        m_collectList.push_back(Collected{session, m_tick});
    }
    if (sock) {
        Fundus::CGuard guard(m_delayMutex);
        const int fd = sock->GetHandle();
        // A closed socket or a descriptor already held is not added, since a second entry would
        // replace the first socket without unregistering it. The session itself is collected all
        // the same.
        if (fd < 0 || m_delayRelease.count(fd) != 0) {
            FLUMEN_LOG(logError, "[%p], fd:%d has exist already\n", static_cast<void*>(this), fd);
        } else {
            FLUMEN_LOG(logInfo, "[%p], collect fd:%d\n", static_cast<void*>(this), fd);
            m_delayRelease[fd] = sock;
            // The socket now waits for whichever comes first: input, an error or this time-out.
            // Each of them ends in checkDelayRelease.
            RegisterSock(sock, MASK_READ, delayReleaseWaitUs);
        }
    }
    FLUMEN_LOG(logInfo, "[%p], CHttpPrivateSvrManager::collect, session:%p \n", static_cast<void*>(this),
               static_cast<void*>(session));
    return 0;
}

int CHttpOxSvrManager::getSessionCount(int type)
{
    Fundus::CGuard guard(m_sessionMutex);
    // Counts every listed session, including those still without a place; slotCount gives the
    // places held.
    if (type == HttpOxCountType::running) return static_cast<int>(m_sessionList.size());
    if (type == HttpOxCountType::p2p) return m_p2pCount;
    return 0;
}

// Check and insertion share one lock, so two sessions cannot both take the last place. A session
// that already holds one gets true again without being counted twice, even when the limit has
// since been lowered. On refusal the session keeps its waiting place and its deadline.
bool CHttpOxSvrManager::takeSessionSlot(IHttpOxManagedSession* session, int limit)
{
    {
        Fundus::CGuard guard(m_sessionMutex);
        if (m_slotHolders.count(session) == 0) {
            if (limit >= 0 && m_slotHolders.size() >= static_cast<size_t>(limit)) {
                return false;
            }
            m_slotHolders.insert(session);
        }
    }
    leaveWaiting(session);
    return true;
}

bool CHttpOxSvrManager::upSessionCount(int type)
{
    // Only the p2p count is kept by hand; the running count is the size of the session list.
    if (type != HttpOxCountType::p2p) {
        FLUMEN_LOG(logError, "[%p], invalid session type:%d \n", static_cast<void*>(this), type);
        return false;
    }
    Fundus::CGuard guard(m_sessionMutex);
    ++m_p2pCount;
    return true;
}

bool CHttpOxSvrManager::downSessionCount(int type)
{
    if (type != HttpOxCountType::p2p) {
        FLUMEN_LOG(logError, "[%p], invalid session type:%d \n", static_cast<void*>(this), type);
        return false;
    }
    Fundus::CGuard guard(m_sessionMutex);
    --m_p2pCount;
    return true;
}

void CHttpOxSvrManager::notifyClose(IHttpOxManagedSession*, unsigned int cause)
{
    // Posts the cause to this handler instead of ending the session in the caller's context. The
    // session pointer is not sent: handle_message finds sessions by their state, so the state must
    // be closeRequested by the time the message is handled.
    Notify(GetID(), 0, static_cast<long>(cause));
}

int CHttpOxSvrManager::handle_message(long, unsigned int, long param)
{
    // The cause goes into the upper 16 bits of the exit code: cause 5 becomes 5 << 16, that is
    // 327680. All sessions found closing in this pass get the same code.
    const unsigned int exit = static_cast<unsigned int>(param) << 16;
    Fundus::CGuard guard(m_sessionMutex);
    bool again = true;
    while (again) {
        again = false;
        for (IHttpOxManagedSession* session : m_sessionList) {
            if (session->getState() != HttpOxSessionRunState::closeRequested) {
                continue;
            }
            FLUMEN_LOG(logInfo, "[%p], signal close session:%p \n", static_cast<void*>(this),
                       static_cast<void*>(session));
            // The lock is given up for the call, so the list may change and the iterator is
            // worthless afterwards; the scan therefore restarts from the front. It ends once no
            // listed session is in closeRequested, which relies on on_session_exit moving the
            // session out of that state or off the list. The lock must be retaken because the
            // guard releases it at the end.
            m_sessionMutex.leave();
            session->on_session_exit(exit);
            m_sessionMutex.enter();
            again = true;
            break;
        }
    }
    return 0;
}

// Ends every listed session except survivor, which may be null to spare none. The scan starts
// again after each one because the list can change while the lock is open, so sessions added
// meanwhile are ended too.
void CHttpOxSvrManager::endAllSessions(unsigned int exitCode, IHttpOxManagedSession* survivor)
{
    Fundus::CGuard guard(m_sessionMutex);
    std::vector<IHttpOxManagedSession*> ended;
    for (;;) {
        IHttpOxManagedSession* next = nullptr;
        for (IHttpOxManagedSession* session : m_sessionList) {
            if (session != survivor && std::find(ended.begin(), ended.end(), session) == ended.end()) {
                next = session;
                break;
            }
        }
        if (next == nullptr) {
            break;
        }
        // A session that does not leave the list at once is still ended
        // only once.
        ended.push_back(next);
        m_sessionMutex.leave();
        next->on_session_exit(exitCode);
        m_sessionMutex.enter();
    }
}

int CHttpOxSvrManager::preemptOtherSessions(IHttpOxManagedSession* survivor)
{
    FLUMEN_LOG(logInfo, "[%p], streamPreemption enable, signal close all active http session \n",
               static_cast<void*>(this));
    const int before = getSessionCount(HttpOxCountType::running);
    endAllSessions(HttpOxWire::exitCode(causePreempted), survivor);
    FLUMEN_LOG(logInfo, "[%p], streamPreemption enable, signal close all active http sessions end \n",
               static_cast<void*>(this));
    const int after = getSessionCount(HttpOxCountType::running);
    // Sessions can also start during the call, so this is the net drop, held at 0: from 5 to 1
    // gives 4, from 3 to 4 gives 0.
    return before > after ? before - after : 0;
}

bool CHttpOxSvrManager::stopSession(httpStopType type, void* value, int len)
{
    if (value == nullptr) {
        FLUMEN_LOG(logError, "[%p], args invalid, value:%p \n", static_cast<void*>(this), value);
        return false;
    }
    if (type != httpStopStream) {
        FLUMEN_LOG(logInfo, "[%p], type not support, type:%d \n", static_cast<void*>(this), static_cast<int>(type));
        return false;
    }
    // value is an untyped pointer, so its length is the one check made before it is read as a
    // record.
    if (len != static_cast<int>(sizeof(HttpOxStopRecord))) {
        FLUMEN_LOG(logError, "[%p], invalid len:%d, need %d bytes!\n", static_cast<void*>(this), len,
                   static_cast<int>(sizeof(HttpOxStopRecord)));
        return false;
    }
    const HttpOxStopRecord& record = *static_cast<const HttpOxStopRecord*>(value);
    const uint32_t bit = HttpOxStreamKindBit::ofStopKind(record.streamKind);
    Fundus::CGuard guard(m_sessionMutex);
    bool matched = false;
    bool result = false;
    for (IHttpOxManagedSession* session : m_sessionList) {
        if ((session->streamKind() & bit) == 0) {
            continue;
        }
        if (!record.sessionId.empty()) {
            if (session->sessionId() == record.sessionId) {
                // With an id the first match decides the result. An id that matches no session of
                // this kind ends in false below, since matched stays false.
                return session->NotityPeerStop(record.streamKind);
            }
            continue;
        }
        matched = true;
        // Without an id each session of the kind is told, and the result of the last one is
        // returned. The call is made while the list is being walked under the lock, so it must not
        // add or remove sessions.
        result = session->NotityPeerStop(record.streamKind);
    }
    return matched && result;
}

// Returns the kind of flow and, in delta, the bytes since the session was last measured. With
// collected set the kind is never negative, so getStatisticInfo can use it as an index unchecked;
// otherwise -1 means that the session has no countable stream.
int CHttpOxSvrManager::measure(IHttpOxManagedSession* session, uint64_t& delta, bool collected)
{
    delta = 0;
    int type = -1;
    uint64_t total = 0;
    if (!session->mediaStatistic(type, total)) {
        return collected ? flowLive : -1;
    }
    // The mark lives in the session and is shared by all callers, so a byte reported once is not
    // reported again: with a mark of 4096 and a total of 10240, delta is 6144 and the mark becomes
    // 10240.
    uint64_t& previous = session->statBytes();
    delta = total - previous;
    previous = total;
    if (type == HttpOxStatType::liveOrTalk) {
        return (session->streamKind() & HttpOxStreamKindBit::live) != 0 ? flowLive : flowTalk;
    }
    if (type == HttpOxStatType::playback) {
        return flowVod;
    }
    return collected ? flowLive : -1;
}

int CHttpOxSvrManager::getStatisticInfo(Json::Value& out, bool detail)
{
    static const char* const arrayNames[] = {"LiveFlow", "VodFlow", "TalkFlow"};
    if (detail) {
        Fundus::CGuard guard(m_exitedFlowMutex);
        // The first detailed query switches the recording of ended sessions on; flows of sessions
        // that ended earlier are not listed one by one.
        m_cacheExitedFlows = true;
    }
    const HttpOxMediaFlowCalcConfig switches = CHttpOxConfig::instance().copySvrConfig().mediaFlowCalc;
    const bool on[3] = {switches.live_enable != 0, switches.vod_enable != 0, switches.talk_enable != 0};
    int count[3] = {0, 0, 0};
    uint64_t bytes[3] = {0, 0, 0};
    {
        Fundus::CGuard guard(m_sessionMutex);
        for (IHttpOxManagedSession* session : m_sessionList) {
            uint64_t delta = 0;
            const int kind = measure(session, delta, false);
            if (kind < 0) {
                continue;
            }
            const std::string sourceId = session->sourceId();
            // Sessions are counted even when the flow of their kind is switched off; the switch
            // governs only the bytes.
            ++count[kind];
            if (on[kind]) {
                bytes[kind] += delta;
                if (detail) {
                    Json::Value entry;
                    entry["SourceId"] = sourceId;
                    // Each entry is rounded down on its own, while the totals are summed in bytes
                    // first: two flows of 1800 bytes show as 1 and 1, but their total as 3.
                    entry["OutFlow"] = static_cast<int32_t>(delta / 1024);
                    out["StreamInfo"][arrayNames[kind]].append(entry);
                }
            }
        }
    }
    // A plain query measures the ended sessions still awaiting destruction. A detailed one takes
    // the recorded flows instead, which hold the bytes already measured by recordExitedFlow.
    if (!detail) {
        Fundus::CGuard guard(m_collectMutex);
        for (const Collected& entry : m_collectList) {
            uint64_t delta = 0;
            const int kind = measure(entry.session, delta, true);
            ++count[kind];
            if (on[kind]) {
                bytes[kind] += delta;
            }
        }
    } else {
        Fundus::CGuard guard(m_exitedFlowMutex);
        size_t appended = 0;
        for (const ExitedFlow& flow : m_exitedFlows) {
            // Flows of a kind outside the three arrays, or of one switched off, are skipped, and
            // the clear below discards them too.
            if (flow.kind < 0 || flow.kind > flowTalk || !on[flow.kind]) {
                continue;
            }
            bytes[flow.kind] += flow.bytes;
            Json::Value entry;
            entry["SourceId"] = flow.sourceId;
            entry["OutFlow"] = static_cast<int32_t>(flow.bytes / 1024);
            out["ExitedStreamInfo"][arrayNames[flow.kind]].append(entry);
            ++appended;
        }
        m_exitedFlows.clear();
        // A full list may already have lost its oldest entries, so the figures can be too low.
        if (appended >= maxExitedFlows) {
            FLUMEN_LOG(logWarn, "[%p], cache flow info cnt greater than %d\n", static_cast<void*>(this),
                       static_cast<int>(maxExitedFlows));
        }
    }
    out["TalkSessionCount"] = count[flowTalk];
    out["LiveSessionCount"] = count[flowLive];
    out["VodSessionCount"] = count[flowVod];
    // The keys are set to 0 first so that they are present even for a kind that is switched off.
    out["TalkFlow"] = 0;
    out["LiveFlow"] = 0;
    out["VodFlow"] = 0;
    if (on[flowTalk]) out["TalkFlow"] = static_cast<int32_t>(bytes[flowTalk] / 1024);
    if (on[flowLive]) out["LiveFlow"] = static_cast<int32_t>(bytes[flowLive] / 1024);
    if (on[flowVod]) out["VodFlow"] = static_cast<int32_t>(bytes[flowVod] / 1024);
    return 0;
}

int CHttpOxSvrManager::recordExitedFlow(IHttpOxManagedSession* session)
{
    if (session == nullptr) {
        return 0;
    }
    {
        Fundus::CGuard guard(m_exitedFlowMutex);
        // Leaves before measure on purpose: measuring would move the session's mark, and the bytes
        // would be missing from the next plain query.
        if (!m_cacheExitedFlows) {
            return 0;
        }
    }
    uint64_t delta = 0;
    int kind = measure(session, delta, false);
    if (kind < 0) {
        kind = flowOther;
    }
    const std::string sourceId = session->sourceId();
    if (delta == 0) {
        return 0;
    }
    Fundus::CGuard guard(m_exitedFlowMutex);
    if (m_exitedFlows.size() >= maxExitedFlows) {
        // The list is bounded by dropping the oldest flow, as nothing empties it between detailed
        // queries.
        m_exitedFlows.pop_front();
    }
    m_exitedFlows.push_back(ExitedFlow{kind, delta, sourceId});
    return 0;
}

// Does nothing unless forced. It drops the pending connections, ends all sessions and then returns
// the manager to running, so the same object can take connections again.
void CHttpOxSvrManager::stop(bool force)
{
    if (!force) {
        return;
    }
    {
        Fundus::CGuard guard(m_pendingMutex);
        for (auto& entry : m_pendingConns) {
            RemoveSock(entry.second.sock);
            m_intake.erase(entry.first);
        }
        m_pendingConns.clear();
    }
    {
        Fundus::CGuard guard(m_statusMutex);
        if (m_status != statusRunning) {
            FLUMEN_LOG(logInfo, "[%p], sessions closing\n", static_cast<void*>(this));
            return;
        }
        // Makes both addNewConnect methods refuse while the sessions are being ended, and a second
        // stop return early.
        m_status = statusStopping;
    }
    FLUMEN_LOG(logInfo, "[%p], signal close all http session \n", static_cast<void*>(this));
    endAllSessions(HttpOxWire::exitCode(causeServerStop), nullptr);
    FLUMEN_LOG(logInfo, "[%p], signal close http sessions end \n", static_cast<void*>(this));
    Fundus::CGuard guard(m_statusMutex);
    m_status = statusRunning;
    FLUMEN_LOG(logInfo, "[%p], hpv session closed,wait: %d \n", static_cast<void*>(this), 0);
}

void CHttpOxSvrManager::dump(bool toStdout)
{
    CHttpOxConsoleOutput out(toStdout);
    // Held for the whole dump so that no session leaves the list while it prints itself.
    Fundus::CGuard guard(m_sessionMutex);
    out.print("------------active sessions info-----------------\n");
    out.print("total active sessions num   :%d\n", static_cast<int>(m_sessionList.size()));
    out.print("p2p sessions num            :%d\n", m_p2pCount);
    out.print("\n");
    for (IHttpOxManagedSession* session : m_sessionList) {
        session->dumpInfo(toStdout);
    }
    out.print("-----------------------------------------------\n");
}

size_t CHttpOxSvrManager::pendingCount()
{
    Fundus::CGuard guard(m_pendingMutex);
    return m_pendingConns.size();
}

size_t CHttpOxSvrManager::waitingCount()
{
    Fundus::CGuard guard(m_pendingMutex);
    return m_intake.size();
}

size_t CHttpOxSvrManager::slotCount()
{
    Fundus::CGuard guard(m_sessionMutex);
    return m_slotHolders.size();
}

size_t CHttpOxSvrManager::collectCount()
{
    Fundus::CGuard guard(m_collectMutex);
    return m_collectList.size();
}

size_t CHttpOxSvrManager::delayReleaseCount()
{
    Fundus::CGuard guard(m_delayMutex);
    return m_delayRelease.size();
}

uint64_t CHttpOxSvrManager::tick()
{
    Fundus::CGuard guard(m_collectMutex);
    return m_tick;
}

} // namespace Ostrel::Flumen
