/*
 * Binds UDP sockets so that several in this process can hold one port, and remembers which
 * descriptor holds which. Two maps mirror each other, port to descriptors and descriptor to port,
 * and both change together under g_mutex. A bind looks up the current holders, opens the port to
 * sharing for that one call, then records the new socket.
 */
#include "UdpPortShare.h"

#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

namespace Tessel::Detail {

namespace {

std::mutex g_mutex;
std::map<uint16_t, std::vector<int>> g_holders; // port -> descriptors
std::map<int, uint16_t> g_portOf;

// The local port of a bound datagram socket; 0 when fd is none.
uint16_t boundUdpPort(int fd)
{
    // A closed descriptor or a TCP socket fails this test, so a stale record yields 0 and not
    // somebody else's port.
    int type = 0;
    socklen_t typeLength = sizeof(type);
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_DGRAM)
        return 0;
    sockaddr_storage local{};
    socklen_t length = sizeof(local);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    if (local.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port);
    if (local.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(local).sin6_port);
    return 0;
}

uint16_t portOf(const sockaddr* addr)
{
    if (addr->sa_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(addr)->sin_port);
    if (addr->sa_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(addr)->sin6_port);
    return 0;
}

void setReuse(int fd, bool on)
{
    const int value = on ? 1 : 0;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &value, sizeof(value));
}

// The caller must hold g_mutex. A port whose last descriptor goes loses its map entry as well.
void forgetLocked(int fd)
{
    auto found = g_portOf.find(fd);
    if (found == g_portOf.end())
        return;
    auto holders = g_holders.find(found->second);
    if (holders != g_holders.end()) {
        holders->second.erase(std::remove(holders->second.begin(), holders->second.end(), fd),
                              holders->second.end());
        if (holders->second.empty())
            g_holders.erase(holders);
    }
    g_portOf.erase(found);
}

} // namespace

int bindSharedUnicast(int fd, const sockaddr* addr, socklen_t length)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Descriptor numbers are reused, so an old record under this number must go before a new one
    // is made.
    forgetLocked(fd);
    const uint16_t wanted = portOf(addr);
    std::vector<int> holders;
    // Port 0 lets the kernel choose, so there are no holders to prepare.
    if (wanted != 0) {
        auto found = g_holders.find(wanted);
        if (found != g_holders.end()) {
            // Only descriptors that still are datagram sockets on the port.
            for (int holder : found->second)
                if (boundUdpPort(holder) == wanted)
                    holders.push_back(holder);
        }
    }
    // Both sides need the option during bind. With descriptor 7 on port 5000 and 9 joining, it
    // goes on for 7 and 9, then off for both, and the record becomes 5000 -> {7, 9}.
    for (int holder : holders)
        setReuse(holder, true);
    if (!holders.empty())
        setReuse(fd, true);
    const int result = bind(fd, addr, length);
    // Saved because the setsockopt calls below may overwrite errno.
    const int bindError = errno;
    for (int holder : holders)
        setReuse(holder, false);
    setReuse(fd, false);
    if (result != 0) {
        errno = bindError;
        return -1;
    }
    // Read back from the socket, as this gives the real port even when 0 was asked for.
    const uint16_t port = boundUdpPort(fd);
    if (port != 0) {
        g_holders[port].push_back(fd);
        g_portOf[fd] = port;
    }
    return 0;
}

void forgetSharedUnicast(int fd)
{
    if (fd < 0)
        return;
    std::lock_guard<std::mutex> lock(g_mutex);
    forgetLocked(fd);
}

} // namespace Tessel::Detail
