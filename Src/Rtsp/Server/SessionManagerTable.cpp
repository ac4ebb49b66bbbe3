// The session table of the session manager: adding and collecting
// sessions, their delayed deletion, parked sockets, settings and stop.
#include "Rtsp/Server/SessionManager.h"

#include "FlumenLog.h"
#include "Rtsp/Server/RtspOverHttpSessionManager.h"
#include "Rtsp/Server/RtspSvrSharedConfig.h"
#include "Rtsp/Server/SessionManagerSessionCalls.h"
#include "Fundus/Time.h"
#include "Tessel/SockAddr.h"
#include "Tessel/SockStream.h"

#include <algorithm>
#include <vector>

namespace Ostrel::Flumen {

namespace {

bool sameEntries(const CMulticastConfig::Entries& a, const CMulticastConfig::Entries& b)
{
    return a == b;
}

// Only the RTP tables concern RTSP sessions; the TS, UDP, PS and HPV tables
// belong to the multicast services.
bool rtpTablesDiffer(const CMulticastConfig& stored, const CMulticastConfig& fresh)
{
    if (stored.m_rtp_multicast_count != fresh.m_rtp_multicast_count ||
        !sameEntries(stored.m_rtp_multicast, fresh.m_rtp_multicast)) {
        return true;
    }
    if (stored.m_rtp_multicast_audio_count != fresh.m_rtp_multicast_audio_count) {
        return true;
    }
    if (!stored.m_rtp_multicast_audio.empty() && !fresh.m_rtp_multicast_audio.empty() &&
        !sameEntries(stored.m_rtp_multicast_audio, fresh.m_rtp_multicast_audio)) {
        return true;
    }
    return stored.m_ox_multicast_count != fresh.m_ox_multicast_count ||
           !sameEntries(stored.m_ox_multicast, fresh.m_ox_multicast);
}

} // namespace

CSessionManager::~CSessionManager()
{
    if (m_timerId >= 0) {
        KillTimer(m_timerId);
    }
    if (m_tunnelManager != nullptr) {
        // The reactor deletes it, after any callback of it still running.
        m_tunnelManager->Close();
        m_tunnelManager = nullptr;
    }
    std::map<int, Memory::TSharedPtr<Tessel::CSockStream>> parked;
    {
        Fundus::CGuard guard(m_closedMutex);
        parked.swap(m_closedSockTable);
    }
    for (auto& entry : parked) {
        RemoveSock(entry.second.get());
    }
    std::map<int, Memory::TSharedPtr<ConnectInfo>> pending;
    {
        Fundus::CGuard guard(m_pendingMutex);
        pending.swap(m_pendingConns);
        m_pendingPerAddress.clear();
        m_waitingConns.clear();
    }
    for (auto& entry : pending) {
        RemoveSock(entry.second->socket.get());
    }
    // Sessions that waited for deletion go now; live ones were ended by a
    // forced stop before (their owner is gone with us).
    std::list<std::pair<CSvrSessionBase*, uint64_t>> released;
    {
        Fundus::CGuard guard(m_releaseMutex);
        released.swap(m_releaseList);
    }
    for (auto& entry : released) {
        SessionCalls::destroy(entry.first);
    }
}

int CSessionManager::addSession(CSvrSessionBase* session)
{
    return addSession(session, Memory::TSharedPtr<Tessel::CSockStream>());
}

int CSessionManager::addSession(CSvrSessionBase* session, const Memory::TSharedPtr<Tessel::CSockStream>& socket)
{
    if (session == nullptr) {
        return -1;
    }
    {
        Fundus::CGuard guard(m_stateMutex);
        if (m_state != tableRunning) {
            FLUMEN_LOG(logError, "[%p], m_status.status:%d error \n", static_cast<void*>(this), m_state);
            return -1;
        }
    }
    std::string address;
    if (socket) {
        Tessel::CSockAddrStorage remote;
        char text[128] = {};
        if (socket->GetRemoteAddr(remote) == 0 && remote.IsValid() && remote.GetIpStr(text, sizeof(text)) != nullptr) {
            address = text;
        }
    }
    int32_t perAddress = -1;
    {
        Fundus::CGuard guard(sharedSessionConfigMutex());
        perAddress = sharedSessionConfigLocked().maxSessionsPerAddress;
    }
    Fundus::CGuard guard(m_sessionMutex);
    if (!address.empty()) {
        const auto entry = m_sessionsPerAddress.try_emplace(address, 0).first;
        if (perAddress >= 0 && entry->second >= perAddress) {
            FLUMEN_LOG(logError, "[%p], addSession failed! %ld sessions from one address, cap %d\n",
                       static_cast<void*>(this), entry->second, perAddress);
            if (entry->second == 0) {
                m_sessionsPerAddress.erase(entry);
            }
            return -1;
        }
        ++entry->second;
        SessionCalls::setAddressCount(session, &*entry);
    }
    m_sessionList.push_back(session);
    return 0;
}

void CSessionManager::forgetSessionLocked(CSvrSessionBase* session)
{
    m_sessionList.remove(session);
    std::pair<const std::string, long>* counted = SessionCalls::addressCount(session);
    if (counted == nullptr) {
        return;
    }
    SessionCalls::setAddressCount(session, nullptr);
    if (--counted->second <= 0) {
        m_sessionsPerAddress.erase(m_sessionsPerAddress.find(counted->first));
    }
}

void CSessionManager::removeSession(CSvrSessionBase* session)
{
    Fundus::CGuard guard(m_sessionMutex);
    forgetSessionLocked(session);
}

RtspSvrSessionConfig CSessionManager::config() { return sharedSessionConfig(); }

void CSessionManager::setCgiConfig(const Memory::TSharedPtr<CPliantAdaptorConfig>& config)
{
    replaceSharedPliantAdaptorConfig(config);
}

void CSessionManager::setConfig(const RtspSvrSessionConfig& config)
{
    const RtspSvrSessionConfig old = replaceSharedSessionConfig(config);
    {
        Fundus::CGuard guard(m_stateMutex);
        if (m_state != tableRunning) {
            FLUMEN_LOG(logError, "[%p], session status(%d) is invalid \n", static_cast<void*>(this), m_state);
            return;
        }
    }
    bool multicastEqual = false;
    {
        Fundus::CGuard guard(m_multicastMutex);
        multicastEqual = m_multicast == config.multicast;
    }
    if (!multicastEqual) {
        applyMulticastChange(config.multicast);
        return;
    }
    if (!sameEncodeConfig(old.encode, config.encode)) {
        {
            Fundus::CGuard guard(m_sessionMutex);
            for (CSvrSessionBase* session : m_sessionList) {
                SessionCalls::updateEncodeConfig(session);
            }
        }
        if (m_tunnelManager != nullptr) {
            m_tunnelManager->updateEncodeConfig(config, old);
        }
        return;
    }
    if (old.sendFrameEventMask != config.sendFrameEventMask) {
        Fundus::CGuard guard(m_sessionMutex);
        for (CSvrSessionBase* session : m_sessionList) {
            SessionCalls::configChange(session, Corsa::RtspSvrConfigSendFrameEventProc);
        }
    }
}

void CSessionManager::applyMulticastChange(const CMulticastConfig& multicast)
{
    {
        Fundus::CGuard guard(m_multicastMutex);
        if (!rtpTablesDiffer(m_multicast, multicast)) {
            return;
        }
        m_multicast = multicast;
    }
    std::vector<CSvrSessionBase*> sessions;
    {
        Fundus::CGuard guard(m_sessionMutex);
        sessions.assign(m_sessionList.begin(), m_sessionList.end());
    }
    // A session that uses multicast ends itself (and leaves the list), so
    // the sessions are told outside the mutex, from a copy.
    for (CSvrSessionBase* session : sessions) {
        SessionCalls::managerEvent(session, SessionCalls::noticeSettingsChanged);
    }
}

int CSessionManager::collect(CSvrSessionBase* session, const Memory::TSharedPtr<Tessel::CSockStream>& socket)
{
    if (session == nullptr) {
        FLUMEN_LOG(logError, "[%p], collect session[%p] to queue\n", static_cast<void*>(this),
                   static_cast<void*>(session));
        return -1;
    }
    {
        Fundus::CGuard guard(m_sessionMutex);
        forgetSessionLocked(session);
    }
    {
        Fundus::CGuard guard(m_releaseMutex);
        const bool queued = std::any_of(m_releaseList.begin(), m_releaseList.end(),
                                        [session](const auto& entry) { return entry.first == session; });
        // A session collected twice would be deleted twice.
        if (!queued) {
            m_releaseList.emplace_back(session, m_tick);
        }
    }
    if (socket) {
        const int fd = socket->GetHandle();
        bool park = false;
        {
            Fundus::CGuard guard(m_closedMutex);
            if (fd < 0 || m_closedSockTable.count(fd) != 0) {
                FLUMEN_LOG(logError, "[%p], fd:%d has exist already\n", static_cast<void*>(this), fd);
            } else {
                FLUMEN_LOG(logInfo, "[%p], collect fd:%d\n", static_cast<void*>(this), fd);
                m_closedSockTable[fd] = socket;
                park = true;
            }
        }
        if (park) {
            const Memory::TSharedPtr<Tessel::CSock> sock = socket;
            if (RegisterSock(sock, MASK_READ, m_timing.parkedSocketWaitUs) < 0) {
                releaseParked(fd);
            }
        }
    }
    FLUMEN_LOG(logInfo, "[%p], SessionManager::collect, session: %p\n", static_cast<void*>(this),
               static_cast<void*>(session));
    return 0;
}

// A parked socket of an ended session: any event ends its wait.
bool CSessionManager::releaseParked(int fd)
{
    Memory::TSharedPtr<Tessel::CSockStream> socket;
    {
        Fundus::CGuard guard(m_closedMutex);
        auto found = m_closedSockTable.find(fd);
        if (found == m_closedSockTable.end()) {
            return false;
        }
        socket = found->second;
        m_closedSockTable.erase(found);
    }
    FLUMEN_LOG(logInfo, "[%p], delay release fd:%d \n", static_cast<void*>(this), fd);
    RemoveSock(socket.get());
    queueRelease(socket);
    return true;
}

void CSessionManager::queueRelease(const Memory::TSharedPtr<Tessel::CSockStream>& socket)
{
    if (!socket) {
        return;
    }
    Fundus::CGuard guard(m_dropMutex);
    m_sockDropList.emplace_back(0, socket);
}

int CSessionManager::handle_timeout(long timerId)
{
    if (timerId != m_timerId) {
        return 0;
    }
    {
        const uint64_t now = Fundus::CTime::getCurrentMilliSecond();
        Fundus::CGuard guard(m_pendingMutex);
        expireIntakeLocked(now);
        admitWaitingLocked(now);
    }
    expireIdleSessions();
    std::map<int, Memory::TSharedPtr<Tessel::CSockStream>> overflow;
    {
        Fundus::CGuard guard(m_closedMutex);
        if (m_closedSockTable.size() > parkedSocketLimit) {
            overflow.swap(m_closedSockTable);
        }
    }
    for (auto& entry : overflow) {
        FLUMEN_LOG(logError, "[%p], delay release fd:%d \n", static_cast<void*>(this), entry.first);
        RemoveSock(entry.second.get());
    }
    overflow.clear(); // closes them: this is the timer's callback, not theirs

    std::vector<Memory::TSharedPtr<Tessel::CSockStream>> dropped;
    {
        Fundus::CGuard guard(m_dropMutex);
        for (auto it = m_sockDropList.begin(); it != m_sockDropList.end();) {
            if (it->first > 0) {
                dropped.push_back(std::move(it->second));
                it = m_sockDropList.erase(it);
            } else {
                it->first = 1;
                ++it;
            }
        }
    }
    dropped.clear();

    std::vector<CSvrSessionBase*> expired;
    bool releaseEmpty = false;
    {
        Fundus::CGuard guard(m_releaseMutex);
        while (!m_releaseList.empty() && m_tick - m_releaseList.front().second >= 3) {
            expired.push_back(m_releaseList.front().first);
            m_releaseList.pop_front();
        }
        releaseEmpty = m_releaseList.empty();
    }
    for (CSvrSessionBase* session : expired) {
        SessionCalls::destroy(session);
    }
    bool sessionsEmpty = false;
    {
        Fundus::CGuard guard(m_sessionMutex);
        sessionsEmpty = m_sessionList.empty();
    }
    {
        Fundus::CGuard guard(m_releaseMutex);
        ++m_tick;
    }
    Fundus::CGuard guard(m_stateMutex);
    if (releaseEmpty && sessionsEmpty && m_waiting && m_state == tableTunnelsClosed) {
        m_waiting = false;
        m_stopSemaphore.post();
    }
    return 0;
}

int CSessionManager::handle_message(long, unsigned int msg, long)
{
    if (msg != tunnelSessionsClosedMessage) {
        return 0;
    }
    FLUMEN_LOG(logInfo, "[%p], rtspvoerhttp all session closed \n", static_cast<void*>(this));
    Fundus::CGuard guard(m_stateMutex);
    if (m_state == tableClosing) {
        m_state = tableTunnelsClosed;
    }
    return 0;
}

void CSessionManager::stop(bool force, bool wait)
{
    if (!force) {
        return;
    }
    // Connections still waiting for their first request are let go; they
    // close on a later tick.
    std::map<int, Memory::TSharedPtr<ConnectInfo>> pending;
    std::deque<ConnectRef> waiting;
    {
        Fundus::CGuard guard(m_pendingMutex);
        pending.swap(m_pendingConns);
        waiting.swap(m_waitingConns);
        m_pendingPerAddress.clear();
    }
    for (auto& entry : pending) {
        RemoveSock(entry.second->socket.get());
        queueRelease(entry.second->socket);
    }
    for (auto& info : waiting) {
        queueRelease(info->socket);
    }
    {
        Fundus::CGuard guard(m_stateMutex);
        if (m_state != tableRunning) {
            FLUMEN_LOG(logInfo, "[%p], sessions closing\n", static_cast<void*>(this));
            return;
        }
        m_state = tableClosing;
        m_waiting = false;
    }
    // The tunnel table reports with a message once its sessions are gone;
    // with none to wait for they count as closed at once.
    if (m_tunnelManager == nullptr || !m_tunnelManager->stop(true)) {
        handle_message(GetID(), tunnelSessionsClosedMessage, 0);
    }

    bool noSessions = false;
    {
        Fundus::CGuard guard(m_sessionMutex);
        noSessions = m_sessionList.empty();
    }
    FLUMEN_LOG(logInfo, "[%p], signal close all session \n", static_cast<void*>(this));
    for (;;) {
        CSvrSessionBase* session = nullptr;
        {
            Fundus::CGuard guard(m_sessionMutex);
            if (m_sessionList.empty()) {
                break;
            }
            session = m_sessionList.front();
        }
        SessionCalls::managerEvent(session, SessionCalls::noticeServiceStop);
        bool stillListed = false;
        {
            Fundus::CGuard guard(m_sessionMutex);
            stillListed = std::find(m_sessionList.begin(), m_sessionList.end(), session) != m_sessionList.end();
        }
        // A session must collect itself when told the service stops; one
        // that does not would keep this loop turning forever.
        if (stillListed) {
            FLUMEN_LOG(logWarn, "[%p], session %p did not end on stop, collecting it\n", static_cast<void*>(this),
                       static_cast<void*>(session));
            collect(session, Memory::TSharedPtr<Tessel::CSockStream>());
        }
    }
    FLUMEN_LOG(logInfo, "[%p], signal close sessions end \n", static_cast<void*>(this));
    bool releaseEmpty = false;
    {
        Fundus::CGuard guard(m_releaseMutex);
        releaseEmpty = m_releaseList.empty();
    }
    bool waitForTick = false;
    {
        Fundus::CGuard guard(m_stateMutex);
        if (releaseEmpty && noSessions && m_state == tableTunnelsClosed) {
            m_state = tableRunning;
            FLUMEN_LOG(logInfo, "[%p], stop sessions end, wait:%d \n", static_cast<void*>(this), wait);
            return;
        }
        // Without a timer nothing would ever wake the wait.
        if (wait && m_timerId >= 0 && (m_state == tableClosing || m_state == tableTunnelsClosed)) {
            FLUMEN_LOG(logInfo, "[%p], wait for all session close\n", static_cast<void*>(this));
            m_waiting = true;
            waitForTick = true;
        }
    }
    if (waitForTick) {
        m_stopSemaphore.wait();
    }
    {
        Fundus::CGuard guard(m_stateMutex);
        m_state = tableRunning;
        m_waiting = false;
    }
    FLUMEN_LOG(logInfo, "[%p], stop sessions end, wait:%d \n", static_cast<void*>(this), wait);
}

void CSessionManager::expireIdleSessions()
{
    int32_t idleSeconds = 0;
    {
        Fundus::CGuard guard(sharedSessionConfigMutex());
        idleSeconds = sharedSessionConfigLocked().idleRequestSeconds;
    }
    if (idleSeconds < 1) {
        return;
    }
    std::vector<CSvrSessionBase*> sessions;
    {
        Fundus::CGuard guard(m_sessionMutex);
        sessions.assign(m_sessionList.begin(), m_sessionList.end());
    }
    // Sessions are deleted only by this tick, further down, so the copies
    // stay valid while they are asked.
    const uint64_t now = Fundus::CTime::getCurrentMilliSecond();
    for (CSvrSessionBase* session : sessions) {
        if (SessionCalls::idleWithoutStream(session, now, static_cast<uint64_t>(idleSeconds) * 1000)) {
            stopOneSession(session, "[%p], close session, no request for too long without a stream%s\n", "");
        }
    }
}

uint64_t CSessionManager::currentTick()
{
    Fundus::CGuard guard(m_releaseMutex);
    return m_tick;
}

size_t CSessionManager::sessionCount()
{
    Fundus::CGuard guard(m_sessionMutex);
    return m_sessionList.size();
}

size_t CSessionManager::releaseCount()
{
    Fundus::CGuard guard(m_releaseMutex);
    return m_releaseList.size();
}

size_t CSessionManager::parkedSocketCount()
{
    Fundus::CGuard guard(m_closedMutex);
    return m_closedSockTable.size();
}

int CSessionManager::state()
{
    Fundus::CGuard guard(m_stateMutex);
    return m_state;
}

} // namespace Ostrel::Flumen
