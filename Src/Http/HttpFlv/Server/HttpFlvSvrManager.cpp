#include "Http/HttpFlv/Server/HttpFlvSvrManager.h"

#include "FlumenLog.h"
#include "Http/Protocol/HttpHelper.h"
#include "Http/Protocol/HttpMsgParser.h"
#include "Http/Protocol/HttpStatus.h"
#include "Rtsp/RtspDefs.h"
#include "Tessel/Sock.h"
#include "Tessel/SockStream.h"
#include "Util/DisplacedRequest.h"
#include "Util/LogRedact.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace Ostrel::Flumen {

namespace {
constexpr unsigned int msgCloseRequest = 0;
} // namespace

CHttpFlvSvrManager::CHttpFlvSvrManager()
{
    m_timer = SetTimer(tickUs, true);
    FLUMEN_LOG(logInfo, "[%p], create CHttpFlvSvrManager\n", static_cast<void*>(this));
}

CHttpFlvSvrManager::~CHttpFlvSvrManager()
{
    FLUMEN_LOG(logInfo, "[%p], destory CHttpFlvSvrManager \n", static_cast<void*>(this));
    // Whatever is still listed was stopped (destroyServer stops and waits
    // first); an ended session still collected is deleted here.
    for (auto& c : m_collected)
        delete c.session;
}

int CHttpFlvSvrManager::Close()
{
    if (m_timer) {
        KillTimer(m_timer);
        m_timer = 0;
    }
    {
        Fundus::CGuard guard(m_tableMutex);
        for (auto& [fd, info] : m_pending) {
            RemoveSock(info.sock);
            m_intake.erase(fd);
        }
        m_pending.clear();
    }
    return Tessel::CNetHandler::Close();
}

int CHttpFlvSvrManager::handle_close(Tessel::CNetHandler*)
{
    delete this;
    return 0;
}

size_t CHttpFlvSvrManager::sessionCount()
{
    Fundus::CGuard guard(m_sessionMutex);
    return m_sessions.size();
}

size_t CHttpFlvSvrManager::pendingCount()
{
    Fundus::CGuard guard(m_tableMutex);
    return m_pending.size();
}

bool CHttpFlvSvrManager::sessionRoomLocked(const HttpFlvSvrConfig& settings)
{
    Fundus::CGuard guard(m_sessionMutex);
    return m_sessions.size() < settings.limits.maxSessions;
}

void CHttpFlvSvrManager::refuseOverCap(Memory::TSharedPtr<Tessel::CSock>& sock, const HttpFlvSvrConfig& settings,
                                       const char* buf, int len)
{
    CHttpMsgParser parser;
    std::string origin;
    if (buf && len > 0 && parser.parse(std::string(buf, static_cast<size_t>(len))) == 0) origin = parser.head().origin;
    CCorsPolicy cors;
    httpFlvCorsOf(settings.cors, cors);
    const std::string lines = cors.replyHeaders(origin);
    CHttpHelper helper;
    Corsa::CMediaFrame reply;
    if (helper.getReply(httpStatusServiceUnavailable, false, 0, nullptr, lines.c_str(), nullptr, reply) != 0) return;
    // A few bytes into an empty send buffer. The connection closes with its
    // last reference: the caller's, once the refusal is returned.
    sock->Send(reply.getBuffer(), reply.size());
}

int CHttpFlvSvrManager::addNewConnect(Memory::TSharedPtr<Tessel::CSock>& sock, const HttpFlvSvrConfig& settings)
{
    if (!sock) {
        FLUMEN_LOG(logError, "[%p], the newSock is NULL \n", static_cast<void*>(this));
        return -1;
    }
    {
        Fundus::CGuard guard(m_statusMutex);
        if (m_status != statusIdle) {
            FLUMEN_LOG(logError, "[%p], m_status.status:%d error \n", static_cast<void*>(this), m_status);
            return -1;
        }
    }
    const int fd = sock->GetHandle();
    FLUMEN_LOG(logInfo, "[%p], new fd:%d \n", static_cast<void*>(this), fd);
    CPendingIntake::Limits limits;
    limits.total = static_cast<long>(settings.limits.maxPending);
    limits.perAddress = settings.maxPendingPerAddress;
    limits.deadlineMs = static_cast<uint64_t>(settings.firstRequestSeconds) * 1000;
    const std::string address = peerAddressOf(*sock);
    Fundus::CGuard guard(m_tableMutex);
    dropPendingLocked(fd); // a number reused once its old socket closed
    const CPendingIntake::Admission admission = m_intake.admit(fd, address, pendingIntakeNowMs(), limits);
    if (!admission.admitted) {
        FLUMEN_LOG_LIMITED(logError,
                           "[%p], too many connections without a request (%u, %u from this address), fd:%d closed\n",
                           static_cast<void*>(this), static_cast<unsigned>(m_pending.size()),
                           static_cast<unsigned>(m_intake.countOf(address)), fd);
        return -1;
    }
    if (admission.evicted >= 0) {
        FLUMEN_LOG_LIMITED(logWarn, "[%p], first request too slow, fd:%d dropped to make room\n",
                           static_cast<void*>(this), admission.evicted);
        displacePendingLocked(admission.evicted);
    }
    auto& entry = m_pending[fd];
    entry.sock = sock;
    entry.settings = settings;
    if (RegisterSock(sock, MASK_READ, static_cast<long>(limits.deadlineMs) * 1000) < 0) {
        FLUMEN_LOG(logError, "[%p], register fd:%d failed\n", static_cast<void*>(this), fd);
        m_pending.erase(fd);
        m_intake.erase(fd);
        return -1;
    }
    return 0;
}

void CHttpFlvSvrManager::dropPendingLocked(int fd)
{
    m_intake.erase(fd);
    auto it = m_pending.find(fd);
    if (it == m_pending.end())
        return;
    RemoveSock(it->second.sock);
    m_pending.erase(it);
}

void CHttpFlvSvrManager::displacePendingLocked(int fd)
{
    auto it = m_pending.find(fd);
    if (it != m_pending.end() && readDisplacedRequest(*it->second.sock, it->second.text, firstReadSize)) {
        const std::string& text = it->second.text;
        refuseOverCap(it->second.sock, it->second.settings, text.data(), static_cast<int>(text.size()));
    }
    dropPendingLocked(fd);
}

bool CHttpFlvSvrManager::rearmPendingLocked(int fd)
{
    const uint64_t left = m_intake.remainingMs(fd, pendingIntakeNowMs());
    auto it = m_pending.find(fd);
    if (left == 0 || it == m_pending.end()) {
        FLUMEN_LOG_LIMITED(logWarn, "[%p], first request not complete by its deadline, fd:%d closed\n",
                           static_cast<void*>(this), fd);
        dropPendingLocked(fd);
        return false;
    }
    // Every event restarts the reactor's time-out: set it to what is left.
    RegisterSock(it->second.sock, MASK_READ, static_cast<long>(left) * 1000);
    return true;
}

int CHttpFlvSvrManager::handle_input(int fd)
{
    Fundus::CGuard guard(m_tableMutex);
    auto it = m_pending.find(fd);
    if (it == m_pending.end()) {
        FLUMEN_LOG(logError, "[%p], not find the handle \n", static_cast<void*>(this));
        return -1;
    }
    // The head is gathered here and handed over with the socket: a request
    // that arrived before the session's channel watches the socket would
    // otherwise wait unseen, and a head that trickles in waits under the
    // deadline here, not as a session.
    char first[firstReadSize];
    int got = -1;
    Memory::TSharedPtr<Tessel::CSock> sock = it->second.sock;
    const int type = sock->GetType();
    const size_t room = firstReadSize - it->second.text.size();
    if (type == Tessel::CSock::SOCK_TYPE_SSL || type == Tessel::CSock::SOCK_TYPE_SSL_ASYNC) {
        got = doSslRecv(sock.get(), first, static_cast<int>(room));
    } else if (auto* stream = dynamic_cast<Tessel::CSockStream*>(sock.get())) {
        got = stream->Recv(first, room);
    }
    if (got == 0) {
        rearmPendingLocked(fd);
        return 0;
    }
    if (got < 0) {
        FLUMEN_LOG_LIMITED(logWarn, "[%p], recv failed before the first request, fd:%d\n", static_cast<void*>(this),
                           fd);
        dropPendingLocked(fd);
        return 0;
    }
    std::string& text = it->second.text;
    text.append(first, static_cast<size_t>(got));
    // A full buffer goes on as it is: the session refuses a head that long.
    if (text.find("\r\n\r\n") == std::string::npos && text.size() < static_cast<size_t>(firstReadSize)) {
        m_intake.notePartial(fd);
        rearmPendingLocked(fd);
        return 0;
    }
    RemoveSock(sock);
    const HttpFlvSvrConfig settings = it->second.settings;
    const std::string head = std::move(text);
    m_pending.erase(it);
    m_intake.erase(fd);
    if (process(sock, settings, head.data(), static_cast<int>(head.size())) < 0)
        FLUMEN_LOG(logInfo, "[%p], process failed, fd: %d\n", static_cast<void*>(this), fd);
    return 0;
}

void CHttpFlvSvrManager::dropPending(int fd, const char* why)
{
    Fundus::CGuard guard(m_tableMutex);
    auto it = m_pending.find(fd);
    if (it == m_pending.end())
        return;
    const int err = errno;
    FLUMEN_LOG(logWarn, "[%p], %s error, socket(fd:%d) status:%d(%s)\n \n", static_cast<void*>(this), why, fd, err,
               std::strerror(err));
    dropPendingLocked(fd);
}

int CHttpFlvSvrManager::handle_input_timeout(int fd)
{
    dropPending(fd, "handle_input_timeout");
    return 0;
}

int CHttpFlvSvrManager::handle_exception(int fd)
{
    dropPending(fd, "handle_exception");
    return 0;
}

int CHttpFlvSvrManager::AddNewConnect(Memory::TSharedPtr<Tessel::CSock>& sock, const char* buf, int len,
                                      const HttpFlvSvrConfig& settings)
{
    if (!sock || !buf || len < 1) {
        FLUMEN_LOG(logError, "[%p], AddNewConnect args Failed! sockptr:%p, buf:%p, len:%d \n",
                   static_cast<void*>(this), static_cast<void*>(sock.get()), static_cast<const void*>(buf), len);
        return -1;
    }
    {
        Fundus::CGuard guard(m_statusMutex);
        if (m_status != statusIdle) {
            FLUMEN_LOG(logError, "[%p], m_status.status:%d error \n", static_cast<void*>(this), m_status);
            return -1;
        }
    }
    FLUMEN_LOG(logInfo, "[%p], new fd:%d \n", static_cast<void*>(this), sock->GetHandle());
    if (process(sock, settings, buf, len) < 0) {
        FLUMEN_LOG(logWarn, "[%p], process failed, buf:%s, len:%d \n", static_cast<void*>(this),
                   redactForLog(std::string_view(buf, static_cast<size_t>(len))).c_str(), len);
        return -1;
    }
    return 0;
}

int CHttpFlvSvrManager::process(Memory::TSharedPtr<Tessel::CSock>& sock, const HttpFlvSvrConfig& settings,
                                const char* buf, int len)
{
    if (!sessionRoomLocked(settings)) {
        FLUMEN_LOG_LIMITED(logError, "[%p], too many http-flv sessions, fd:%d answered 503 and closed\n",
                           static_cast<void*>(this), sock->GetHandle());
        refuseOverCap(sock, settings, buf, len);
        return -1;
    }
    const std::string address = peerAddressOf(*sock);
    long fromAddress = 0;
    {
        Fundus::CGuard guard(m_sessionMutex);
        if (m_sessionAddresses.full(address, settings.maxSessionsPerAddress))
            fromAddress = m_sessionAddresses.countOf(address);
    }
    if (fromAddress > 0) {
        FLUMEN_LOG(logError, "[%p], %ld http-flv sessions from one address, cap %d, fd:%d answered 503 and closed\n",
                   static_cast<void*>(this), fromAddress, settings.maxSessionsPerAddress, sock->GetHandle());
        refuseOverCap(sock, settings, buf, len);
        return -1;
    }
    auto* session = new (std::nothrow) CHttpSession(this);
    if (!session) {
        FLUMEN_LOG(logError, "[%p], new CHttpSession failed!\n", static_cast<void*>(this));
        return -1;
    }
    {
        Fundus::CGuard guard(m_sessionMutex);
        m_sessions.push_back(session);
        m_sessionAddresses.add(session, address);
        m_settings = settings;
        session->setStartTick(m_ticks);
    }
    if (session->init(sock, settings, buf, len) < 0) {
        FLUMEN_LOG_LIMITED(logError, "[%p], the http session : %p init failed \n", static_cast<void*>(this),
                           static_cast<void*>(session));
        return -1;
    }
    return 0;
}

void CHttpFlvSvrManager::forgetSessionLocked(CHttpSession* session)
{
    m_sessions.remove(session);
    m_sessionAddresses.remove(session);
}

int CHttpFlvSvrManager::collect(CHttpSession* session)
{
    if (!session) {
        FLUMEN_LOG(logError, "[%p], session is NULL \n", static_cast<void*>(this));
        return -1;
    }
    {
        Fundus::CGuard guard(m_sessionMutex);
        forgetSessionLocked(session);
    }
    {
        Fundus::CGuard guard(m_collectMutex);
        m_collected.push_back({session, m_ticks});
    }
    FLUMEN_LOG(logInfo, "[%p], CHttpFlvSvrManager::collect, session=%p \n", static_cast<void*>(this),
               static_cast<void*>(session));
    return 0;
}

void CHttpFlvSvrManager::signalClose(CHttpSession*)
{
    Notify(GetID(), msgCloseRequest, 0);
}

int CHttpFlvSvrManager::handle_message(long, unsigned int, long)
{
    while (true) {
        CHttpSession* found = nullptr;
        {
            Fundus::CGuard guard(m_sessionMutex);
            for (CHttpSession* s : m_sessions)
                if (s->state() == HttpSessionState::closeAsked) {
                    found = s;
                    break;
                }
        }
        if (!found)
            return 0;
        FLUMEN_LOG(logInfo, "[%p], signal close session:%p \n", static_cast<void*>(this), static_cast<void*>(found));
        found->destroy_session();
    }
}

bool CHttpFlvSvrManager::nothingLeftLocked()
{
    bool left = false;
    {
        Fundus::CGuard guard(m_sessionMutex);
        for (CHttpSession* s : m_sessions)
            if (m_awaitedType == HttpFlvSockType::all || s->sockType() == m_awaitedType) {
                left = true;
                break;
            }
    }
    if (!left) {
        Fundus::CGuard guard(m_collectMutex);
        left = !m_collected.empty();
    }
    return !left;
}

int CHttpFlvSvrManager::handle_timeout(long timerId)
{
    if (timerId != m_timer) {
        FLUMEN_LOG(logError, "[%p], the args invalid \n", static_cast<void*>(this));
        return 0;
    }
    std::vector<CHttpSession*> expired;
    {
        Fundus::CGuard guard(m_collectMutex);
        while (!m_collected.empty() && m_ticks - m_collected.front().tick >= collectTicks) {
            expired.push_back(m_collected.front().session);
            m_collected.pop_front();
        }
        ++m_ticks;
    }
    for (CHttpSession* s : expired)
        delete s;
    std::vector<CHttpSession*> late;
    {
        Fundus::CGuard guard(m_sessionMutex);
        for (CHttpSession* s : m_sessions)
            if (!s->answered() && s->state() == HttpSessionState::running && m_ticks - s->startTick() >= answerTicks)
                late.push_back(s);
    }
    // Ending one moves it to the collect list; none of them is deleted before the next tick.
    for (CHttpSession* s : late)
        s->expire();
    Fundus::CGuard guard(m_statusMutex);
    if (m_waiting && m_status == statusStopping && nothingLeftLocked()) {
        m_awaitedType = HttpFlvSockType::all;
        m_waiting = false;
        m_semaphore.post();
    }
    return 0;
}

void CHttpFlvSvrManager::stop(int sockType, bool force, bool wait)
{
    if (!force)
        return;
    {
        Fundus::CGuard guard(m_tableMutex);
        for (auto& [fd, info] : m_pending) {
            RemoveSock(info.sock);
            m_intake.erase(fd);
        }
        m_pending.clear();
    }
    {
        Fundus::CGuard guard(m_statusMutex);
        if (m_status != statusIdle) {
            FLUMEN_LOG(logInfo, "[%p], sessions closing\n", static_cast<void*>(this));
            return;
        }
        m_status = statusStopping;
        m_waiting = false;
    }
    FLUMEN_LOG(logInfo, "[%p], destroy http session, type: %d\n", static_cast<void*>(this), sockType);
    while (true) {
        CHttpSession* next = nullptr;
        {
            Fundus::CGuard guard(m_sessionMutex);
            for (CHttpSession* s : m_sessions)
                if (sockType == HttpFlvSockType::all || s->sockType() == sockType) {
                    next = s;
                    break;
                }
        }
        if (!next)
            break;
        // Ending it moves it to the collect list, so the walk cannot meet it again.
        next->destroy_session();
        Fundus::CGuard guard(m_sessionMutex);
        forgetSessionLocked(next);
    }
    FLUMEN_LOG(logInfo, "[%p], destory all http sessions end \n", static_cast<void*>(this));
    bool waited = false;
    {
        Fundus::CGuard guard(m_statusMutex);
        if (wait && m_status == statusStopping) {
            FLUMEN_LOG(logInfo, "[%p], wait for httpflv session closed, type: %d\n", static_cast<void*>(this),
                       sockType);
            m_awaitedType = sockType;
            m_waiting = true;
            waited = true;
        }
    }
    if (waited && !m_semaphore.wait(stopWaitMs)) {
        FLUMEN_LOG(logError, "[%p], sessions still not deleted after %d ms\n", static_cast<void*>(this), stopWaitMs);
        Fundus::CGuard guard(m_statusMutex);
        m_waiting = false;
        m_awaitedType = HttpFlvSockType::all;
    }
    Fundus::CGuard guard(m_statusMutex);
    m_status = statusIdle;
    FLUMEN_LOG(logInfo, "[%p], httpflv session closed,wait: %d \n", static_cast<void*>(this), wait ? 1 : 0);
}

bool CHttpFlvSvrManager::stopSession(int type, const unsigned int* sessionId)
{
    if (!sessionId) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", static_cast<void*>(this));
        return false;
    }
    FLUMEN_LOG(logInfo, "[%p], CHttpFlvSvrManager::stopSession \n", static_cast<void*>(this));
    CHttpSession* found = nullptr;
    {
        Fundus::CGuard guard(m_sessionMutex);
        if (type == HttpFlvStopBySessionId)
            for (CHttpSession* s : m_sessions)
                if (s->sessionId() == *sessionId) {
                    found = s;
                    break;
                }
    }
    if (!found)
        return false;
    FLUMEN_LOG(logInfo, "[%p], close session, sessionid:%#lx \n", static_cast<void*>(this),
               static_cast<unsigned long>(*sessionId));
    found->destroy_session();
    return true;
}

int CHttpFlvSvrManager::getStatisticInfo(Json::Value& out)
{
    uint64_t liveCount = 0, vodCount = 0, liveSum = 0, vodSum = 0;
    HttpFlvFlowStatistic switches;
    auto count = [&](CHttpSession* s) {
        const uint64_t diff = s->takeStatisticsBytes();
        if (s->urlType() == HttpFlvUrlType::live) {
            ++liveCount;
            if (switches.liveFlow)
                liveSum += diff;
        } else if (s->urlType() == HttpFlvUrlType::playback) {
            ++vodCount;
            if (switches.vodFlow)
                vodSum += diff;
        }
    };
    {
        Fundus::CGuard guard(m_sessionMutex);
        switches = m_settings.flowStatistic;
        for (CHttpSession* s : m_sessions)
            count(s);
    }
    {
        Fundus::CGuard guard(m_collectMutex);
        for (auto& c : m_collected)
            count(c.session);
    }
    out["LiveSessionCount"] = static_cast<Json::Int64>(liveCount);
    out["VodSessionCount"] = static_cast<Json::Int64>(vodCount);
    out["LiveFlow"] = switches.liveFlow ? static_cast<Json::Int64>(liveSum >> 10) : 0;
    out["VodFlow"] = switches.vodFlow ? static_cast<Json::Int64>(vodSum >> 10) : 0;
    return 0;
}

} // namespace Ostrel::Flumen
