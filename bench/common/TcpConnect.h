#pragma once
// A blocking connect, then non-blocking reads and writes, for the load clients.

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Bench {

// The connected descriptor, or -1.
// With a loopback IPv4 server, a spread > 0 connects from 127.0.0.(2 + k)
// (k = sourceIndex / spread, up to 250 addresses), so that a fan-out of
// many clients meets the servers' per-address session caps as clients from
// many players would, not as one address.
inline int connectNonBlocking(const std::string& host, int port, size_t sourceIndex = 0, size_t spread = 0)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
    int fd = socket(found->ai_family, SOCK_STREAM, 0);
    if (fd >= 0 && spread > 0 && found->ai_family == AF_INET) {
        const auto* to = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
        if ((ntohl(to->sin_addr.s_addr) >> 24) == 127) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = htonl(0x7f000002u + static_cast<uint32_t>((sourceIndex / spread) % 250));
            if (bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
                close(fd);
                fd = -1;
            }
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
