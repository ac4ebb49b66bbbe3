#include "Rtmp/Server/RtmpSessionManager.h"

#include "Corsa/Session/MediaSession.h"
#include "FlumenLog.h"
#include "Rtmp/Server/RtmpSvr.h"
#include "Rtmp/Server/RtmpSvrSession.h"
#include "Util/LogRedact.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace Ostrel::Flumen {

namespace {

inline constexpr unsigned int msgCloseRequested = 0;
inline constexpr unsigned int msgManagerClosed = 1;
inline constexpr long oneSecondUs = 1000000;

} // namespace

CRtmpSessionManager::CRtmpSessionManager(long ownerId) : m_ownerId(ownerId)
{
    m_timerId = SetTimer(oneSecondUs, true);
    FLUMEN_LOG(logInfo, "[%p], create session manager \n", static_cast<void*>(this));
}

CRtmpSessionManager::~CRtmpSessionManager()
{
    FLUMEN_LOG(logInfo, "[%p], destory session manager \n", static_cast<void*>(this));
}

size_t CRtmpSessionManager::waitingCount()
{
    Fundus::CGuard guard(m_connMutex);
    return m_connections.size();
}

size_t CRtmpSessionManager::sessionCount()
{
    Fundus::CGuard guard(m_sessionMutex);
    return m_sessions.size();
}

int CRtmpSessionManager::addNewConnect(Memory::TSharedPtr<Tessel::CSock>& sock, const RtmpSessionConfig* config)
{
    {
        Fundus::CGuard guard(m_status.mutex);
        if (m_status.status != RtmpManagerStatus::running) {
            FLUMEN_LOG(logError, "[%p], m_status.status:%d error \n", static_cast<void*>(this), m_status.status);
            return -1;
        }
    }
    if (!sock || !config) return -1;
    const std::string address = peerAddressOf(*sock);
    // The caps hold against connections that never speak and against floods;
    // they are checked again when the connection becomes a session.
    if (!sessionRoom(address, *config, sock->GetHandle())) return -1;
    m_heldBytes->setLimit(static_cast<uint64_t>(config->maxHeldMegabytes) << 20);
    auto info = std::make_shared<ConnectInfo>();
    info->sock = sock;
    info->config = *config;
    CPendingIntake::Limits limits;
    limits.total = config->maxWaiting > 0 ? config->maxWaiting : -1;
    limits.perAddress = config->maxPendingPerAddress;
    limits.deadlineMs = static_cast<uint64_t>(config->firstRequestSeconds) * 1000;
    const int fd = sock->GetHandle();
    Fundus::CGuard guard(m_connMutex);
    auto old = m_connections.find(fd);
    if (old != m_connections.end()) {
        RemoveSock(old->second->sock);
        m_connections.erase(old);
    }
    // The deadline counts from accept and is not restarted: the connection
    // leaves this table with its first bytes, the session keeps the deadline.
    const CPendingIntake::Admission admission = m_intake.admit(fd, address, pendingIntakeNowMs(), limits);
    if (!admission.admitted) {
        FLUMEN_LOG_LIMITED(logWarn, "[%p], waiting-connection limit reached, connection fd:%d closed \n",
                           static_cast<void*>(this), fd);
        return -1;
    }
    if (admission.evicted >= 0) {
        FLUMEN_LOG_LIMITED(logWarn, "[%p], waiting-connection limit reached, oldest fd:%d closed for fd:%d \n",
                           static_cast<void*>(this), admission.evicted, fd);
        auto victim = m_connections.find(admission.evicted);
        if (victim != m_connections.end()) {
            RemoveSock(victim->second->sock);
            m_connections.erase(victim);
        }
    }
    m_connections[fd] = info;
    if (RegisterSock(sock, MASK_READ | MASK_EXCEPTION, static_cast<long>(limits.deadlineMs) * 1000) < 0) {
        m_connections.erase(fd);
        m_intake.erase(fd);
        return -1;
    }
    return 0;
}

bool CRtmpSessionManager::sessionRoom(const std::string& address, const RtmpSessionConfig& config, int fd)
{
    size_t total = 0;
    long fromAddress = 0;
    {
        Fundus::CGuard guard(m_sessionMutex);
        total = m_sessions.size();
        fromAddress = m_sessionAddresses.countOf(address);
    }
    if (config.maxSessions > 0 && total >= static_cast<size_t>(config.maxSessions)) {
        FLUMEN_LOG_LIMITED(logWarn, "[%p], session limit %d reached, connection fd:%d closed \n",
                           static_cast<void*>(this), config.maxSessions, fd);
        return false;
    }
    if (!address.empty() && fromAddress >= config.maxSessionsPerAddress) {
        FLUMEN_LOG(logWarn, "[%p], %ld rtmp sessions from one address, cap %d, connection fd:%d closed \n",
                   static_cast<void*>(this), fromAddress, config.maxSessionsPerAddress, fd);
        return false;
    }
    return true;
}

int CRtmpSessionManager::handle_input(int fd)
{
    CRtmpCallbackScope scope;
    Memory::TSharedPtr<Tessel::CSock> sock;
    RtmpSessionConfig config;
    uint64_t dueMs = 0;
    {
        Fundus::CGuard guard(m_connMutex);
        auto it = m_connections.find(fd);
        if (it == m_connections.end()) {
            FLUMEN_LOG(logError, "[%p], sock:%d invalid. \n", static_cast<void*>(this), fd);
            return 0;
        }
        sock = it->second->sock;
        config = it->second->config;
        const uint64_t now = pendingIntakeNowMs();
        dueMs = now + m_intake.remainingMs(fd, now);
        m_connections.erase(it);
        m_intake.erase(fd);
    }
    RemoveSock(sock);
    const std::string address = peerAddressOf(*sock);
    // Connections that waited together may pass the caps together.
    if (!sessionRoom(address, config, fd)) return 0;
    auto* session = new (std::nothrow) CRtmpSvrSession(this);
    if (!session) return 0;
    {
        Fundus::CGuard guard(m_sessionMutex);
        m_config = config;
        m_sessions.push_back(session);
        m_sessionAddresses.add(session, address);
        m_connectDue.watch(session, dueMs);
    }
    if (session->init(sock, &config) < 0)
        FLUMEN_LOG(logError, "[%p], session:%p init failed \n", static_cast<void*>(this), static_cast<void*>(session));
    return 0;
}

int CRtmpSessionManager::dropWaiting(int fd, const char* what)
{
    Fundus::CGuard guard(m_connMutex);
    auto it = m_connections.find(fd);
    if (it == m_connections.end()) return -1;
    const int err = errno;
    FLUMEN_LOG(logWarn, "[%p], %s error, socket(fd:%d) status:%d(%s) \n", static_cast<void*>(this), what, fd, err,
               std::strerror(err));
    RemoveSock(it->second->sock);
    m_connections.erase(it);
    m_intake.erase(fd);
    return -1;
}

int CRtmpSessionManager::handle_input_timeout(int fd) { return dropWaiting(fd, "handle_input_timeout"); }
int CRtmpSessionManager::handle_exception(int fd) { return dropWaiting(fd, "handle_exception"); }

int CRtmpSessionManager::collect(CRtmpSvrSession* session)
{
    if (!session) {
        FLUMEN_LOG(logError, "[%p], collect session[%p] to queue\n", static_cast<void*>(this),
                   static_cast<void*>(session));
        return -1;
    }
    {
        Fundus::CGuard guard(m_sessionMutex);
        forgetSessionLocked(session);
    }
    {
        Fundus::CGuard guard(m_collectMutex);
        m_collected.emplace_back(session, m_ticks);
    }
    FLUMEN_LOG(logInfo, "[%p], SessionManager::collect, session=%p\n", static_cast<void*>(this),
               static_cast<void*>(session));
    return 0;
}

void CRtmpSessionManager::forgetSessionLocked(CRtmpSvrSession* session)
{
    m_sessions.remove(session);
    m_sessionAddresses.remove(session);
    m_connectDue.forget(session);
    m_streamDue.forget(session);
    m_closeDue.forget(session);
}

void CRtmpSessionManager::closeBy(CRtmpSvrSession* session, uint64_t dueMs)
{
    Fundus::CGuard guard(m_sessionMutex);
    // One already collected is gone from the list and must not be watched.
    if (std::find(m_sessions.begin(), m_sessions.end(), session) != m_sessions.end())
        m_closeDue.watch(session, dueMs);
}

void CRtmpSessionManager::endLateSessions()
{
    std::vector<CRtmpSvrSession*> late, idle, refused;
    {
        Fundus::CGuard guard(m_sessionMutex);
        const uint64_t now = pendingIntakeNowMs();
        late = m_connectDue.takeLate(now, [this](CRtmpSvrSession* s) {
            if (!s->connected()) return false;
            m_streamDue.watch(s, s->streamDueMs());
            return true;
        });
        idle = m_streamDue.takeLate(now, [](CRtmpSvrSession* s) { return s->streamStarted(); });
        refused = m_closeDue.takeLate(now, [](CRtmpSvrSession*) { return false; });
    }
    // Deleted only on this handler's timer, ticks after collect: each is
    // still there, though it may have ended meanwhile (a second end is nothing).
    for (CRtmpSvrSession* session : late) {
        FLUMEN_LOG_LIMITED(logWarn, "[%p], handshake and connect not complete by the deadline, session:%p closed \n",
                           static_cast<void*>(this), static_cast<void*>(session));
        session->destroy_session();
    }
    for (CRtmpSvrSession* session : idle) {
        FLUMEN_LOG(logWarn, "[%p], neither play nor publish by the deadline after connect, session:%p closed \n",
                   static_cast<void*>(this), static_cast<void*>(session));
        session->destroy_session();
    }
    for (CRtmpSvrSession* session : refused) {
        FLUMEN_LOG(logInfo, "[%p], refused session:%p closed after its peer had time to read why \n",
                   static_cast<void*>(this), static_cast<void*>(session));
        session->destroy_session();
    }
}

int CRtmpSessionManager::handle_timeout(long timerId)
{
    CRtmpCallbackScope scope;
    if (timerId != m_timerId) return 0;
    bool collectedEmpty;
    {
        Fundus::CGuard guard(m_collectMutex);
        while (!m_collected.empty() && m_ticks - m_collected.front().second >= collectTicks) {
            CRtmpSvrSession* session = m_collected.front().first;
            m_collected.pop_front();
            delete session;
        }
        m_ticks += 1;
        collectedEmpty = m_collected.empty();
    }
    endLateSessions();
    int status;
    {
        Fundus::CGuard guard(m_status.mutex);
        status = m_status.status;
    }
    if (status == RtmpManagerStatus::closing && collectedEmpty && sessionCount() == 0) {
        FLUMEN_LOG(logInfo, "[%p], session manager cleanup \n", static_cast<void*>(this));
        cleanup();
    }
    return 0;
}

void CRtmpSessionManager::cleanup()
{
    {
        Fundus::CGuard guard(m_status.mutex);
        if (m_status.status == RtmpManagerStatus::cleanedUp) {
            FLUMEN_LOG(logError, "[%p], session manager is cleanup \n", static_cast<void*>(this));
            return;
        }
        m_status.status = RtmpManagerStatus::cleanedUp;
    }
    KillTimer(m_timerId);
    Close();
}

int CRtmpSessionManager::handle_close(Tessel::CNetHandler*)
{
    Notify(m_ownerId, msgManagerClosed, 0);
    delete this;
    return -1;
}

void CRtmpSessionManager::signalCloseSession() { Notify(GetID(), msgCloseRequested, 0); }

template <class Pick>
bool CRtmpSessionManager::endFirst(Pick pick)
{
    CRtmpSvrSession* chosen = nullptr;
    {
        Fundus::CGuard guard(m_sessionMutex);
        for (CRtmpSvrSession* s : m_sessions)
            if (pick(s)) {
                chosen = s;
                break;
            }
    }
    if (!chosen) return false;
    chosen->destroy_session();
    // A session already destroyed elsewhere but not yet collected must not
    // make the walk spin.
    Fundus::CGuard guard(m_sessionMutex);
    forgetSessionLocked(chosen);
    return true;
}

int CRtmpSessionManager::handle_message(long, unsigned int, long)
{
    CRtmpCallbackScope scope;
    while (endFirst([this](CRtmpSvrSession* s) {
        if (s->state() != RtmpSessionState::closeRequested) return false;
        FLUMEN_LOG(logInfo, "[%p], signal close session:%p \n", static_cast<void*>(this), static_cast<void*>(s));
        return true;
    })) {
    }
    return 0;
}

void CRtmpSessionManager::close(bool force)
{
    {
        Fundus::CGuard guard(m_connMutex);
        for (auto& entry : m_connections) {
            RemoveSock(entry.second->sock);
            m_intake.erase(entry.first);
        }
        m_connections.clear();
    }
    if (force) {
        FLUMEN_LOG(logInfo, "[%p], destory all sessions \n", static_cast<void*>(this));
        while (endFirst([](CRtmpSvrSession*) { return true; })) {
        }
        FLUMEN_LOG(logInfo, "[%p], destory all sessions end \n", static_cast<void*>(this));
    }
    Fundus::CGuard guard(m_status.mutex);
    if (m_status.status == RtmpManagerStatus::running) m_status.status = RtmpManagerStatus::closing;
}

bool CRtmpSessionManager::getStatisticInfo(int type, void* record, int size)
{
    if (!record) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", static_cast<void*>(this));
        return false;
    }
    if (type == rtmpStatisticSessionInfo) {
        if (size != static_cast<int>(sizeof(RtmpSessionStatistic))) {
            FLUMEN_LOG(logError, "[%p], args invalid \n", static_cast<void*>(this));
            return false;
        }
        uint32_t counts[2] = {0, 0};
        uint64_t sums[2] = {0, 0};
        auto count = [&](CRtmpSvrSession* s) {
            const uint64_t diff = s->takeStatisticBytes();
            const int url = s->urlType();
            if (url != RtmpUrlType::live && url != RtmpUrlType::playback) return;
            counts[url] += 1;
            sums[url] += diff;
        };
        {
            Fundus::CGuard guard(m_sessionMutex);
            for (CRtmpSvrSession* s : m_sessions) count(s);
        }
        {
            Fundus::CGuard guard(m_collectMutex);
            for (auto& entry : m_collected) count(entry.first);
        }
        auto* out = static_cast<RtmpSessionStatistic*>(record);
        out->liveSessions = counts[0];
        out->playbackSessions = counts[1];
        if (m_config.flowStat.live) out->liveKBytes = static_cast<uint32_t>(sums[0] >> 10);
        if (m_config.flowStat.playback) out->playbackKBytes = static_cast<uint32_t>(sums[1] >> 10);
        return true;
    }
    if (type == rtmpStatisticDataSrcRef) {
        if (size != static_cast<int>(sizeof(RtmpDataSrcRef))) {
            FLUMEN_LOG(logError, "[%p], args invalid \n", static_cast<void*>(this));
            return false;
        }
        auto* ref = static_cast<RtmpDataSrcRef*>(record);
        if (!ref->sourceId) {
            FLUMEN_LOG(logError, "[%p], args sourceid invalid \n", static_cast<void*>(this));
            return false;
        }
        const int n = Corsa::CMediaSession::GetDataSrcRef(ref->sourceId);
        if (n < 0) {
            FLUMEN_LOG(logInfo, "[%p], sourceid is not exist: %s \n", static_cast<void*>(this),
                       redactUrlForLog(ref->sourceId).c_str());
            return false;
        }
        ref->count = n;
        return true;
    }
    return true;
}

bool CRtmpSessionManager::stopSession(int type, void* info, int size)
{
    if (!info) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", static_cast<void*>(this));
        return false;
    }
    if (type != rtmpStopByUrl) {
        FLUMEN_LOG(logInfo, "[%p], Unsupported stop type %d \n", static_cast<void*>(this), type);
        return false;
    }
    const char* text = static_cast<const char*>(info);
    const size_t length = size > 0 ? strnlen(text, static_cast<size_t>(size) + 1) : 0;
    if (size <= 0 || length != static_cast<size_t>(size)) {
        FLUMEN_LOG(logError, "[%p], Invalid userurl len[%zu], input len[%d], not equal\n", static_cast<void*>(this),
                   length, size);
        return false;
    }
    const std::string wanted(text, length);
    FLUMEN_LOG(logInfo, "[%p], CRtmpSessionManager::StopSession via url[%s]\n", static_cast<void*>(this),
               redactUrlForLog(wanted).c_str());
    bool any = false;
    while (endFirst([&](CRtmpSvrSession* s) {
        if (s->requestUrl().find(wanted) == std::string::npos) return false;
        FLUMEN_LOG(logInfo, "[%p], close session, session matched info:%s \n", static_cast<void*>(this),
                   redactUrlForLog(wanted).c_str());
        return true;
    }))
        any = true;
    return any;
}

} // namespace Ostrel::Flumen
