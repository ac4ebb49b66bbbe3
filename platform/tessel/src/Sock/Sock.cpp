/*
 * Pairs one descriptor with a flag that says whether this object must close it, and wraps the
 * socket calls made on it. SetHandle and Attach put a descriptor in; Close and Detach take it out
 * and reset the pair to -1 and owned. No lock is taken here, so sharing one object between threads
 * needs locking by the caller.
 */
#include "Tessel/Sock.h"

#include "SockFd.h"

#include <cerrno>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace Tessel {

CSock::CSock(SOCKET_TYPE type) : m_type(type), m_fd(-1), m_needClose(true) {}

CSock::~CSock()
{
    if (m_fd >= 0 && m_needClose)
        Detail::closeFd(m_fd);
}

int CSock::Close()
{
    if (m_fd < 0)
        return -1;
    // A borrowed descriptor is only forgotten and stays open for its owner.
    if (m_needClose)
        Detail::closeFd(m_fd);
    m_fd = -1;
    m_needClose = true;
    return 0;
}

int CSock::Shutdown()
{
    if (m_fd < 0)
        return -1;
    return ::shutdown(m_fd, SHUT_RDWR) == 0 ? 0 : -1;
}

void CSock::SetHandle(int fd, bool needClose)
{
    // The previous descriptor is overwritten, not closed, so a caller closes it first, as Attach
    // does.
    m_fd = fd;
    m_needClose = needClose;
}

int CSock::Attach(int fd, bool needClose)
{
    if (fd < 0)
        return -1;
    CSock::Close(); // not the virtual one: derived classes call this under their own locks
    if (needClose) {
        // prepareFd may hand back another number (1 becomes 3 or higher), so its result must
        // replace fd.
        fd = Detail::prepareFd(fd);
        if (fd < 0)
            return -1;
    } else if (fd < 3) {
        // A borrowed descriptor cannot be moved; refuse rather than hand
        // out a handle callers read as "none".
        return -1;
    }
    SetHandle(fd, needClose);
    return 0;
}

int CSock::Detach()
{
    int fd = m_fd;
    m_fd = -1;
    m_needClose = true;
    return fd;
}

int CSock::Send(const void* buf, size_t len)
{
    if (m_fd < 0 || (!buf && len))
        return -1;
    ssize_t n = ::send(m_fd, buf, len, MSG_NOSIGNAL);
    if (n >= 0)
        return static_cast<int>(n);
    // A full send buffer or an interrupted call gives 0, meaning try again later; -1 is left for
    // other errors.
    return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
}

int CSock::GetRemoteAddr(CSockAddrStorage& addr) const
{
    sockaddr_storage ss{};
    socklen_t len = sizeof(ss);
    if (m_fd < 0 || getpeername(m_fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0)
        return -1;
    return addr.SetSockAddr(reinterpret_cast<sockaddr*>(&ss), len);
}

int CSock::GetLocalAddr(CSockAddrStorage& addr) const
{
    sockaddr_storage ss{};
    socklen_t len = sizeof(ss);
    if (m_fd < 0 || getsockname(m_fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0)
        return -1;
    return addr.SetSockAddr(reinterpret_cast<sockaddr*>(&ss), len);
}

namespace {
int setIntOpt(int fd, int level, int name, int value)
{
    if (fd < 0)
        return -1;
    return setsockopt(fd, level, name, &value, sizeof(value)) == 0 ? 0 : -1;
}
} // namespace

int CSock::SetSockNoDelay(bool on) { return setIntOpt(m_fd, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }
int CSock::SetSendBufSize(int bytes) { return setIntOpt(m_fd, SOL_SOCKET, SO_SNDBUF, bytes); }
int CSock::SetRecvBufSize(int bytes) { return setIntOpt(m_fd, SOL_SOCKET, SO_RCVBUF, bytes); }
int CSock::SetReuseAddr(bool on) { return setIntOpt(m_fd, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0); }

int CSock::SetTos(int tos)
{
    CSockAddrStorage local;
    if (GetLocalAddr(local) != 0)
        return -1;
    // The socket's own family picks the option, as IPv6 carries a traffic class where IPv4 has
    // TOS.
    if (local.GetAddrType() == CSockAddr::ADDR_TYPE_IPV6)
        return setIntOpt(m_fd, IPPROTO_IPV6, IPV6_TCLASS, tos);
    return setIntOpt(m_fd, IPPROTO_IP, IP_TOS, tos);
}

int CSock::GetLastError()
{
    // Read this right after the failing call, since later calls on the same thread may change
    // errno.
    return errno;
}

} // namespace Tessel
