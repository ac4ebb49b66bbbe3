// The pairing table of RTSP tunnels: waiting GET connections, the POST that
// makes a tunnel's session, and the delayed release of ended sessions.
#include "Rtsp/Server/RtspOverHttpSessionManager.h"

#include "Flumen/IFlumen.h"
#include "FlumenLog.h"
#include "Util/LogRedact.h"
#include "Rtsp/HttpTunnelParser.h"
#include "Rtsp/RtspParser.h"
#include "Rtsp/Server/OverCapReply.h"
#include "Rtsp/Server/RtspOverHttpSession.h"
#include "Rtsp/Server/RtspSvrSharedConfig.h"
#include "Rtsp/Server/SessionManager.h"
#include "Tessel/SockStream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace Ostrel::Flumen {

namespace {

// An entry is released once m_tick has moved on by 3. A session queued at tick 5 stays while
// timeouts find m_tick at 5, 6 and 7 and is closed by the one that finds 8.
constexpr uint64_t releaseTicks = 3;
constexpr int drainChunk = 8192;
constexpr long answerTimeoutUs = 5000000;

// Gives the address without the port, as a tunnel's two connections come from different ports. An
// address that cannot be read gives an empty string, which handle_http_request treats as no match.
std::string peerOf(const Tessel::CSockStream& socket)
{
    Tessel::CSockAddrStorage remote;
    char text[128] = {};
    if (socket.GetRemoteAddr(remote) < 0 || !remote.IsValid() || remote.GetIpStr(text, sizeof(text)) == nullptr) {
        return std::string();
    }
    return text;
}

} // namespace

// A period of zero or less selects the default tickUs. flowSink is borrowed, not owned, and Close
// lets go of it.
CRtspOverHttpSessionManager::CRtspOverHttpSessionManager(long ownerId, IRtspSessionManager* flowSink,
                                                         long tickPeriodUs)
    : m_ownerId(ownerId), m_flowSink(flowSink), m_tickPeriodUs(tickPeriodUs > 0 ? tickPeriodUs : tickUs)
{
}

CRtspOverHttpSessionManager::~CRtspOverHttpSessionManager()
{
    Fundus::CGuard guard(m_releaseMutex);
    if (m_timerId > 0) {
        KillTimer(m_timerId);
    }
}

int CRtspOverHttpSessionManager::handle_close(Tessel::CNetHandler*)
{
    // Sessions still running end now (they come back through collect); then
    // every ended one is closed: each deletes itself on its own handler.
    std::vector<CRtspOverHttpSession*> running;
    {
        // Sessions are gathered first and ended after the lock is released, because each one comes
        // back through collect, which erases its entry from the map being walked here.
        Fundus::CGuard guard(m_tableMutex);
        for (auto& entry : m_tunnels) {
            if (entry.second.session != nullptr) {
                running.push_back(entry.second.session);
            }
            RemoveSock(entry.second.getSock.get());
        }
    }
    for (CRtspOverHttpSession* session : running) {
        session->on_session_exit(SessionExit::serviceStop);
    }
    // This has to follow the exits above, as they add to the list. Swapping it out lets the
    // sessions be closed without holding m_releaseMutex.
    std::list<ReleaseItem> released;
    {
        Fundus::CGuard guard(m_releaseMutex);
        released.swap(m_releaseList);
    }
    for (ReleaseItem& item : released) {
        // m_closing is shared, so sessions that finish after the manager is deleted still have a
        // counter to count down.
        item.session->closeCounted(m_closing);
    }
    delete this;
    return -1;
}

// Parses the bytes already read from a new connection and hands them to handle_http_request. The
// complete HTTP head has to be in these bytes: an incomplete one is refused, not waited for.
int CRtspOverHttpSessionManager::addNewConnect(const Memory::TSharedPtr<Tessel::CSockStream>& socket,
                                               const char* data, int length, const Corsa::AddSessionOption* option)
{
    {
        Fundus::CGuard guard(m_releaseMutex);
        // m_stopping is read under m_releaseMutex, the lock under which stop and handle_timeout
        // change it. While a stop is under way no new tunnel starts.
        if (m_stopping != 0) {
            FLUMEN_LOG(logError, "[%p], m_status.status:%d error \n", static_cast<void*>(this),
                       static_cast<int>(m_stopping));
            return -1;
        }
    }
    if (!socket || data == nullptr || length <= 0) {
        FLUMEN_LOG(logError, "[%p], handle http request failed, invalid parameter.\n", static_cast<void*>(this));
        return -1;
    }
    auto parser = std::make_unique<CHttpParser>();
    // A request of exactly bufferSize bytes is refused too, so at least one byte of the parser's
    // buffer stays free.
    if (static_cast<uint32_t>(length) >= CHttpParser::bufferSize) {
        FLUMEN_LOG(logError, "[%p], insufficient buffer, data len=%d, buf len=%d\n", static_cast<void*>(this), length,
                   static_cast<int>(CHttpParser::bufferSize));
        return -1;
    }
    // Parsing covers the bytes before the first NUL. If the data begins with one, copied is 0 and
    // the request counts as an incomplete head.
    const size_t copied = strnlen(data, static_cast<size_t>(length));
    uint32_t room = 0;
    char* space = parser->getRecvBuffer(&room);
    if (space != nullptr && copied > 0) {
        std::memcpy(space, data, copied);
        parser->addRecvLength(static_cast<uint32_t>(copied));
    }
    const int parsed = copied == 0 ? CHttpParser::headIncomplete : parser->parseRequest();
    // Bad framing is answered with a 400, written once without waiting; other parse failures get
    // no HTTP answer from here.
    if (parsed == CHttpParser::badFraming) {
        sendOverCapReply(*socket, "HTTP/1.0 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
    }
    if (parsed != CHttpParser::headRead) {
        FLUMEN_LOG(logWarn, "[%p], http parse failed, req:%s\n", static_cast<void*>(this),
                   redactForLog(std::string_view(data, copied)).c_str());
        return -1;
    }
    const Corsa::AddSessionOption given = option != nullptr ? *option : Corsa::AddSessionOption();
    if (handle_http_request(socket, *parser, data, given) < 0) {
        FLUMEN_LOG_LIMITED(logError, "[%p], handle_http_request failed, req:%s\n", static_cast<void*>(this),
                           redactForLog(std::string_view(data, copied)).c_str());
        return -1;
    }
    return 0;
}

// The cookie decides: an unknown one must come with a GET and opens a waiting entry, a known one
// must come with a POST from the same address. The table stays locked from lookup to insertion, so
// two connections with one cookie cannot both be taken for the first.
int CRtspOverHttpSessionManager::handle_http_request(const Memory::TSharedPtr<Tessel::CSockStream>& socket,
                                                     CHttpParser& parser, const char* data,
                                                     const Corsa::AddSessionOption& option)
{
    if (!socket) {
        FLUMEN_LOG(logError, "[%p], handle http request failed, invalid parameter.\n", static_cast<void*>(this));
        return -1;
    }
    const std::string& cookie = parser.m_sessionCookie;
    Fundus::CGuard guard(m_tableMutex);
    auto found = m_tunnels.find(cookie);
    if (found != m_tunnels.end()) {
        // A second GET is refused and the tunnel that already has the cookie is left untouched.
        if (parser.m_method != "POST") {
            FLUMEN_LOG(logError, "[%p], multicast GET with same cookie not supported, cookie:%s\n",
                       static_cast<void*>(this), redactHeaderValueForLog("x-sessioncookie", cookie).c_str());
            return -1;
        }
        const std::string peer = peerOf(*socket);
        // Knowing the cookie is not enough to join a tunnel; the address must match as well. The
        // test for empty matters when neither address could be read, as two empty strings would
        // compare equal.
        if (peer.empty() || peer != found->second.peer) {
            FLUMEN_LOG_LIMITED(logError, "[%p], POST from %s for the GET of %s refused, cookie:%s\n",
                               static_cast<void*>(this), peer.c_str(), found->second.peer.c_str(),
                               redactHeaderValueForLog("x-sessioncookie", cookie).c_str());
            return -1;
        }
        // The tunnel is already paired, so this POST replaces the session's current one. If that
        // fails, the entry and its session stay.
        if (found->second.session != nullptr) {
            uint32_t bodyLength = 0;
            const char* body = parser.getData(&bodyLength);
            Memory::TSharedPtr<Tessel::CSockStream> post = socket;
            if (found->second.session->setPostStream(post, body, static_cast<int>(bodyLength)) < 0) {
                FLUMEN_LOG(logError, "[%p], SetPostStream failed\n", static_cast<void*>(this));
                return -1;
            }
            return 0;
        }
        return pairPost(found->second, socket, parser);
    }
    // A POST has to follow its GET; one that arrives first is not kept for later.
    if (parser.m_method != "GET") {
        FLUMEN_LOG_LIMITED(logError, "[%p], POST Request,no cookie match, cookie:%s\n", static_cast<void*>(this),
                           redactHeaderValueForLog("x-sessioncookie", cookie).c_str());
        return -1;
    }
    // Answered before the entry is made, so a failed send leaves nothing to undo.
    if (answerGet(socket) < 0) {
        return -1;
    }
    TunnelInfo tunnel;
    tunnel.getSock = socket;
    tunnel.getRequest = data;
    tunnel.peer = peerOf(*socket);
    tunnel.option = option;
    m_tunnels[cookie] = std::move(tunnel);
    const Memory::TSharedPtr<Tessel::CSock> sock = socket;
    // The entry comes before the registration because handle_input and handle_input_timeout find a
    // GET by looking its descriptor up in the table. getWaitUs limits how long it may wait for its
    // POST.
    if (RegisterSock(sock, MASK_READ, getWaitUs) < 0) {
        FLUMEN_LOG(logError, "[%p], register GET connection failed\n", static_cast<void*>(this));
        m_tunnels.erase(cookie);
        return -1;
    }
    return 0;
}

int CRtspOverHttpSessionManager::answerGet(const Memory::TSharedPtr<Tessel::CSockStream>& socket)
{
    const int type = static_cast<int>(socket->GetType());
    std::string answer;
    CHttpParser::makeTunnelReply(answer, nullptr);
    // Other socket types are refused before anything is sent.
    if (type != Tessel::CSock::SOCK_TYPE_TCP && type != Tessel::CSock::SOCK_TYPE_SSL &&
        type != Tessel::CSock::SOCK_TYPE_SSL_ASYNC) {
        FLUMEN_LOG(logError, "[%p], new_sock->Send failed ret<0, errno=%d\n", static_cast<void*>(this), 0);
        return -1;
    }
    if (socket->Send_n(answer.data(), answer.size(), answerTimeoutUs) < static_cast<int>(answer.size())) {
        FLUMEN_LOG(logError, "[%p], new_sock->Send failed ret<0, errno=%d\n", static_cast<void*>(this),
                   Tessel::CSock::GetLastError());
        return -1;
    }
    return 0;
}

// The caller holds m_tableMutex. tunnel refers to an entry of m_tunnels and is invalid once the
// cookie is erased, so what init needs is copied out first.
int CRtspOverHttpSessionManager::pairPost(TunnelInfo& tunnel, const Memory::TSharedPtr<Tessel::CSockStream>& socket,
                                          CHttpParser& parser)
{
    const std::string cookie = parser.m_sessionCookie;
    // From here on the session's channel reads the GET connection. If it stayed registered here as
    // well, handle_input could throw away bytes meant for the session.
    RemoveSock(tunnel.getSock.get());
    auto* session = new (std::nothrow) CRtspOverHttpSession(this);
    if (session == nullptr) {
        FLUMEN_LOG(logError, "[%p], new CRtspOverHttpSession failed\n", static_cast<void*>(this));
        m_tunnels.erase(cookie);
        return -1;
    }
    uint32_t bodyLength = 0;
    const char* body = parser.getData(&bodyLength);
    Memory::TSharedPtr<Tessel::CSockStream> getSock = tunnel.getSock;
    Memory::TSharedPtr<Tessel::CSockStream> post = socket;
    const std::string getRequest = tunnel.getRequest;
    const Corsa::AddSessionOption option = tunnel.option;
    const int result = session->init(getSock, getRequest, post, body, static_cast<int>(bodyLength), &option);
    // A session that has ended already (a failed init, or a request of the
    // body that ended it) is on the release list: the cookie goes.
    if (result < 0 || session->hasExited()) {
        // collect cannot have removed this entry, because it searches by session pointer and the
        // entry does not hold one yet. The session itself is not deleted here, since the release
        // list has it.
        m_tunnels.erase(cookie);
        if (result < 0) {
            FLUMEN_LOG(logError, "[%p], init failed for mesg(len:%d): %s \n", static_cast<void*>(this),
                       static_cast<int>(bodyLength), "(not logged)");
            return -1;
        }
        return 0;
    }
    // Until this point the entry looks like a waiting GET, so stop and StopSession do not see a
    // session that is still in init.
    m_tunnels[cookie].session = session;
    return 0;
}

// Looks at entries without a session, so a tunnel paired in the meantime is left alone and the
// result is false. why is used as a format string and must contain exactly one %p, for the
// manager's address.
bool CRtspOverHttpSessionManager::dropWaitingGet(int fd, const char* why)
{
    Memory::TSharedPtr<Tessel::CSockStream> dropped;
    {
        Fundus::CGuard guard(m_tableMutex);
        for (auto it = m_tunnels.begin(); it != m_tunnels.end(); ++it) {
            if (it->second.session == nullptr && it->second.getSock && it->second.getSock->GetHandle() == fd) {
                FLUMEN_LOG(logWarn, why, static_cast<void*>(this));
                // This copy keeps the socket alive past the erase, so that it can be taken off the
                // reactor after the lock is released.
                dropped = it->second.getSock;
                m_tunnels.erase(it);
                break;
            }
        }
    }
    if (!dropped) {
        return false;
    }
    RemoveSock(dropped.get());
    return true;
}

int CRtspOverHttpSessionManager::handle_input(int fd)
{
    Memory::TSharedPtr<Tessel::CSockStream> sock;
    {
        Fundus::CGuard guard(m_tableMutex);
        for (auto& entry : m_tunnels) {
            if (entry.second.session == nullptr && entry.second.getSock && entry.second.getSock->GetHandle() == fd) {
                sock = entry.second.getSock;
                break;
            }
        }
    }
    // The GET was paired or dropped between the event and this lookup, so there is nothing left to
    // read here.
    if (!sock) {
        return 0;
    }
    // Whatever a client sends on a GET before its POST has no meaning.
    char scratch[drainChunk];
    // Reads until nothing is waiting; otherwise the unread bytes would keep the connection
    // readable. A negative result means that the client has gone and its cookie is given up.
    for (;;) {
        const int n = sock->Recv(scratch, sizeof(scratch));
        if (n == 0) {
            return 0;
        }
        if (n < 0) {
            break;
        }
    }
    dropWaitingGet(fd, "[%p], http GET connection disconnected\n");
    return -1;
}

// Runs when a GET has waited getWaitUs without input. If it has been paired by then, nothing is
// dropped and 0 is returned.
int CRtspOverHttpSessionManager::handle_input_timeout(int fd)
{
    return dropWaitingGet(fd, "[%p], http GET Request Timeout\n") ? -1 : 0;
}

// The caller holds m_releaseMutex. If SetTimer fails, m_timerId stays as it was, so the next call
// tries again.
void CRtspOverHttpSessionManager::startTimerLocked()
{
    if (m_timerId > 0) {
        return;
    }
    const long id = SetTimer(m_tickPeriodUs, true);
    if (id <= 0) {
        FLUMEN_LOG(logError, "[%p], release timer failed\n", static_cast<void*>(this));
        return;
    }
    m_timerId = id;
    m_tick = 0;
}

// Ended sessions come here to be released later, not deleted on the spot, since the caller may
// still be running inside the session. The two locks are taken one after the other; holding
// m_releaseMutex while waiting for m_tableMutex could deadlock with pairPost, whose init can get
// here with the table locked.
int CRtspOverHttpSessionManager::collect(CSvrSessionBase* base, const Memory::TSharedPtr<Tessel::CSockStream>&)
{
    auto* session = dynamic_cast<CRtspOverHttpSession*>(base);
    if (session == nullptr) {
        FLUMEN_LOG(logError, "[%p], collect session[%p] to queue\n", static_cast<void*>(this),
                   static_cast<void*>(base));
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], collect, session=%p \n", static_cast<void*>(this), static_cast<void*>(session));
    // Queued for release before it leaves the table, so that a stop looking
    // at both never finds the session in neither while it still lives.
    {
        Fundus::CGuard guard(m_releaseMutex);
        bool queued = false;
        for (const ReleaseItem& item : m_releaseList) {
            queued = queued || item.session == session; // closed twice would be deleted twice
        }
        if (!queued) {
            // The timer starts before the entry is stamped, because starting it resets m_tick.
            startTimerLocked();
            m_releaseList.push_back({session, m_tick});
        }
    }
    Fundus::CGuard guard(m_tableMutex);
    // Finding no entry is normal: a session that ends during init has not been entered yet.
    for (auto it = m_tunnels.begin(); it != m_tunnels.end(); ++it) {
        if (it->second.session == session) {
            m_tunnels.erase(it);
            break;
        }
    }
    return 0;
}

int CRtspOverHttpSessionManager::recordExitedFlow(CSvrSessionBase* session)
{
    // Loaded once, so the pointer tested is the pointer used even if Close clears the member in
    // between.
    IRtspSessionManager* sink = m_flowSink.load();
    return sink != nullptr ? sink->recordExitedFlow(session) : 0;
}

int CRtspOverHttpSessionManager::Close()
{
    // Cleared before the handler closes, so that sessions ended by handle_close no longer report
    // to a sink whose owner may be going away.
    m_flowSink.store(nullptr);
    return Tessel::CNetHandler::Close();
}

int CRtspOverHttpSessionManager::handle_timeout(long timerId)
{
    std::vector<CRtspOverHttpSession*> expired;
    bool releaseEmpty = false;
    bool stopping = false;
    {
        Fundus::CGuard guard(m_releaseMutex);
        if (timerId != m_timerId) {
            return 0;
        }
        // Entries are appended with a tick that does not go down while the timer runs, so the
        // oldest is in front and the loop can stop at the first one that is too young.
        while (!m_releaseList.empty() && m_tick - m_releaseList.front().tick >= releaseTicks) {
            expired.push_back(m_releaseList.front().session);
            m_releaseList.pop_front();
        }
        ++m_tick;
        releaseEmpty = m_releaseList.empty();
        stopping = m_stopping != 0;
    }
    // Closing the session's handler deletes it on its own thread, after any
    // callback of it that is still running; until then it counts as held.
    for (CRtspOverHttpSession* session : expired) {
        session->closeCounted(m_closing);
    }
    // The stop is complete when no session is queued, no tunnel is in the table (waiting GETs
    // count too) and no closed session is still being deleted. The tick that closes the last
    // session may therefore return here and leave the message to a later one.
    if (!releaseEmpty || !stopping || tunnelCount() != 0 || m_closing->load() != 0) {
        return 0;
    }
    {
        Fundus::CGuard guard(m_releaseMutex);
        // Reset before the message goes out, so one stop gives one message and new connections are
        // accepted again.
        m_stopping = 0;
    }
    FLUMEN_LOG(logInfo, "[%p], every tunnel is closed\n", static_cast<void*>(this));
    Notify(m_ownerId, allClosedMessage, 0);
    return 0;
}

// True means that allClosedMessage will follow from handle_timeout; false means that there is
// nothing to wait for, or that force was not set and nothing was done.
bool CRtspOverHttpSessionManager::stop(bool force)
{
    if (!force) {
        return false;
    }
    std::vector<CRtspOverHttpSession*> sessions;
    bool nothingHeld = false;
    {
        Fundus::CGuard guard(m_tableMutex);
        for (auto& entry : m_tunnels) {
            if (entry.second.session != nullptr) {
                sessions.push_back(entry.second.session);
            }
        }
        nothingHeld = m_tunnels.empty();
    }
    {
        // Looked at after the table, to match collect, which queues a session before erasing it:
        // one that has just left the table is found here. In the opposite order it could be missed
        // in both.
        Fundus::CGuard guard(m_releaseMutex);
        nothingHeld = nothingHeld && m_releaseList.empty() && m_closing->load() == 0;
        m_stopping = nothingHeld ? 0 : 1;
    }
    if (nothingHeld) {
        return false;
    }
    for (CRtspOverHttpSession* session : sessions) {
        session->on_session_exit(SessionExit::serviceStop);
    }
    Fundus::CGuard guard(m_releaseMutex);
    // Needed even when no session was running: a waiting GET alone holds up the stop, and it is
    // the timer that notices when the GET is gone.
    startTimerLocked();
    return true;
}

// What selector points to depends on kind: a 32-bit session id for stopById, a NUL-terminated user
// name for stopByUser. Any other kind gives false.
bool CRtspOverHttpSessionManager::StopSession(int kind, const void* selector)
{
    if (selector == nullptr) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", static_cast<void*>(this));
        return false;
    }
    FLUMEN_LOG(logInfo, "[%p], CRtspOverHttpSessionManager::StopSession \n", static_cast<void*>(this));
    if (kind == IFlumen::stopById) {
        uint32_t id = 0;
        // Copied byte by byte, so selector need not be aligned for a uint32_t.
        std::memcpy(&id, selector, sizeof(id));
        CRtspOverHttpSession* match = nullptr;
        {
            Fundus::CGuard guard(m_tableMutex);
            for (auto& entry : m_tunnels) {
                if (entry.second.session != nullptr && CSessionManager::sessionIdOf(entry.second.session) == id) {
                    match = entry.second.session;
                    break;
                }
            }
        }
        if (match == nullptr) {
            return false;
        }
        FLUMEN_LOG(logInfo, "[%p], close session, sessionid:%#lx \n", static_cast<void*>(this),
                   static_cast<unsigned long>(id));
        // Called after the table lock is released, like the other exits requested by this class.
        match->on_session_exit(SessionExit::sessionStopped);
        return true;
    }
    if (kind != IFlumen::stopByUser) {
        return false;
    }
    const std::string wanted = static_cast<const char*>(selector);
    bool result = false;
    // Sessions already told to end. Without this list, one that stayed in the table after its exit
    // would match again in each round and the loop would not finish.
    std::vector<CRtspOverHttpSession*> told;
    // Each round finds one session under the lock and ends it outside, then searches from the
    // start because the exit may have changed the table. With two sessions of the wanted user, the
    // third round finds none and returns true.
    for (;;) {
        CRtspOverHttpSession* match = nullptr;
        {
            Fundus::CGuard guard(m_tableMutex);
            for (auto& entry : m_tunnels) {
                CRtspOverHttpSession* session = entry.second.session;
                if (session == nullptr || std::find(told.begin(), told.end(), session) != told.end()) {
                    continue;
                }
                std::string user;
                session->getUser(user);
                if (user == wanted) {
                    match = session;
                    break;
                }
            }
        }
        if (match == nullptr) {
            return result;
        }
        told.push_back(match);
        FLUMEN_LOG(logInfo, "[%p], close session, user:%s \n", static_cast<void*>(this), redactForLog(wanted).c_str());
        match->on_session_exit(SessionExit::sessionStopped);
        result = true;
    }
}

void CRtspOverHttpSessionManager::updateEncodeConfig(const RtspSvrSessionConfig& fresh,
                                                     const RtspSvrSessionConfig& current)
{
    // Sessions are told just when the encode part differs; other changed settings do not reach
    // them from here.
    if (sameEncodeConfig(fresh.encode, current.encode)) {
        return;
    }
    Fundus::CGuard guard(m_tableMutex);
    for (auto& entry : m_tunnels) {
        if (entry.second.session != nullptr) {
            entry.second.session->updateEncodeConfig();
        }
    }
}

// Counts waiting GETs as well as paired tunnels; handle_timeout relies on that to hold back its
// message.
size_t CRtspOverHttpSessionManager::tunnelCount()
{
    Fundus::CGuard guard(m_tableMutex);
    return m_tunnels.size();
}

size_t CRtspOverHttpSessionManager::waitingCount()
{
    Fundus::CGuard guard(m_tableMutex);
    size_t waiting = 0;
    for (const auto& entry : m_tunnels) {
        waiting += entry.second.session == nullptr ? 1 : 0;
    }
    return waiting;
}

// Counts ended sessions still waiting out their ticks. Those already closed but not yet deleted
// are in m_closing instead.
size_t CRtspOverHttpSessionManager::releaseCount()
{
    Fundus::CGuard guard(m_releaseMutex);
    return m_releaseList.size();
}

} // namespace Ostrel::Flumen
