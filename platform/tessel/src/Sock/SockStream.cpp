/*
 * Opens, connects and reads a TCP socket whose connect may finish later than the call that started
 * it. m_connectState ties the methods together: 0 is connected or nothing started, -1 pending, -2
 * failed. Connect sets it, GetConnectStatus moves it on from -1, and Close and Attach put it back
 * to 0.
 */
#include "Tessel/SockStream.h"

#include "SockFd.h"

#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>

namespace Tessel {

CSockStream::CSockStream() : CSock(SOCK_TYPE_TCP), m_connectState(0) {}
CSockStream::CSockStream(SOCKET_TYPE type) : CSock(type), m_connectState(0) {}

int CSockStream::OpenEx(const CSockAddr& local, bool reuseAddr)
{
    // Checked before Close, so an invalid address leaves the current socket as it was.
    if (!local.IsValid())
        return -1;
    Close();
    int family = local.GetAddrType() == CSockAddr::ADDR_TYPE_IPV6 ? AF_INET6 : AF_INET;
    int fd = Detail::openSocket(family, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    if (reuseAddr)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (bind(fd, local.GetSockAddr(), local.GetSockAddrLen()) != 0) {
        // The object does not hold fd until SetHandle, so a failed bind has to close it here.
        Detail::closeFd(fd);
        return -1;
    }
    SetHandle(fd);
    return 0;
}

int CSockStream::Connect(const CSockAddr& remote)
{
    if (!remote.IsValid())
        return -1;
    int family = remote.GetAddrType() == CSockAddr::ADDR_TYPE_IPV6 ? AF_INET6 : AF_INET;
    // A socket already bound by OpenEx is kept, and with it the chosen local address.
    if (m_fd < 0) {
        int fd = Detail::openSocket(family, SOCK_STREAM, 0);
        if (fd < 0)
            return -1;
        SetHandle(fd);
    }
    int rc = ::connect(m_fd, remote.GetSockAddr(), remote.GetSockAddrLen());
    if (rc == 0) {
        m_connectState = 0;
        return 0;
    }
    // An interrupted connect goes on in the kernel, so EINTR counts as pending too. The 0 returned
    // here means started, not connected.
    if (errno == EINPROGRESS || errno == EINTR) {
        m_connectState = -1;
        return 0;
    }
    m_connectState = -2;
    return -1;
}

int CSockStream::ConnectEx(const CSockAddr& remote, bool block, int timeoutMs)
{
    if (Connect(remote) < 0)
        return -1;
    if (!block)
        return 0;
    // Running out of time leaves the state at -1, so GetConnectStatus can still be polled
    // afterwards.
    if (m_connectState == -1 && Detail::waitFd(m_fd, true, timeoutMs > 0 ? timeoutMs : -1) <= 0)
        return -1;
    return GetConnectStatus() == 0 ? 0 : -1;
}

int CSockStream::GetConnectStatus()
{
    if (m_fd < 0)
        return -2;
    if (m_connectState != -1)
        return m_connectState;
    int ready = Detail::waitFd(m_fd, true, 0);
    if (ready == 0)
        return -1;
    int err = 0;
    socklen_t len = sizeof(err);
    // Reading SO_ERROR also clears it. The outcome is therefore stored in m_connectState, since a
    // second read would show no error.
    if (ready < 0 || getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
        m_connectState = -2;
        return -2;
    }
    // Writable without error: make sure the peer is really there.
    sockaddr_storage ss{};
    socklen_t sl = sizeof(ss);
    m_connectState = getpeername(m_fd, reinterpret_cast<sockaddr*>(&ss), &sl) == 0 ? 0 : -2;
    return m_connectState;
}

int CSockStream::Recv(void* buf, size_t len)
{
    if (m_fd < 0 || !buf)
        return -1;
    // recv with length 0 may also give 0, which below would be taken for the peer's close.
    if (len == 0)
        return 0;
    ssize_t n = ::recv(m_fd, buf, len, 0);
    if (n > 0)
        return static_cast<int>(n);
    if (n == 0)
        return -1; // orderly close by the peer
    return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
}

int CSockStream::Send(const void* buf, size_t len)
{
    return CSock::Send(buf, len);
}

int CSockStream::Send_n(const void* buf, size_t len, long timeoutUs)
{
    return Detail::sendAll(m_fd, buf, len, timeoutUs, -1, [this](const char* p, size_t n) { return Send(p, n); });
}

int CSockStream::Close()
{
    m_connectState = 0;
    return CSock::Close();
}

int CSockStream::Attach(int fd, bool needClose)
{
    // An adopted descriptor counts as connected: GetConnectStatus then answers 0 without asking
    // the kernel.
    m_connectState = 0;
    return CSock::Attach(fd, needClose);
}

} // namespace Tessel
