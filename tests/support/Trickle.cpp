#include "support/Trickle.h"

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

namespace TestSupport {

std::vector<long> trickleUntilClosed(const std::vector<int>& fds, const std::vector<uint8_t>& bytes, int limitMs)
{
    using Clock = std::chrono::steady_clock;
    std::vector<long> lasted(fds.size(), -1);
    const auto start = Clock::now();
    size_t open = fds.size();
    for (size_t at = 0; open > 0 && Clock::now() - start < std::chrono::milliseconds(limitMs); ++at) {
        for (size_t i = 0; i < fds.size(); ++i) {
            if (lasted[i] >= 0)
                continue;
            bool closed = at < bytes.size() && ::send(fds[i], &bytes[at], 1, MSG_NOSIGNAL) != 1;
            pollfd p{fds[i], POLLIN, 0};
            char sink[4096];
            while (!closed && ::poll(&p, 1, 0) > 0) {
                const ssize_t got = ::recv(fds[i], sink, sizeof sink, MSG_DONTWAIT);
                if (got <= 0)
                    closed = true;
            }
            if (closed) {
                lasted[i] = static_cast<long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
                --open;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return lasted;
}

} // namespace TestSupport
