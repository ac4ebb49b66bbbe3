#include "support/LoopbackConnect.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace TestSupport {

namespace {

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

} // namespace

int connectFromAddress(const std::string& from, int port, ConnectMode mode)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    // The local port is still 0, so the system picks one and bind fixes just the address.
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        close(fd);
        return -1;
    }
    if (mode == ConnectMode::nonBlocking) {
        setNonBlocking(fd);
    }
    // EINPROGRESS means the handshake is still running: the descriptor is returned, and the caller
    // must wait for the outcome before using it.
    if (connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0 &&
        !(mode == ConnectMode::nonBlocking && errno == EINPROGRESS)) {
        close(fd);
        return -1;
    }
    if (mode == ConnectMode::waitThenNonBlocking) {
        setNonBlocking(fd);
    }
    return fd;
}

int connectFromAddress(const std::string& from, int port, std::chrono::seconds receiveTimeout)
{
    const int fd = connectFromAddress(from, port, ConnectMode::blocking);
    if (fd >= 0) {
        // Set after connecting, so it limits reads and not the connect; a zero timeout means reads
        // wait without limit.
        timeval timeout{static_cast<time_t>(receiveTimeout.count()), 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    }
    return fd;
}

} // namespace TestSupport
