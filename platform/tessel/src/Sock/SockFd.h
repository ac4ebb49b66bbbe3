#pragma once

#include <chrono>
#include <cstddef>

// Descriptor helpers shared by the socket classes (private to Tessel).

struct sockaddr;

namespace Tessel::Detail {

// Moves fd to a number >= 3 (close-on-exec) and makes it non-blocking;
// returns the new fd or -1 (the old one is closed in every case of failure).
int prepareFd(int fd);
// socket(2) with the rules above.
int openSocket(int family, int type, int protocol);
void closeFd(int fd);
// Waits up to timeoutMs (<0 forever) for POLLIN (forWrite false) or POLLOUT.
// 1 ready, 0 time-out, -1 error.
int waitFd(int fd, bool forWrite, long timeoutMs);

// Send_n of the stream sockets: calls send(p, n) -> bytes / <0 until all of
// buf is out, waiting for writability between partial sends (each wait at
// most maxWaitMs, -1 for no cap). len on success, 0 on time-out, -1 on error.
template <class SendFn>
int sendAll(int fd, const void* buf, size_t len, long timeoutUs, long maxWaitMs, SendFn send)
{
    if (fd < 0 || (!buf && len))
        return -1;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::microseconds(timeoutUs < 0 ? 0 : timeoutUs);
    const char* p = static_cast<const char*>(buf);
    size_t done = 0;
    while (done < len) {
        const int n = send(p + done, len - done);
        if (n < 0)
            return -1;
        done += static_cast<size_t>(n);
        if (done == len)
            break;
        long waitMs = -1;
        if (timeoutUs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return 0;
            waitMs = static_cast<long>(left);
        }
        if (maxWaitMs >= 0 && (waitMs < 0 || waitMs > maxWaitMs))
            waitMs = maxWaitMs;
        if (waitFd(fd, true, waitMs) < 0)
            return -1;
    }
    return static_cast<int>(len);
}

} // namespace Tessel::Detail
