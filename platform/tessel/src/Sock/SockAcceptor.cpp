#include "Tessel/SockAcceptor.h"

#include "SockFd.h"

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Tessel {

CSockAcceptor::CSockAcceptor() : CSock(SOCK_TYPE_TCP), m_spareFd(-1) {}

CSockAcceptor::~CSockAcceptor()
{
    CSockAcceptor::Close();
    Detail::closeFd(m_spareFd);
}

int CSockAcceptor::Open(const CSockAddr& local, bool block, int backlog)
{
    if (!local.IsValid())
        return -1;
    Close();
    bool v6 = local.GetAddrType() == CSockAddr::ADDR_TYPE_IPV6;
    int fd = Detail::openSocket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    int one = 1, zero = 0;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (v6)
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof(zero));
    if (bind(fd, local.GetSockAddr(), local.GetSockAddrLen()) != 0 ||
        listen(fd, backlog > 0 ? backlog : SOMAXCONN) != 0) {
        Detail::closeFd(fd);
        return -1;
    }
    SetHandle(fd);
    if (m_spareFd < 0)
        m_spareFd = Detail::prepareFd(open("/dev/null", O_RDONLY | O_CLOEXEC));
    return 0;
}

int CSockAcceptor::AcceptFd(CSockAddrStorage* peer)
{
    if (m_fd < 0)
        return -1;
    sockaddr_storage ss{};
    socklen_t len = sizeof(ss);
    int fd = accept4(m_fd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        if ((errno == EMFILE || errno == ENFILE) && m_spareFd >= 0) {
            // Use the reserved descriptor to take the connection off the
            // backlog and drop it, then reserve again.
            Detail::closeFd(m_spareFd);
            m_spareFd = -1;
            int dropped = accept(m_fd, nullptr, nullptr);
            Detail::closeFd(dropped);
            m_spareFd = Detail::prepareFd(open("/dev/null", O_RDONLY | O_CLOEXEC));
        }
        return -1;
    }
    fd = Detail::prepareFd(fd);
    if (fd < 0)
        return -1;
    if (peer)
        peer->SetSockAddr(reinterpret_cast<sockaddr*>(&ss), len);
    return fd;
}

int CSockAcceptor::Accept(CSockStream& stream, CSockAddrStorage* peer)
{
    int fd = AcceptFd(peer);
    if (fd < 0)
        return -1;
    if (stream.Attach(fd, true) != 0) {
        Detail::closeFd(fd);
        return -1;
    }
    return 0;
}

int CSockAcceptor::Close()
{
    // A reactor thread inside a call on this descriptor (taking it out of
    // its poll set) holds the socket open past close(), and a reopen on the
    // same port in that moment is refused. Shutting the listener down frees
    // the port at once, whoever still holds the descriptor.
    if (m_fd >= 0 && m_needClose)
        ::shutdown(m_fd, SHUT_RDWR);
    return CSock::Close();
}

} // namespace Tessel
