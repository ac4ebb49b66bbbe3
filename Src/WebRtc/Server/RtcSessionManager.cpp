/*
 * Pairs each peer's first datagram with the session that waits for it, and totals the traffic of
 * the paired ones. addSession puts a raw pointer on the pending list; addNewConnect reads a
 * datagram, has preParserPkt decode it and takePending pull out the matching session, then files
 * that session in the connected table. collect takes a session out again, from whichever container
 * holds it. Each container has its own mutex, and no method here locks both at once. Shutdown goes
 * through close, then closeHandler, then handle_close, which gives up the object's reference to
 * itself.
 */
#include "WebRtc/Server/RtcSessionManager.h"

#include "Corsa/Session/MediaSession.h"
#include "Flumen/IRtcSession.h"
#include "FlumenLog.h"
#include "Tessel/SockAddr.h"
#include "Tessel/SockDgram.h"
#include "Util/LogRedact.h"
#include "WebRtc/Protocol/Stun/RtcStunPacket.h"
#include "WebRtc/Protocol/Utils/RtcHelpers.h"
#include "WebRtc/Protocol/Utils/RtcProtoUtil.h"
#include "WebRtc/Server/RtcManagedSession.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace Ostrel::Flumen {

namespace {
// A first datagram is read into a stack buffer of this size, and the same bytes are then handed to
// the session.
constexpr int datagramRoom = 2000;
constexpr int dumpLimit = 32;
} // namespace

std::shared_ptr<CRtcSessionManager> CRtcSessionManager::create(long ownerId, FlowConfigProc flowConfig)
{
    // The constructor is private, so make_shared cannot be used; the object must be in a
    // shared_ptr because closeHandler calls shared_from_this.
    return std::shared_ptr<CRtcSessionManager>(new CRtcSessionManager(ownerId, std::move(flowConfig)));
}

CRtcSessionManager::CRtcSessionManager(long ownerId, FlowConfigProc flowConfig)
    : m_ownerId(ownerId), m_flowConfig(std::move(flowConfig))
{
    FLUMEN_LOG(logInfo, "[%p], create rtc session manager\n", this);
}

CRtcSessionManager::~CRtcSessionManager()
{
    FLUMEN_LOG(logInfo, "[%p], destroy rtc session manager\n", this);
}

int CRtcSessionManager::addSession(IRtcManagedSession* session)
{
    if (!session) {
        FLUMEN_LOG(logError, "[%p], invalid session\n", this);
        return -1;
    }
    std::lock_guard<Fundus::CMutex> lock(m_pendingMutex);
    // Add a session once: the list is not searched for duplicates, and collect takes out one entry
    // per call.
    m_pending.push_back(session);
    FLUMEN_LOG(logInfo, "[%p], add session:%p\n", this, static_cast<void*>(session));
    return 0;
}

int CRtcSessionManager::preParserPkt(const char* data, int len, std::string& userName, CRtcStunPacket& packet)
{
    if (!data || len < 1) {
        FLUMEN_LOG_LIMITED(logError, "[%p], invalid data, len:%d\n", this, len);
        return -1;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    const int kind = classifyRtcPacket(bytes, static_cast<size_t>(len));
    // Only the format is checked here, as the password for the integrity check depends on the
    // session and is not known yet. A STUN datagram that fails to decode falls through to the logs
    // below, so "invalid type(2)" there means broken STUN, not a foreign protocol. userName is
    // written only on success.
    if (kind == RtcPacketKind::stun && packet.decode(data, len) == 0) {
        userName = packet.get_username();
        return 0;
    }
    // Anyone can send anything to the shared port: the cause is told once a
    // period, the bytes only at debug.
    FLUMEN_LOG_LIMITED_BY(kind, logError, "[%p], invalid type(%d)\n", this, kind);
    FLUMEN_LOG_LIMITED_BY(kind, logDebug, "[%p], invalid type(%d), data:%s \n", this, kind,
                       redactBytesForLog(bytes, static_cast<size_t>(len), dumpLimit).c_str());
    return -1;
}

IRtcManagedSession* CRtcSessionManager::takePending(const std::string& userName, const CRtcStunPacket& packet)
{
    std::lock_guard<Fundus::CMutex> lock(m_pendingMutex);
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        // The tests run from cheap to costly: the name comparison rules out most candidates before
        // any digest is computed. A request that fails leaves the list unchanged, so a later valid
        // one can still bind the session.
        IRtcManagedSession* session = *it;
        // The peer proves it knows the session's password: a guessed or
        // overheard user name alone binds nothing.
        if (session->getUserName() == userName && packet.verify_integrity(session->getLocalPassword()) &&
            packet.verify_fingerprint()) {
            m_pending.erase(it);
            return session;
        }
    }
    return nullptr;
}

int CRtcSessionManager::addNewConnect(Memory::TSharedPtr<Tessel::CSock>& sock)
{
    if (!sock) {
        FLUMEN_LOG(logError, "[%p], invalid sock\n", this);
        return -1;
    }
    // A socket that is not a datagram socket gives null here and is handled like a failed read.
    // Reading comes before any check, so a datagram that is then rejected is already off the
    // socket.
    auto* dgram = dynamic_cast<Tessel::CSockDgram*>(sock.get());
    char data[datagramRoom];
    Tessel::CSockAddrStorage from;
    const int len = dgram ? dgram->Recv(data, sizeof(data), from) : -1;
    if (len < 1) {
        // Saved first, because the logging calls may overwrite errno.
        const int err = errno;
        FLUMEN_LOG_LIMITED(logError, "[%p], recv error, socket(fd:%d) status:%d(%s)\n", this, sock->GetHandle(),
                           err, std::strerror(err));
        return -1;
    }
    std::string userName;
    CRtcStunPacket packet;
    if (preParserPkt(data, len, userName, packet) < 0)
        return -1;
    IRtcManagedSession* session = takePending(userName, packet);
    if (!session) {
        FLUMEN_LOG_LIMITED(logError, "[%p], sessionID:%s not found\n", this,
                           redactForLog(userName, {64, false}).c_str());
        return -1;
    }
    Tessel::CSockAddrStorage local;
    sock->GetLocalAddr(local);
    // The session gets the whole datagram, since the manager only looked at it and sends no reply
    // itself. On failure the session is already off the pending list and not yet in the table, so
    // the close event is what tells it to end.
    if (session->addConnect(data, len, local, from) < 0) {
        FLUMEN_LOG(logError, "[%p], add connection fail, close session.\n", this);
        session->onManagerEvent(RtcSessionEvent::closeRequest, nullptr);
        return -1;
    }
    {
        std::lock_guard<Fundus::CMutex> lock(m_connectedMutex);
        // A later session with the same user name replaces the earlier entry, which is why collect
        // compares the pointer as well as the name.
        m_connected[userName] = session;
    }
    FLUMEN_LOG(logInfo, "[%p], add new connection session:%p, session Id[%s]\n", this, static_cast<void*>(session),
               redactForLog(userName, {64, false}).c_str());
    return 0;
}

int CRtcSessionManager::collect(IRtcManagedSession* session)
{
    if (!session) {
        FLUMEN_LOG(logError, "invalid session\n");
        return -1;
    }
    bool removed = false;
    {
        std::lock_guard<Fundus::CMutex> lock(m_connectedMutex);
        // By name, as the table is keyed; only this session's own entry goes.
        auto it = m_connected.find(session->getUserName());
        // If A was replaced by B under one name, A's collect finds B here and must leave it alone.
        // The scan in the else branch covers a session whose user name no longer equals the key it
        // was filed under.
        if (it != m_connected.end() && it->second == session) {
            m_connected.erase(it);
            removed = true;
        } else {
            for (auto other = m_connected.begin(); other != m_connected.end(); ++other) {
                if (other->second == session) {
                    m_connected.erase(other);
                    removed = true;
                    // The erase has invalidated the iterator, so the loop must not advance it.
                    break;
                }
            }
        }
    }
    {
        std::lock_guard<Fundus::CMutex> lock(m_pendingMutex);
        auto it = std::find(m_pending.begin(), m_pending.end(), session);
        if (it != m_pending.end()) {
            m_pending.erase(it);
            removed = true;
        }
    }
    // A session that close has already taken out also ends up here and gets -1.
    if (!removed) {
        FLUMEN_LOG(logError, "[%p], collect failed, session:%p not found\n", this, static_cast<void*>(session));
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], collect session:%p\n", this, static_cast<void*>(session));
    return 0;
}

void CRtcSessionManager::close(bool force)
{
    {
        std::lock_guard<Fundus::CMutex> lock(m_pendingMutex);
        // Pending sessions get no event, with or without force; they are just forgotten.
        m_pending.clear();
    }
    if (!force)
        return;
    FLUMEN_LOG(logInfo, "[%p], destory all sessions \n", this);
    std::unique_lock<Fundus::CMutex> lock(m_connectedMutex);
    // The entry is erased before the lock is released, so no session is picked twice. The event is
    // sent unlocked because a session that ends calls collect, which takes this mutex. The table
    // may change meanwhile, so each round starts again from begin.
    while (!m_connected.empty()) {
        IRtcManagedSession* session = m_connected.begin()->second;
        m_connected.erase(m_connected.begin());
        lock.unlock();
        session->onManagerEvent(RtcSessionEvent::closeRequest, nullptr);
        lock.lock();
    }
    lock.unlock();
    FLUMEN_LOG(logInfo, "[%p], destory all sessions end \n", this);
}

int CRtcSessionManager::getStatisticInfo(Json::Value& info)
{
    const RtcFlowStatConfig flow = m_flowConfig ? m_flowConfig() : RtcFlowStatConfig{};
    int liveCount = 0;
    int vodCount = 0;
    uint64_t liveBytes = 0;
    uint64_t vodBytes = 0;
    {
        std::lock_guard<Fundus::CMutex> lock(m_connectedMutex);
        for (auto& entry : m_connected) {
            IRtcManagedSession* session = entry.second;
            int type = Corsa::statisticCounters;
            uint64_t total = 0;
            if (!session->getMediaStatistic(type, total))
                continue;
            // The mark turns a running total into the bytes since the last call: mark 5000 and
            // total 8000 give 3000. A total below the mark means the counter started over, so
            // total 1200 after mark 8000 counts as 1200.
            const uint64_t delta = total >= session->flowMark ? total - session->flowMark : total;
            // The mark moves even when flow reporting is off, so switching it on later does not
            // report the old bytes in one lump.
            session->flowMark = total;
            if (type == Corsa::statisticLive) {
                ++liveCount;
                if (flow.liveFlow)
                    liveBytes += delta;
            } else if (type == Corsa::statisticPlayback) {
                ++vodCount;
                if (flow.vodFlow)
                    vodBytes += delta;
            }
        }
    }
    info["LiveSessionCount"] = liveCount;
    info["VodSessionCount"] = vodCount;
    // Both flow keys are present even when reporting is off. When it is on, they hold whole KiB,
    // rounded down: 3000 bytes give 2.
    info["LiveFlow"] = 0;
    info["VodFlow"] = 0;
    if (flow.liveFlow)
        info["LiveFlow"] = static_cast<Json::Int>(liveBytes >> 10);
    if (flow.vodFlow)
        info["VodFlow"] = static_cast<Json::Int>(vodBytes >> 10);
    return 0;
}

void CRtcSessionManager::closeHandler()
{
    // This must be set before Close, since handle_close is what releases it; a reference stored
    // after that would keep the object forever.
    m_closing = shared_from_this();
    Close();
}

int CRtcSessionManager::handle_close(Tessel::CNetHandler*)
{
    // The owner is the CRtcSvrImpl, whose msgClosed has this same value 1. Notify comes first
    // because it still needs this object.
    Notify(m_ownerId, 1, 0);
    // May be the last reference: nothing of this object is used after it.
    std::shared_ptr<CRtcSessionManager> self = std::move(m_closing);
    return 0;
}

int CRtcSessionManager::handle_message(long, unsigned int, long)
{
    FLUMEN_LOG(logWarn, "[%p], not support \n", this);
    return 0;
}

} // namespace Ostrel::Flumen
