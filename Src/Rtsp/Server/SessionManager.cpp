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
#include "Tessel/SockStream.h"

#include <cstring>
#include <new>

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
    if (m_state != 0) {
        FLUMEN_LOG(logError, "[%p], m_status.status:%d error \n", static_cast<void*>(this), m_state);
        return false;
    }
    return true;
}

bool CSessionManager::refusedByLimits()
{
    const RtspSvrSessionConfig settings = config();
    const long counted = static_cast<long>(SessionCalls::countedSessions());
    if (settings.maxConns >= 0 && counted > static_cast<long>(settings.maxConns) + 10) {
        FLUMEN_LOG(logError, "[%p], addNewConnect failed! maxConns:%d \n", static_cast<void*>(this),
                   settings.maxConns);
        return true;
    }
    Fundus::CGuard guard(m_pendingMutex);
    const long waiting = static_cast<long>(m_pendingConns.size());
    if (settings.maxPendingConns >= 0 && waiting >= settings.maxPendingConns) {
        FLUMEN_LOG(logError, "[%p], addNewConnect failed! %ld connections wait for their first request\n",
                   static_cast<void*>(this), waiting);
        return true;
    }
    return false;
}

int CSessionManager::addNewConnect(const Memory::TSharedPtr<Tessel::CSockStream>& socket)
{
    if (!socket || refusedByLimits() || !running()) {
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], RTSP SessionManager Add New Connect! sock fd:%d, socktype:%u \n",
               static_cast<void*>(this), socket->GetHandle(), static_cast<unsigned>(socket->GetType()));
    return park(socket, nullptr, acceptedWaitUs, false);
}

int CSessionManager::addNewConnect(const Memory::TSharedPtr<Tessel::CSockStream>& socket, const char* data,
                                   const Corsa::AddSessionOption* option)
{
    const size_t length = data != nullptr ? std::strlen(data) : 0;
    if (!socket || length > static_cast<size_t>(firstRequestCapacity) || refusedByLimits()) {
        FLUMEN_LOG(logError, "[%p], addNewConnect failed! maxConns:%d \n", static_cast<void*>(this),
                   config().maxConns);
        return -1;
    }
    if (!running()) {
        return -1;
    }
    const Corsa::AddSessionOption given = option != nullptr ? *option : Corsa::AddSessionOption();
    if (data != nullptr && std::strstr(data, "\r\n\r\n") != nullptr) {
        socket_set_Qos_LiveVideo(socket->GetHandle());
        SniffedProtocol protocol = sniffFirstRequest(data, static_cast<int>(length), privateHttpTest());
        // Talkback and encrypted requests are the host hand-over's to sort out.
        if (protocol == SniffedProtocol::talkback || protocol == SniffedProtocol::encrypted) {
            protocol = SniffedProtocol::rtsp;
        }
        Memory::TSharedPtr<Tessel::CSockStream> held = socket;
        return dispatch(protocol, held, data, static_cast<int>(length), given);
    }
    return park(socket, &given, handedOverWaitUs, true);
}

int CSessionManager::park(const Memory::TSharedPtr<Tessel::CSockStream>& socket,
                          const Corsa::AddSessionOption* option, long waitUs, bool replace)
{
    const int fd = socket->GetHandle();
    auto info = std::make_shared<ConnectInfo>();
    info->socket = socket;
    if (option != nullptr) {
        info->option = *option;
    }
    Fundus::CGuard guard(m_pendingMutex);
    if (fd < 1 || (!replace && m_pendingConns.count(fd) != 0)) {
        FLUMEN_LOG(logError, "[%p], fd:%d has exist already\n", static_cast<void*>(this), fd);
        return -1;
    }
    m_pendingConns[fd] = info;
    const Memory::TSharedPtr<Tessel::CSock> sock = socket;
    if (RegisterSock(sock, MASK_READ, waitUs) < 0) {
        FLUMEN_LOG(logError, "[%p], register fd:%d failed\n", static_cast<void*>(this), fd);
        m_pendingConns.erase(fd);
        return -1;
    }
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
        m_pendingConns.erase(found);
    }
    FLUMEN_LOG(logWarn, "[%p], %s, fd:%d \n", static_cast<void*>(this), why, fd);
    RemoveSock(info->socket.get());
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
    const SniffedProtocol protocol = sniffFirstRequest(info->buffer, info->fill, privateHttpTest());
    if (protocol == SniffedProtocol::incomplete) {
        return 0;
    }
    socket_set_Qos_LiveVideo(fd);
    RemoveSock(info->socket.get());
    const int result = dispatch(protocol, info->socket, info->buffer, info->fill, info->option);
    queueRelease(info->socket);
    {
        Fundus::CGuard guard(m_pendingMutex);
        m_pendingConns.erase(fd);
    }
    return result;
}

int CSessionManager::dispatch(SniffedProtocol protocol, Memory::TSharedPtr<Tessel::CSockStream>& socket,
                              const char* data, int length, const Corsa::AddSessionOption& option)
{
    const ConnectionReceiver receiver = connectionReceiver(protocol);
    if (receiver == nullptr) {
        FLUMEN_LOG(logWarn, "[%p], %s connection on fd:%d is not served here, closing it\n",
                   static_cast<void*>(this), sniffedProtocolName(protocol), socket->GetHandle());
        return -1;
    }
    if (receiver(*this, socket, data, length, option) != 0) {
        FLUMEN_LOG(logWarn, "[%p], %s receiver refused fd:%d\n", static_cast<void*>(this),
                   sniffedProtocolName(protocol), socket->GetHandle());
        return -1;
    }
    return 0;
}

} // namespace Ostrel::Flumen
