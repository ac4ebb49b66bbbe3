#pragma once
// A blocking connect, then non-blocking reads and writes, for the load clients.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace Bench {

// The connected descriptor, or -1. spread > 0, towards an IPv4 loopback
// address: the connection comes from 127.0.(1 + spread / 200).(spread % 200
// + 1), so that servers capping connections per peer address see a few
// hundred clients per address, as from many hosts.
inline int connectNonBlocking(const std::string& host, int port, int spread = 0)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
    int fd = socket(found->ai_family, SOCK_STREAM, 0);
    if (fd >= 0 && spread > 0 && found->ai_family == AF_INET &&
        (ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr) >> 24) == 127) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl((127u << 24) | (static_cast<uint32_t>(1 + spread / 200) << 8) |
                                     static_cast<uint32_t>(spread % 200 + 1));
        if (bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
            close(fd);
            fd = -1;
        }
    }
    if (fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
        close(fd);
        fd = -1;
    }
    freeaddrinfo(found);
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

} // namespace Bench
