/*
 * Opens, binds and drives UDP sockets, including multicast membership and options. Open creates a
 * descriptor, binds it by one of two routes, stores it and joins the group if the local address is
 * one; SetRemote then allows Send without an address. Receives and sends give a byte count, 0 when
 * the call should be tried again, or -1. Unicast port sharing is tracked by descriptor number
 * outside this class, so the methods that give up a descriptor drop its entry first.
 */
#include "Tessel/SockDgram.h"

#include "SockFd.h"
#include "UdpPortShare.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace Tessel {

namespace {

bool isMulticast(const CSockAddr& a)
{
    if (a.GetAddrType() == CSockAddr::ADDR_TYPE_IPV4)
        return IN_MULTICAST(ntohl(a.GetIp()));
    uint8_t b[16];
    return a.GetIpv6Bytes(b) == 0 && b[0] == 0xff;
}

int recvResult(ssize_t n)
{
    // An empty datagram also gives 0, so callers cannot tell it from "nothing to read".
    if (n >= 0)
        return static_cast<int>(n);
    return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
}

} // namespace

CSockDgram::CSockDgram() : CSock(SOCK_TYPE_UDP) {}

// This runs before the base destructor closes the descriptor; after that the system may give the
// same number to another socket.
CSockDgram::~CSockDgram() { Detail::forgetSharedUnicast(m_fd); }

int CSockDgram::Close()
{
    // The entry must go before the close, because a freed number can be reused at once.
    Detail::forgetSharedUnicast(m_fd);
    return CSock::Close();
}

int CSockDgram::Detach()
{
    Detail::forgetSharedUnicast(m_fd);
    return CSock::Detach();
}

int CSockDgram::Open(const char* ip, unsigned short port, bool reuse, bool multicast)
{
    if (!ip)
        return -1;
    CSockAddrStorage addr;
    if (addr.SetAddr(ip, port) != 0)
        return -1;
    return Open(addr, reuse, multicast);
}

int CSockDgram::Open(const CSockAddr& local, bool reuse, bool multicast)
{
    if (!local.IsValid())
        return -1;
    // From here on the old socket is gone, even if the new one fails to open.
    Close();
    bool v6 = local.GetAddrType() == CSockAddr::ADDR_TYPE_IPV6;
    int fd = Detail::openSocket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return -1;
    // Members of a group share its port, with any program on this machine;
    // a unicast port is shared only among this process's own sockets.
    const bool group = multicast || isMulticast(local);
    int one = 1;
    if (reuse && group)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (v6) {
        int zero = 0;
        // Turning this off lets one IPv6 socket also receive IPv4, and it has to happen before
        // bind.
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof(zero));
    }
    const int bound = reuse && !group ? Detail::bindSharedUnicast(fd, local.GetSockAddr(), local.GetSockAddrLen())
                                      : bind(fd, local.GetSockAddr(), local.GetSockAddrLen());
    if (bound != 0) {
        Detail::closeFd(fd);
        return -1;
    }
    // JoinGroup works on m_fd, so the handle is stored first; if joining fails, Close undoes both.
    SetHandle(fd);
    if (isMulticast(local) && JoinGroup(local) != 0) {
        Close();
        return -1;
    }
    return 0;
}

int CSockDgram::JoinGroup(const CSockAddr& group, uint32_t ifAddrHostOrder)
{
    if (m_fd < 0)
        return -1;
    if (group.GetAddrType() == CSockAddr::ADDR_TYPE_IPV4) {
        ip_mreq mreq{};
        mreq.imr_multiaddr.s_addr = group.GetIp();
        mreq.imr_interface.s_addr = htonl(ifAddrHostOrder);
        return setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof(mreq)) == 0 ? 0 : -1;
    }
    ipv6_mreq mreq6{};
    if (group.GetIpv6Bytes(mreq6.ipv6mr_multiaddr.s6_addr) != 0)
        return -1;
    // Index 0 leaves the choice of interface to the system; the interface argument applies to IPv4
    // only.
    mreq6.ipv6mr_interface = 0;
    return setsockopt(m_fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &mreq6, sizeof(mreq6)) == 0 ? 0 : -1;
}

int CSockDgram::SetRemote(const CSockAddr& remote)
{
    if (m_fd < 0 || !remote.IsValid())
        return -1;
    // On UDP this sends nothing: it fixes the default destination and makes the kernel discard
    // datagrams from other senders.
    return ::connect(m_fd, remote.GetSockAddr(), remote.GetSockAddrLen()) == 0 ? 0 : -1;
}

int CSockDgram::Recv(void* buf, size_t len)
{
    if (m_fd < 0 || !buf)
        return -1;
    return recvResult(::recv(m_fd, buf, len, 0));
}

int CSockDgram::Recv(void* buf, size_t len, CSockAddrStorage& from)
{
    if (m_fd < 0 || !buf)
        return -1;
    sockaddr_storage ss{};
    socklen_t sl = sizeof(ss);
    ssize_t n = ::recvfrom(m_fd, buf, len, 0, reinterpret_cast<sockaddr*>(&ss), &sl);
    // The sender is written only on success, so from keeps its old value otherwise.
    if (n >= 0)
        from.SetSockAddr(reinterpret_cast<sockaddr*>(&ss), sl);
    return recvResult(n);
}

int CSockDgram::Send(const void* buf, size_t len)
{
    return CSock::Send(buf, len);
}

int CSockDgram::SendTo(const void* buf, size_t len, const CSockAddr& to)
{
    if (m_fd < 0 || (!buf && len) || !to.IsValid())
        return -1;
    ssize_t n = ::sendto(m_fd, buf, len, MSG_NOSIGNAL, to.GetSockAddr(), to.GetSockAddrLen());
    if (n >= 0)
        return static_cast<int>(n);
    return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
}

int CSockDgram::SetMulticastTTL(int ttl)
{
    if (m_fd < 0)
        return -1;
    CSockAddrStorage local;
    GetLocalAddr(local);
    if (local.GetAddrType() == CSockAddr::ADDR_TYPE_IPV6) {
        int hops = ttl;
        int rc = setsockopt(m_fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof(hops));
        // A dual-stack socket may also send to IPv4 groups.
        unsigned char t = static_cast<unsigned char>(ttl);
        setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_TTL, &t, sizeof(t));
        // The IPv6 option alone decides the result; the IPv4 one is an extra whose failure is
        // ignored.
        return rc == 0 ? 0 : -1;
    }
    unsigned char t = static_cast<unsigned char>(ttl);
    return setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_TTL, &t, sizeof(t)) == 0 ? 0 : -1;
}

int CSockDgram::SetMulticastIf(uint32_t ifAddrHostOrder)
{
    if (m_fd < 0)
        return -1;
    in_addr a{};
    a.s_addr = htonl(ifAddrHostOrder);
    return setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof(a)) == 0 ? 0 : -1;
}

int CSockDgram::SetMulticastLoop(bool on)
{
    if (m_fd < 0)
        return -1;
    unsigned char v = on ? 1 : 0;
    int rc = setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_LOOP, &v, sizeof(v));
    unsigned int v6 = on ? 1 : 0;
    int rc6 = setsockopt(m_fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &v6, sizeof(v6));
    // An IPv4 socket refuses the IPv6 option, so one success is enough.
    return (rc == 0 || rc6 == 0) ? 0 : -1;
}

int CSockDgram::Attach(int fd, bool needClose)
{
    // The base Attach replaces m_fd, so the old number is used while it is still known.
    Detail::forgetSharedUnicast(m_fd);
    return CSock::Attach(fd, needClose);
}

} // namespace Tessel
