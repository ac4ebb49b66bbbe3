/*
 * Takes HLS connections, gathers each one's first HTTP request until its head is complete and
 * turns it into a session. A socket goes from onAccept into the pending table, through
 * handle_input, and on to the other service's hand-over or to processRequest; addNewConnect joins
 * at processRequest with bytes read elsewhere. Pending sockets, intake records, server state and
 * the drop list share m_tableMutex, the sessions have m_sessionMutex, and where both are held the
 * table mutex is taken first. Sessions are cleaned up by message or by stop, then deleted by the
 * timer tick, which also closes a stopping server once none are left.
 */
#include "Http/Hls/Server/HlsSvrImpl.h"

#include "FlumenLog.h"
#include "Http/Hls/Segments/SegmentFactory.h"
#include "Http/Protocol/HttpMsgParser.h"
#include "Rtsp/RtspDefs.h"
#include "Rtsp/Server/OverCapReply.h"
#include "Tessel/SockAddr.h"
#include "Tessel/SockStream.h"
#include "Util/DisplacedRequest.h"
#include "Util/ListenSvr.h"
#include "Util/LogRedact.h"

#include <cerrno>
#include <cstring>
#include <string_view>

namespace Ostrel::Flumen {

namespace {

// In microseconds, so 3000000 is one tick every 3 seconds.
constexpr long tickUs = 3000000;
constexpr unsigned int msgCloseSession = 1;

// The method word may stand anywhere in the text; the blank line is what marks the head as
// complete. A head with none of the three words counts as incomplete, so its connection waits
// until the size cap or the deadline ends it.
bool completeGet(std::string_view text)
{
    return (text.find("GET") != std::string_view::npos || text.find("HEAD") != std::string_view::npos ||
            text.find("OPTIONS") != std::string_view::npos) &&
           text.find("\r\n\r\n") != std::string_view::npos;
}

} // namespace

// Judges only a whole head: "GET /live/a.m3u8 HTTP/1.1" gives needMore until the blank line is
// there, then hls. The name must look like a playlist or a segment and the path must contain
// /live/ or /vod/; "/live/a.html" fails the first test and gives notHls.
int isHlsRequestText(const char* bytes, int length)
{
    if (!bytes || length < 1) {
        FLUMEN_LOG(logError, "invalid parameter,buf:%p, len:=%d\n", static_cast<const void*>(bytes), length);
        return HlsRequestTest::notHls;
    }
    // Counts up to the first zero byte, so a buffer that starts with one asks for more data
    // however large length is. The searches below still cover the full length.
    size_t chars = strnlen(bytes, static_cast<size_t>(length));
    if (chars < 5) {
        FLUMEN_LOG(logInfo, "insufficient data in buffer,datalen=%d, less than min http_get\n", length);
        return HlsRequestTest::needMore;
    }
    std::string_view text(bytes, static_cast<size_t>(length));
    if (text.find("\r\n\r\n") == std::string_view::npos) return HlsRequestTest::needMore;
    bool playlist = text.find(".m3u8") != std::string_view::npos;
    bool segment = text.find("_seg_") != std::string_view::npos && text.find(".ts") != std::string_view::npos;
    if (!playlist && !segment) return HlsRequestTest::notHls;
    if (text.find("/live/") != std::string_view::npos || text.find("/vod/") != std::string_view::npos)
        return HlsRequestTest::hls;
    return HlsRequestTest::notHls;
}

HlsSvrImplBase::HlsSvrImplBase(int sockType, const char* name)
{
    FLUMEN_LOG(logInfo, "[%p], create %s, socktype:%d \n", static_cast<void*>(this), name, sockType);
}

// Sessions still listed are deleted whatever their status. In the usual course the tick has
// emptied the list before the object goes.
HlsSvrImplBase::~HlsSvrImplBase()
{
    FLUMEN_LOG(logInfo, "[%p], HlsSvrImplBase destroy \n", static_cast<void*>(this));
    stopListeners();
    for (auto& e : m_sessions) delete e.session;
}

// Clearing the pointers lets both stop and the destructor call this; the second call finds nothing
// to do.
void HlsSvrImplBase::stopListeners()
{
    Fundus::CGuard guard(m_listenerMutex);
    if (m_live) m_live->stop();
    if (m_vod) m_vod->stop();
    m_live = m_vod = nullptr;
}

// Creates both listeners, binds them, arms the tick, marks the server running and only then starts
// accepting. m_listenerMutex is held throughout, so boundPort and stopListeners wait until the
// start has finished or failed.
int HlsSvrImplBase::startSvr(int sockType, unsigned short port, const Json::Value& tlsOptions)
{
    const HlsSettings& s = CHlsConfig::instance()->view();
    {
        Fundus::CGuard guard(m_listenerMutex);
        if (m_live) m_live->stop();
        if (m_vod) m_vod->stop();
        m_live = CListenSvr::create();
        if (!m_live) {
            FLUMEN_LOG(logError, "[%p], create live listener failed\n", static_cast<void*>(this));
            return -1;
        }
        m_vod = CListenSvr::create();
        if (!m_vod) {
            FLUMEN_LOG(logError, "[%p], create vod listener failed\n", static_cast<void*>(this));
            m_live->stop();
            m_live = nullptr;
            return -1;
        }
        if (s.portservice & HlsPortService::ownPorts) {
            if (m_live->init(sockType, port, "::", "0.0.0.0", tlsOptions) < 0) {
                m_live->stop();
                m_vod->stop();
                m_live = m_vod = nullptr;
                FLUMEN_LOG(logError, "[%p], init live listen svr failed\n", static_cast<void*>(this));
                return -1;
            }
            Tessel::CSockAddrStorage addr;
            // The vod port follows the port really bound, not the one asked for: live on 8080 puts
            // vod on 8081.
            if (m_live->getLocalAddr(addr) == 0) m_port = addr.GetPort();
            if (m_vod->init(sockType, static_cast<unsigned short>(m_port + 1), "::", "0.0.0.0", tlsOptions) < 0) {
                m_live->stop();
                m_vod->stop();
                m_live = m_vod = nullptr;
                FLUMEN_LOG(logError, "[%p], init vod listen svr failed\n", static_cast<void*>(this));
                return -1;
            }
        }
        FLUMEN_LOG(logInfo, "[%p], HlsSvrmpl::start, socktype: %d, port:%u, portservice:%#x\n",
                   static_cast<void*>(this), sockType, static_cast<unsigned>(port), s.portservice);
        // Armed once and kept over a repeated start. A zero m_timer also tells stop that no tick
        // will come to close the server.
        if (m_timer == 0) m_timer = SetTimer(tickUs, true);
        {
            // Must come before the listeners start, because onAccept turns away any connection
            // that arrives while the state is not running.
            Fundus::CGuard table(m_tableMutex);
            m_state = HlsServerState::running;
        }
        if (!(s.portservice & HlsPortService::ownPorts)) {
            // Nothing to listen on: only handed-over connections are served.
            m_live->stop();
            m_vod->stop();
            m_live = m_vod = nullptr;
            return 0;
        }
        // Both listeners use the same callback, so live and vod connections share one pending
        // table and one set of limits.
        AcceptProc proc(&HlsSvrImplBase::onAccept, this);
        if (m_live->start(proc, nullptr, 0) < 0) {
            FLUMEN_LOG(logError, "[%p], start live listen svr failed\n", static_cast<void*>(this));
            m_live->stop();
            m_vod->stop();
            m_live = m_vod = nullptr;
            return -1;
        }
        if (m_vod->start(proc, nullptr, 0) < 0) {
            FLUMEN_LOG(logError, "[%p], start vod listen svr failed\n", static_cast<void*>(this));
            m_live->stop();
            m_vod->stop();
            m_live = m_vod = nullptr;
            return -1;
        }
    }
    return 0;
}

unsigned short HlsSvrImplBase::boundPort()
{
    Fundus::CGuard guard(m_listenerMutex);
    return m_port;
}

// Admits the socket under the total and per-address limits and waits for its first request. A
// return of -1 means it was not admitted; unless the pointer was null, it is then parked on the
// drop list.
int HlsSvrImplBase::onAccept(Memory::TSharedPtr<Tessel::CSock>& sock, const char*, int)
{
    if (!sock) return -1;
    const int fd = sock->GetHandle();
    FLUMEN_LOG(logInfo, "[%p], new fd:%d\n", static_cast<void*>(this), fd);
    const HlsSettings& s = CHlsConfig::instance()->view();
    CPendingIntake::Limits limits;
    limits.total = static_cast<long>(s.maxPendingConns);
    limits.perAddress = s.maxPendingPerAddress;
    limits.deadlineMs = static_cast<uint64_t>(s.firstRequestSeconds) * 1000;
    const std::string address = peerAddressOf(*sock);
    Fundus::CGuard guard(m_tableMutex);
    auto old = m_pending.find(fd);
    // The descriptor number is the key, so an entry left under the same number must go first, or
    // the intake record and the table would mix two connections.
    if (old != m_pending.end()) dropPendingLocked(fd);
    // The intake is asked only while the server runs, so a closing server records no new
    // connection.
    const CPendingIntake::Admission admission = m_state == HlsServerState::running
                                                    ? m_intake.admit(fd, address, pendingIntakeNowMs(), limits)
                                                    : CPendingIntake::Admission();
    if (!admission.admitted) {
        FLUMEN_LOG_LIMITED(logWarn, "[%p], too many waiting connections (%u, %u from this address), fd:%d dropped\n",
                           static_cast<void*>(this), static_cast<unsigned>(m_pending.size()),
                           static_cast<unsigned>(m_intake.countOf(address)), fd);
        m_dropList.push_back(sock);
        return -1;
    }
    // A descriptor here names an older connection that loses its place; the new one is already
    // admitted. A negative value means nobody had to leave.
    if (admission.evicted >= 0) {
        FLUMEN_LOG_LIMITED(logWarn, "[%p], first request too slow, fd:%d dropped to make room\n",
                           static_cast<void*>(this), admission.evicted);
        displacePendingLocked(admission.evicted);
    }
    m_pending[fd] = Pending{sock, std::string()};
    // The time-out is in microseconds: firstRequestSeconds of 10 gives a deadlineMs of 10000 and
    // 10000000 here.
    RegisterSock(sock, MASK_READ, static_cast<long>(limits.deadlineMs) * 1000);
    return 0;
}

// The caller holds m_tableMutex. Intake record and table entry go together, and any reference or
// iterator to the entry is dead afterwards, so callers must not use theirs again.
void HlsSvrImplBase::dropPendingLocked(int fd)
{
    m_intake.erase(fd);
    auto it = m_pending.find(fd);
    if (it == m_pending.end()) return;
    // Unregistered before it is parked, so that a socket waiting on the drop list is no longer
    // watched by this handler.
    RemoveSock(it->second.sock);
    m_dropList.push_back(it->second.sock);
    m_pending.erase(it);
}

// The caller holds m_tableMutex. The reply goes out only if the request proves complete and the
// socket is a stream; in every case the entry ends in dropPendingLocked.
void HlsSvrImplBase::displacePendingLocked(int fd)
{
    auto it = m_pending.find(fd);
    if (it != m_pending.end() && readDisplacedRequest(*it->second.sock, it->second.text, maxRequestText)) {
        if (auto* stream = dynamic_cast<Tessel::CSockStream*>(it->second.sock.get())) {
            sendOverCapReply(*stream, httpOverCapReply());
        }
    }
    dropPendingLocked(fd);
}

// Keeps the deadline for the request as a whole: with 10000 ms allowed and 7000 gone, the next
// wait is 3000 ms, so a client sending a few bytes at a time gains no extra time. The caller holds
// m_tableMutex and must not touch the entry after a false return.
bool HlsSvrImplBase::rearmPendingLocked(int fd)
{
    const uint64_t left = m_intake.remainingMs(fd, pendingIntakeNowMs());
    auto it = m_pending.find(fd);
    if (left == 0 || it == m_pending.end()) {
        FLUMEN_LOG_LIMITED(logWarn, "[%p], first request not complete by its deadline, fd:%d dropped\n",
                           static_cast<void*>(this), fd);
        dropPendingLocked(fd);
        return false;
    }
    // Every event restarts the reactor's time-out: set it to what is left.
    RegisterSock(it->second.sock, MASK_READ, static_cast<long>(left) * 1000);
    return true;
}

size_t HlsSvrImplBase::pendingCount()
{
    Fundus::CGuard guard(m_tableMutex);
    return m_pending.size();
}

// Adds one read to the pending text and acts once the head is complete. The table mutex stays held
// through the probe, the hand-over and the start of the session, so all of these run with the
// table locked. A return of 0 does not mean the connection is still pending: it may have been
// passed on, or dropped at its deadline.
int HlsSvrImplBase::handle_input(int fd)
{
    CHlsConfig::releaseRetired();
    Fundus::CGuard guard(m_tableMutex);
    auto it = m_pending.find(fd);
    // An event for a descriptor that has already left the table is ignored.
    if (it == m_pending.end()) return 0;
    if (m_state != HlsServerState::running) {
        FLUMEN_LOG(logError, "[%p], service has stoped \n", static_cast<void*>(this));
        dropPendingLocked(fd);
        return -1;
    }
    Pending& p = it->second;
    char buffer[4096];
    // Starts as a failure, so a socket of another type, or one that is not a stream, is dropped by
    // the negative branch below.
    int got = -1;
    const int type = p.sock->GetType();
    if (type == Tessel::CSock::SOCK_TYPE_TCP) {
        auto* stream = dynamic_cast<Tessel::CSockStream*>(p.sock.get());
        if (stream) got = stream->Recv(buffer, sizeof buffer);
    } else if (type == Tessel::CSock::SOCK_TYPE_SSL || type == Tessel::CSock::SOCK_TYPE_SSL_ASYNC) {
        got = doSslRecv(p.sock.get(), buffer, static_cast<int>(sizeof buffer));
    }
    if (got == 0) {
        // Nothing readable yet (or a TLS handshake step): the deadline runs on.
        rearmPendingLocked(fd);
        return 0;
    }
    if (got < 0) {
        FLUMEN_LOG_LIMITED(logWarn, "[%p], recv failed, handle=%d\n", static_cast<void*>(this), fd);
        dropPendingLocked(fd);
        return -1;
    }
    p.text.append(buffer, static_cast<size_t>(got));
    // The size cap applies only while the head is incomplete. With 5000 bytes held and 4096 read,
    // the 9096 bytes go on if they contain a whole head and are dropped if they do not.
    if (!completeGet(p.text)) {
        if (p.text.size() >= maxRequestText) {
            FLUMEN_LOG_LIMITED(logWarn, "[%p], request head too long (%u bytes), fd:%d dropped\n",
                               static_cast<void*>(this), static_cast<unsigned>(p.text.size()), fd);
            dropPendingLocked(fd);
            return -1;
        }
        // Reached only after a read that brought bytes but left the head open; empty reads are not
        // noted.
        m_intake.notePartial(fd);
        rearmPendingLocked(fd);
        return 0;
    }
    m_intake.erase(fd);
    // Socket and text are moved out first because p refers into the entry erased below. From here
    // on the local pointer keeps the socket alive.
    Memory::TSharedPtr<Tessel::CSock> sock = p.sock;
    std::string text;
    text.swap(p.text);
    RemoveSock(sock);
    m_pending.erase(it);
    // The other service's probe answers as the HLS request test does.
    if (!m_probe.empty() && !m_handOver.empty() &&
        m_probe(text.c_str(), static_cast<int>(text.size())) == HlsRequestTest::hls) {
        m_handOver(sock, text.c_str(), static_cast<int>(text.size()));
        return 0;
    }
    // A failure is only logged: the descriptor has left the table, so there is no entry to drop
    // here.
    if (processRequest(sock, text) < 0) FLUMEN_LOG_LIMITED(logWarn, "[%p], process failed,fd =%d\n", static_cast<void*>(this), fd);
    return 0;
}

// Can be called while the server runs, since handle_input reads both callbacks under the same
// lock. An empty probe or hand-over turns sharing off.
int HlsSvrImplBase::setPortReuseCallback(const ProbeProc& probe, const HandOverProc& handOver)
{
    Fundus::CGuard guard(m_tableMutex);
    m_probe = probe;
    m_handOver = handOver;
    return 0;
}

int HlsSvrImplBase::handle_input_timeout(int fd)
{
    Fundus::CGuard guard(m_tableMutex);
    // The connection may have left the table before this event arrived; then there is nothing to
    // do.
    if (m_pending.count(fd) == 0) return 0;
    FLUMEN_LOG_LIMITED(logError, "[%p], handle_input_timeout error, socket(fd:%d) status:%d(%s)\n \n",
                       static_cast<void*>(this), fd, ETIMEDOUT, std::strerror(ETIMEDOUT));
    dropPendingLocked(fd);
    return 0;
}

int HlsSvrImplBase::handle_exception(int fd)
{
    Fundus::CGuard guard(m_tableMutex);
    if (m_pending.count(fd) == 0) return -1;
    // Copied before the log call, whose own library calls may change errno.
    int err = errno;
    FLUMEN_LOG_LIMITED(logWarn, "[%p], handle_exception error, socket(fd:%d) status:%d(%s)\n \n",
                       static_cast<void*>(this), fd, err, std::strerror(err));
    dropPendingLocked(fd);
    return -1;
}

// The caller holds m_tableMutex, which the drop list needs. Once a session exists, it is the
// session that deals with the socket.
int HlsSvrImplBase::processRequest(Memory::TSharedPtr<Tessel::CSock>& sock, const std::string& received)
{
    // A client may send several requests in one write: the session gets the
    // first head and answers what follows once that one is under way.
    const size_t headEnd = received.find("\r\n\r\n");
    // The 4 bytes of the blank line stay with the head: if it is found at 100, the first request
    // is bytes 0 to 103 and the rest starts at 104.
    const size_t cut = headEnd == std::string::npos ? received.size() : headEnd + 4;
    const std::string text = received.substr(0, cut);
    const std::string following = received.substr(cut);
    CHttpMsgParser parser;
    std::string uri, connection, agent;
    if (parser.parse(text) < 0 || parser.getField("Uri", uri) < 0) {
        FLUMEN_LOG_LIMITED(logWarn, "[%p], request unreadable, dropped\n", static_cast<void*>(this));
        m_dropList.push_back(sock);
        return -1;
    }
    parser.getField("Connection", connection);
    parser.getField("User-Agent", agent);
    // Without a Connection header the string stays empty and the session is created as keep-alive.
    auto* session = new (std::nothrow) CHlsSession(this, !(connection == "Close" || connection == "close"));
    if (!session) {
        m_dropList.push_back(sock);
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], s:%p, u:%s\n", static_cast<void*>(this), static_cast<void*>(session),
               redactForLog(agent).c_str());
    {
        // Listed before process runs, so that overAddressCap can find the session and its address.
        // The lock is released first because overAddressCap takes the same mutex.
        Fundus::CGuard guard(m_sessionMutex);
        m_sessions.push_back({session, 0, peerAddressOf(*sock)});
    }
    // A session whose process fails stays listed; the tick removes it once its status is cleaned.
    return session->process(sock, uri, text.c_str(), following);
}

// Takes a connection whose first bytes were read elsewhere, so the request must already be
// complete. Only bad arguments give -1; a stopped server, an incomplete request or a failed
// session start still gives 0, so the result does not tell whether the client was served.
int HlsSvrImplBase::addNewConnect(Memory::TSharedPtr<Tessel::CSock>& sock, const char* bytes, int length)
{
    if (!sock || !bytes || length < 1) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", static_cast<void*>(this));
        return -1;
    }
    Fundus::CGuard guard(m_tableMutex);
    if (m_state != HlsServerState::running) {
        FLUMEN_LOG(logError, "[%p], status:%d invalid \n", static_cast<void*>(this), m_state);
        return 0;
    }
    std::string text(bytes, static_cast<size_t>(length));
    // The size must be below the cap: 8191 bytes pass, 8192 do not.
    if (text.size() < maxRequestText && completeGet(text)) {
        if (processRequest(sock, text) < 0) FLUMEN_LOG_LIMITED(logWarn, "[%p], process failed  \n", static_cast<void*>(this));
    } else {
        FLUMEN_LOG_LIMITED(logError, "[%p], request invalid \n", static_cast<void*>(this));
    }
    return 0;
}

// Each tick releases the parked sockets, deletes finished sessions and, when the server is closing
// and none are left, closes it.
int HlsSvrImplBase::handle_timeout(long timerId)
{
    if (timerId != m_timer) return 0;
    std::list<Memory::TSharedPtr<Tessel::CSock>> drop;
    {
        Fundus::CGuard guard(m_tableMutex);
        // Swapped out under the lock and cleared after it, so that the last references are not let
        // go while the table is locked.
        drop.swap(m_dropList);
    }
    drop.clear();
    std::list<CHlsSession*> deleted;
    bool empty = false;
    {
        Fundus::CGuard guard(m_sessionMutex);
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            // The count advances only while the session is cleaned, so it goes on the second tick
            // that finds it so: the first makes ticks 1 and keeps it, the next makes it 2 and
            // removes it. That leaves at least one full tick between cleanup and deletion.
            if (it->session->status() == HlsSessionStatus::cleaned && ++it->ticks > 1) {
                FLUMEN_LOG(logInfo, "[%p], close session:%p, n:%u\n", static_cast<void*>(this),
                           static_cast<void*>(it->session), static_cast<unsigned>(m_sessions.size()));
                deleted.push_back(it->session);
                it = m_sessions.erase(it);
                continue;
            }
            it->session->keepAlive();
            ++it;
        }
        empty = m_sessions.empty();
    }
    // Deleted outside m_sessionMutex, so session destructors do not run with the list locked.
    for (CHlsSession* s : deleted) delete s;
    int state;
    {
        Fundus::CGuard guard(m_tableMutex);
        state = m_state;
    }
    if (state == HlsServerState::closing && empty) {
        FLUMEN_LOG(logInfo, "[%p], HlsServerImplBase::close \n", static_cast<void*>(this));
        KillTimer(m_timer);
        m_timer = 0;
        // handle_close deletes the object, so nothing after this call may touch a member.
        Close();
    }
    return 0;
}

int HlsSvrImplBase::handle_close(Tessel::CNetHandler*)
{
    // The object must have been created with new, and no code may use it after this.
    delete this;
    return 0;
}

// The session is not passed on: handle_message finds its targets by their deading status, so one
// message can serve several sessions.
void HlsSvrImplBase::closeSession(CHlsSession*) { Notify(GetID(), msgCloseSession, 0); }

// Counts the other alive sessions from the same peer address. A session that is not listed, or
// whose address is empty, is not held to the cap.
bool HlsSvrImplBase::overAddressCap(CHlsSession* session)
{
    const long cap = CHlsConfig::instance()->view().maxSessionsPerAddress;
    Fundus::CGuard guard(m_sessionMutex);
    // Points into the list entry, which is why one lock covers both loops.
    const std::string* address = nullptr;
    for (const Entry& e : m_sessions)
        if (e.session == session) address = &e.address;
    if (!address || address->empty()) return false;
    long others = 0;
    for (const Entry& e : m_sessions)
        if (e.session != session && e.address == *address && e.session->status() == HlsSessionStatus::alive) ++others;
    // The session itself is not counted: with a cap of 4, three others give false and four give
    // true.
    return others >= cap;
}

int HlsSvrImplBase::handle_message(long, unsigned int msg, long)
{
    if (msg != msgCloseSession) return 0;
    // Searches from the start each time, because cleanup runs without the lock and the list may
    // change meanwhile. The loop ends only because cleanup takes the session out of deading;
    // otherwise the same one would be found again.
    for (;;) {
        CHlsSession* target = nullptr;
        {
            Fundus::CGuard guard(m_sessionMutex);
            for (auto& e : m_sessions)
                if (e.session->status() == HlsSessionStatus::deading) {
                    target = e.session;
                    break;
                }
        }
        if (!target) return 0;
        FLUMEN_LOG(logInfo, "[%p], signal close session:%p \n", static_cast<void*>(this), static_cast<void*>(target));
        target->cleanup();
    }
}

// Bytes of any other source type are not counted.
int HlsSvrImplBase::addFlowStat(int sourceType, uint64_t bytes)
{
    Fundus::CGuard guard(m_flowMutex);
    if (sourceType == HlsSourceType::live)
        m_liveFlow += bytes;
    else if (sourceType == HlsSourceType::playback)
        m_vodFlow += bytes;
    return 0;
}

// The type decides what record is cast to, so the caller must pass the matching structure. An
// unknown type returns 0 and leaves the record as it was.
int HlsSvrImplBase::GetStatisticInfo(int type, void* record)
{
    if (!record) {
        FLUMEN_LOG(logError, "[%p], args invalid, type: %d, value:%p \n", static_cast<void*>(this), type, record);
        return -1;
    }
    if (type == hlsStatFlow) {
        auto* info = static_cast<HlsStatisticInfo*>(record);
        HlsFlowStatConfig flow = CHlsConfig::instance()->view().flowStat;
        {
            Fundus::CGuard guard(m_flowMutex);
            // Whole KiB only: 5000 bytes give 4, and the other 904 are lost when the counters are
            // zeroed. Each query thus reports the flow since the one before, and zeroes a counter
            // even if its switch is off.
            info->liveKiB = flow.live ? m_liveFlow >> 10 : 0;
            info->vodKiB = flow.vod ? m_vodFlow >> 10 : 0;
            m_liveFlow = m_vodFlow = 0;
        }
        Fundus::CGuard guard(m_sessionMutex);
        for (auto& e : m_sessions) {
            // Added to what the record already holds, unlike the flow values, so the caller must
            // set the session counts first.
            if (e.session->getSourceType() == 0)
                info->liveSessions += 1;
            else
                info->vodSessions += 1;
        }
    } else if (type == hlsStatUrlFlow) {
        auto* info = static_cast<HlsUrlFlowInfo*>(record);
        uint64_t sum = 0;
        Fundus::CGuard guard(m_sessionMutex);
        for (auto& e : m_sessions) {
            unsigned long long n = 0;
            // Only the matching sessions' counts are taken (and zeroed).
            e.session->takeSentBytes(info->url, n);
            sum += n;
        }
        info->flow = sum;
    }
    return 0;
}

// The list stays locked while each session prints, so none can be removed halfway.
void HlsSvrImplBase::dump(bool toConsole)
{
    Fundus::CGuard guard(m_sessionMutex);
    char line[64];
    std::snprintf(line, sizeof line, "session count:%u \n", static_cast<unsigned>(m_sessions.size()));
    if (toConsole)
        std::fputs(line, stdout);
    else
        FLUMEN_LOG(logConsole, "%s", line);
    for (auto& e : m_sessions) e.session->dump(toConsole);
}

size_t HlsSvrImplBase::sessionCount()
{
    Fundus::CGuard guard(m_sessionMutex);
    return m_sessions.size();
}

// Listeners go first so that no new connections come in, then the pending ones, then the sessions.
// It does not wait for the sessions to end; the tick finishes the work.
int HlsSvrImplBase::stop()
{
    FLUMEN_LOG(logInfo, "[%p], HlsServerImplBase::stop \n", static_cast<void*>(this));
    stopListeners();
    {
        Fundus::CGuard guard(m_tableMutex);
        // Sessions are created only under this mutex and while running, so once this is set the
        // list can no longer grow and the cleanup below reaches every session.
        m_state = HlsServerState::closing;
        for (auto& [fd, p] : m_pending) {
            // Done in place because dropPendingLocked would erase from the map this loop is
            // walking.
            RemoveSock(p.sock);
            m_dropList.push_back(p.sock);
            m_intake.erase(fd);
        }
        m_pending.clear();
    }
    {
        // The tick deletes them once cleaned (it takes this lock too).
        Fundus::CGuard guard(m_sessionMutex);
        for (auto& e : m_sessions) e.session->cleanup();
    }
    CSegmentFactory::instance()->stopSegments();
    // With no timer there will be no tick to close the server, so it is closed here.
    if (m_timer == 0) Close();
    FLUMEN_LOG(logInfo, "[%p], HlsServerImplBase::stop success \n", static_cast<void*>(this));
    return 0;
}

} // namespace Ostrel::Flumen
