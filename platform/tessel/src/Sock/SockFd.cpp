/*
 * Creates, adjusts, closes and waits on descriptors for the socket classes, and at load time fills
 * any free standard descriptor with /dev/null.
 */
#include "SockFd.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Tessel::Detail {

namespace {

// Callers take a handle <= 0 as "no socket" and some close anything below 3,
// so the standard descriptors must never be free for a socket to take.
__attribute__((constructor)) void keepStandardFdsTaken()
{
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            int n = open("/dev/null", O_RDWR);
            // open takes the lowest free number, which is normally fd itself, so the copy is
            // rarely needed.
            if (n >= 0 && n != fd) {
                dup2(n, fd);
                close(n);
            }
        }
    }
}

} // namespace

int prepareFd(int fd)
{
    if (fd < 0)
        return -1;
    if (fd < 3) {
        // The 3 is a lower bound: the copy gets the first free number from there up.
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        close(fd);
        if (moved < 0)
            return -1;
        fd = moved;
    } else {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int openSocket(int family, int type, int protocol)
{
    int fd = socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (fd < 0)
        return -1;
    return prepareFd(fd);
}

void closeFd(int fd)
{
    if (fd >= 0)
        close(fd);
}

int waitFd(int fd, bool forWrite, long timeoutMs)
{
    pollfd p{fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    for (;;) {
        int rc = poll(&p, 1, timeoutMs < 0 ? -1 : static_cast<int>(timeoutMs));
        // An interrupted wait starts again with the full time-out, so signals can lengthen it.
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0)
            return -1;
        // Errors and hang-ups count as ready too; the caller's next read or write reports them.
        return rc > 0 ? 1 : 0;
    }
}

} // namespace Tessel::Detail
