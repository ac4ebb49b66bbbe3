// Intake of the session manager: connections wait here for their first
// request, which decides the receiver they go to.
#include "Rtsp/Server/SessionManager.h"

#include "Component/Component.h"
#include "FlumenLog.h"
#include "Rtsp/RtspDefs.h"
#include "Rtsp/Server/ConnectionReceivers.h"
#include "Rtsp/Server/RtspOverHttpSessionManager.h"
#include "Rtsp/Server/RtspSvrSharedConfig.h"
#include "Rtsp/Server/SessionManagerSessionCalls.h"
#include "Fundus/Time.h"
#include "Tessel/SockAddr.h"
#include "Tessel/SockStream.h"

#include <cstring>
#include <new>
#include <set>
#include <vector>

namespace Ostrel::Flumen {

CSessionManager::CSessionManager(long ownerId) : CSessionManager(ownerId, Timing{}) {}

CSessionManager::CSessionManager(long ownerId, const Timing& timing) : m_ownerId(ownerId), m_timing(timing)
{
    m_tunnelManager = new (std::nothrow) CRtspOverHttpSessionManager(GetID(), this, m_timing.tickUs);
    m_udtConvert =
        Component::getComponentInstance<Corsa::IOxtsSockConvert>(Component::ClassID::local, Component::ServerInfo::none);
    m_quicConvert =
        Component::getComponentInstance<Corsa::IQuicSockConvert>(Component::ClassID::local, Component::ServerInfo::none);
    // The tick also drives the release of refused first connections, so it
    // runs from the start rather than from the first settings. It is armed
    // last: its first run may come on a reactor thread before this returns.
    m_timerId = SetTimer(m_timing.tickUs, true);
    if (m_timerId < 0) {
        FLUMEN_LOG(logError, "[%p], release timer failed\n", static_cast<void*>(this));
    }
    FLUMEN_LOG(logInfo, "[%p], create session manager\n", static_cast<void*>(this));
}

int CSessionManager::handle_close(Tessel::CNetHandler*)
{
    delete this;
    return -1;
}

size_t CSessionManager::pendingCount()
{
    Fundus::CGuard guard(m_pendingMutex);
    return m_pendingConns.size();
}

bool CSessionManager::running()
{
    Fundus::CGuard guard(m_stateMutex);
    if (m_state != tableRunning) {
        FLUMEN_LOG(logError, "[%p], m_status.status:%d error \n", static_cast<void*>(this), m_state);
        return false;
    }
    return true;
}

namespace {

std::string peerAddressOf(const Tessel::CSockStream& socket)
{
    Tessel::CSockAddrStorage remote;
    char text[128] = {};
    if (socket.GetRemoteAddr(remote) < 0 || !remote.IsValid() || remote.GetIpStr(text, sizeof(text)) == nullptr) {
        return std::string();
    }
    return text;
}

uint64_t nowMs() { return Fundus::CTime::getCurrentMilliSecond(); }

} // namespace

size_t CSessionManager::waitingCount()
{
    Fundus::CGuard guard(m_pendingMutex);
    return m_waitingConns.size();
}

bool CSessionManager::waitingFull()
{
    Fundus::CGuard guard(m_pendingMutex);
    return m_waitingConns.size() >= m_timing.waitingLimit;
}

void CSessionManager::setNoDelay(Tessel::CSockStream& socket)
{
    // Replies and media are whole writes already: Nagle would only hold a
    // short reply (or a frame's tail) back for the peer's delayed ACK.
    if (socket.SetSockNoDelay(true) < 0) {
        FLUMEN_LOG(logWarn, "[%p], TCP_NODELAY not set on fd:%d \n", static_cast<void*>(this), socket.GetHandle());
    }
}

int CSessionManager::addNewConnect(const Memory::TSharedPtr<Tessel::CSockStream>& socket)
{
    // The session cap is not checked here: a session over it answers its
    // first request with 503, which needs that request read first.
    if (!socket || !running()) {
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], RTSP SessionManager Add New Connect! sock fd:%d, socktype:%u \n",
               static_cast<void*>(this), socket->GetHandle(), static_cast<unsigned>(socket->GetType()));
    long waitUs = acceptedWaitUs;
    {
        Fundus::CGuard guard(sharedSessionConfigMutex());
        const int32_t seconds = sharedSessionConfigLocked().firstRequestSeconds;
        if (seconds > 0) {
            waitUs = static_cast<long>(seconds) * 1000000L;
        }
    }
    return park(socket, nullptr, waitUs, false);
}

int CSessionManager::addNewConnect(const Memory::TSharedPtr<Tessel::CSockStream>& socket, const char* data,
                                   const Corsa::AddSessionOption* option)
{
    const size_t length = data != nullptr ? std::strlen(data) : 0;
    if (!socket || length > static_cast<size_t>(firstRequestCapacity)) {
        FLUMEN_LOG_LIMITED(logError, "[%p], addNewConnect failed! maxConns:%d \n", static_cast<void*>(this),
                           config().maxConns);
        return -1;
    }
    if (!running()) {
        return -1;
    }
    const Corsa::AddSessionOption given = option != nullptr ? *option : Corsa::AddSessionOption();
    if (data != nullptr && std::strstr(data, "\r\n\r\n") != nullptr) {
        socket_set_Qos_LiveVideo(socket->GetHandle());
        setNoDelay(*socket);
        SniffedProtocol protocol = sniffFirstRequest(data, static_cast<int>(length), privateHttpTest());
        // Talkback and encrypted requests are the host hand-over's to sort out.
        if (protocol == SniffedProtocol::talkback || protocol == SniffedProtocol::encrypted) {
            protocol = SniffedProtocol::rtsp;
        }
        // A private request whose body is still on its way: its session reads the rest.
        if (protocol == SniffedProtocol::incomplete) {
            protocol = SniffedProtocol::privateHttp;
        }
        Memory::TSharedPtr<Tessel::CSockStream> held = socket;
        return dispatch(protocol, held, data, static_cast<int>(length), given);
    }
    return park(socket, &given, handedOverWaitUs, true);
}

CSessionManager::PendingCaps CSessionManager::pendingCaps()
{
    Fundus::CGuard guard(sharedSessionConfigMutex());
    const RtspSvrSessionConfig& settings = sharedSessionConfigLocked();
    return PendingCaps{settings.maxPendingConns, settings.maxPendingPerAddress};
}

bool CSessionManager::hasRoomLocked(const std::string& address, const PendingCaps& caps)
{
    if (caps.total >= 0 && static_cast<long>(m_pendingConns.size()) >= caps.total) {
        return false;
    }
    if (caps.perAddress < 0) {
        return true;
    }
    auto found = m_pendingPerAddress.find(address);
    return found == m_pendingPerAddress.end() || found->second < caps.perAddress;
}

CSessionManager::ConnectRef CSessionManager::oldestEvictableLocked(const std::string* address, uint64_t now)
{
    ConnectRef oldest;
    for (const auto& entry : m_pendingConns) {
        const ConnectRef& info = entry.second;
        if (address != nullptr && info->address != *address) {
            continue;
        }
        // A complete request arrives in one piece from any real client; a
        // part of one, or silence, marks a connection that can wait less.
        const bool slow = info->fill > 0 || now - info->acceptedMs >= silentEvictableMs;
        if (slow && (!oldest || info->acceptedMs < oldest->acceptedMs)) {
            oldest = info;
        }
    }
    return oldest;
}

void CSessionManager::erasePendingLocked(int fd)
{
    auto found = m_pendingConns.find(fd);
    if (found == m_pendingConns.end()) {
        return;
    }
    auto count = m_pendingPerAddress.find(found->second->address);
    if (count != m_pendingPerAddress.end() && --count->second <= 0) {
        m_pendingPerAddress.erase(count);
    }
    m_pendingConns.erase(found);
}

void CSessionManager::evictLocked(const ConnectRef& victim, const char* why)
{
    const int fd = victim->socket->GetHandle();
    FLUMEN_LOG(logWarn, "[%p], %s, fd:%d \n", static_cast<void*>(this), why, fd);
    RemoveSock(victim->socket.get());
    erasePendingLocked(fd);
    queueRelease(victim->socket);
}

int CSessionManager::registerPendingLocked(const ConnectRef& info, uint64_t now)
{
    const int fd = info->socket->GetHandle();
    m_pendingConns[fd] = info;
    ++m_pendingPerAddress[info->address];
    // The reactor's idle timer restarts on every byte; it only catches the
    // silent ones early. The tick holds every connection to its deadline.
    const long leftUs = info->deadlineMs > now ? static_cast<long>(info->deadlineMs - now) * 1000L : 1000L;
    const Memory::TSharedPtr<Tessel::CSock> sock = info->socket;
    if (RegisterSock(sock, MASK_READ, leftUs) < 0) {
        FLUMEN_LOG(logError, "[%p], register fd:%d failed\n", static_cast<void*>(this), fd);
        erasePendingLocked(fd);
        return -1;
    }
    return 0;
}

void CSessionManager::admitWaitingLocked(uint64_t now)
{
    if (m_waitingConns.empty()) {
        return;
    }
    const PendingCaps caps = pendingCaps();
    std::set<std::string> stuckAddresses; // at their cap with nothing slow to drop
    for (auto it = m_waitingConns.begin(); it != m_waitingConns.end();) {
        const ConnectRef info = *it;
        if (!hasRoomLocked(info->address, caps)) {
            if (stuckAddresses.count(info->address) != 0) {
                ++it;
                continue;
            }
            auto count = m_pendingPerAddress.find(info->address);
            const bool addressFull =
                caps.perAddress >= 0 && count != m_pendingPerAddress.end() && count->second >= caps.perAddress;
            // The address's own slowest makes room when the address is at its
            // cap (that also frees a place in the table); otherwise the
            // oldest slow one of any address.
            const ConnectRef victim = oldestEvictableLocked(addressFull ? &info->address : nullptr, now);
            if (!victim) {
                if (!addressFull) {
                    break; // the table is full of connections that may not go yet
                }
                stuckAddresses.insert(info->address);
                ++it;
                continue;
            }
            evictLocked(victim, "first request too slow, making room for a newer connection");
            continue; // one eviction makes room: look at the same connection again
        }
        it = m_waitingConns.erase(it);
        if (registerPendingLocked(info, now) < 0) {
            queueRelease(info->socket);
        }
    }
}

void CSessionManager::expireIntakeLocked(uint64_t now)
{
    std::vector<ConnectRef> late;
    for (const auto& entry : m_pendingConns) {
        if (now >= entry.second->deadlineMs) {
            late.push_back(entry.second);
        }
    }
    for (const ConnectRef& info : late) {
        evictLocked(info, "first request not complete in time");
    }
    for (auto it = m_waitingConns.begin(); it != m_waitingConns.end();) {
        if (now >= (*it)->deadlineMs) {
            FLUMEN_LOG(logWarn, "[%p], held-back connection past its deadline, fd:%d \n", static_cast<void*>(this),
                       (*it)->socket->GetHandle());
            queueRelease((*it)->socket);
            it = m_waitingConns.erase(it);
        } else {
            ++it;
        }
    }
}

int CSessionManager::park(const Memory::TSharedPtr<Tessel::CSockStream>& socket,
                          const Corsa::AddSessionOption* option, long waitUs, bool replace)
{
    const int fd = socket->GetHandle();
    setNoDelay(*socket);
    auto info = std::make_shared<ConnectInfo>();
    info->socket = socket;
    if (option != nullptr) {
        info->option = *option;
    }
    info->address = peerAddressOf(*socket);
    info->acceptedMs = nowMs();
    info->deadlineMs = info->acceptedMs + static_cast<uint64_t>(waitUs / 1000);
    const PendingCaps caps = pendingCaps();
    Fundus::CGuard guard(m_pendingMutex);
    if (fd < 1 || (!replace && m_pendingConns.count(fd) != 0)) {
        FLUMEN_LOG(logError, "[%p], fd:%d has exist already\n", static_cast<void*>(this), fd);
        return -1;
    }
    if (replace && m_pendingConns.count(fd) != 0) {
        RemoveSock(m_pendingConns[fd]->socket.get());
        erasePendingLocked(fd);
    }
    // Older held-back connections go first; a new one only queues behind them.
    if (m_waitingConns.empty() && hasRoomLocked(info->address, caps)) {
        return registerPendingLocked(info, info->acceptedMs);
    }
    if (m_waitingConns.size() >= m_timing.waitingLimit) {
        FLUMEN_LOG_LIMITED(logError, "[%p], addNewConnect failed! %zu connections wait for their first request\n",
                           static_cast<void*>(this), m_pendingConns.size() + m_waitingConns.size());
        return -1;
    }
    m_waitingConns.push_back(info);
    admitWaitingLocked(info->acceptedMs);
    return 0;
}

void CSessionManager::dropPending(int fd, const char* why)
{
    Memory::TSharedPtr<ConnectInfo> info;
    {
        Fundus::CGuard guard(m_pendingMutex);
        auto found = m_pendingConns.find(fd);
        if (found == m_pendingConns.end()) {
            return;
        }
        info = found->second;
        erasePendingLocked(fd);
        RemoveSock(info->socket.get());
        admitWaitingLocked(nowMs());
    }
    FLUMEN_LOG_LIMITED_BY(why, logWarn, "[%p], %s, fd:%d \n", static_cast<void*>(this), why, fd);
    queueRelease(info->socket);
}

int CSessionManager::handle_input_timeout(int fd)
{
    if (releaseParked(fd)) {
        return 0;
    }
    dropPending(fd, "handle_input_timeout error");
    return -1;
}

int CSessionManager::handle_exception(int fd)
{
    if (releaseParked(fd)) {
        return 0;
    }
    dropPending(fd, "handle_exception error");
    return -1;
}

int CSessionManager::handle_input(int fd)
{
    if (releaseParked(fd)) {
        return 0;
    }
    Memory::TSharedPtr<ConnectInfo> info;
    {
        Fundus::CGuard guard(m_pendingMutex);
        auto found = m_pendingConns.find(fd);
        if (found != m_pendingConns.end()) {
            info = found->second;
        }
    }
    if (!info) {
        FLUMEN_LOG(logError, "[%p], sock invalid. \n", static_cast<void*>(this));
        return 0;
    }
    if (info->fill >= firstRequestCapacity) {
        dropPending(fd, "request buffer is overflow");
        return -1;
    }
    if (nowMs() >= info->deadlineMs) {
        dropPending(fd, "first request not complete in time");
        return -1;
    }
    const int room = firstRequestCapacity - info->fill;
    int got = -1;
    switch (info->socket->GetType()) {
    case Tessel::CSock::SOCK_TYPE_TCP:
        got = info->socket->Recv(info->buffer + info->fill, static_cast<size_t>(room));
        break;
    case Tessel::CSock::SOCK_TYPE_SSL:
    case Tessel::CSock::SOCK_TYPE_SSL_ASYNC:
        got = doSslRecv(info->socket.get(), info->buffer + info->fill, room);
        break;
    case Tessel::CSock::SOCK_TYPE_UDT:
        if (m_udtConvert)
            got = m_udtConvert->recv(*info->socket, info->buffer + info->fill, static_cast<size_t>(room), 0);
        break;
    case Tessel::CSock::SOCK_TYPE_QUIC:
        if (m_quicConvert)
            got = m_quicConvert->recv(*info->socket, info->buffer + info->fill, static_cast<size_t>(room), 0);
        break;
    default:
        break; // without its converter a UDT or QUIC connection is not served
    }
    if (got == 0) {
        return 0;
    }
    if (got < 0) {
        dropPending(fd, "sock recv failed");
        return 0;
    }
    info->fill += got;
    info->buffer[info->fill] = '\0';
    SniffedProtocol protocol = sniffFirstRequest(info->buffer, info->fill, privateHttpTest());
    if (protocol == SniffedProtocol::encrypted) {
        // An envelope is dispatched once all of it has arrived.
        const EnvelopeLengthTest envelope = envelopeLengthTest();
        if (envelope != nullptr) {
            const int whole = envelope(info->buffer, info->fill);
            if (whole <= 0 || whole > info->fill) {
                protocol = SniffedProtocol::incomplete;
            }
        }
    }
    if (protocol == SniffedProtocol::incomplete) {
        // A part of a request makes this connection one that newer ones may
        // displace; let any that wait try.
        Fundus::CGuard guard(m_pendingMutex);
        admitWaitingLocked(nowMs());
        return 0;
    }
    socket_set_Qos_LiveVideo(fd);
    RemoveSock(info->socket.get());
    {
        // Off the table before dispatch, so that the slot is free for the next.
        Fundus::CGuard guard(m_pendingMutex);
        auto found = m_pendingConns.find(fd);
        if (found != m_pendingConns.end() && found->second == info) {
            erasePendingLocked(fd);
        }
        admitWaitingLocked(nowMs());
    }
    const int result = dispatch(protocol, info->socket, info->buffer, info->fill, info->option);
    queueRelease(info->socket);
    return result;
}

int CSessionManager::dispatch(SniffedProtocol protocol, Memory::TSharedPtr<Tessel::CSockStream>& socket,
                              const char* data, int length, const Corsa::AddSessionOption& option)
{
    const ConnectionReceiver receiver = connectionReceiver(protocol);
    if (receiver == nullptr) {
        FLUMEN_LOG_LIMITED_BY(protocol, logWarn, "[%p], %s connection on fd:%d is not served here, closing it\n",
                              static_cast<void*>(this), sniffedProtocolName(protocol), socket->GetHandle());
        return -1;
    }
    if (receiver(*this, socket, data, length, option) != 0) {
        FLUMEN_LOG_LIMITED_BY(protocol, logWarn, "[%p], %s receiver refused fd:%d\n", static_cast<void*>(this),
                              sniffedProtocolName(protocol), socket->GetHandle());
        return -1;
    }
    return 0;
}

} // namespace Ostrel::Flumen
