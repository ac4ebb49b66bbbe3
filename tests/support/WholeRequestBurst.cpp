#include "support/WholeRequestBurst.h"

#include "support/LoopbackConnect.h"
#include "system/ChildProcess.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace TestSupport {

std::string BurstTally::text() const
{
    return "answered " + std::to_string(answered) + " (503: " + std::to_string(refused) + "), reset " +
           std::to_string(reset) + ", silent " + std::to_string(silent) + ", hung " + std::to_string(hung);
}

namespace {

void readOne(int fd, const std::string& status, BurstTally& tally)
{
    std::string bytes;
    char buffer[2048];
    while (bytes.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            bytes.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n == 0 && bytes.empty()) {
            ++tally.silent;
        } else if (n < 0 && errno == ECONNRESET) {
            ++tally.reset;
        } else {
            ++tally.hung; // a time-out, or a close inside the head
        }
        return;
    }
    if (bytes.rfind(status, 0) != 0) {
        ++tally.hung;
        return;
    }
    ++tally.answered;
    if (bytes.compare(status.size(), 3, "503") == 0) {
        ++tally.refused;
    }
}

} // namespace

BurstTally wholeRequestBurst(int port, int count, const std::function<std::string(int)>& request,
                             const std::string& status, const std::function<void()>& meanwhile)
{
    BurstTally tally;
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        const int fd = connectFromAddress("127.0.0." + std::to_string(2 + i % 249), port, ConnectMode::blocking);
        if (fd < 0) {
            ++tally.silent;
            continue;
        }
        timeval timeout{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        const std::string text = request(i);
        if (::send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
            ++tally.reset;
            ::close(fd);
            continue;
        }
        fds.push_back(fd);
    }
    if (meanwhile) {
        meanwhile();
    }
    for (int fd : fds) {
        readOne(fd, status, tally);
        ::close(fd);
    }
    return tally;
}

CurlDuringBurst httpBurstWithCurl(int port, int count, const std::function<std::string(int)>& request,
                                  const std::string& url)
{
    CurlDuringBurst result;
    result.tally = wholeRequestBurst(port, count, request, "HTTP/1.1 ", [&] {
        result.curlExit = Host::runProgram(
            {"curl", "-sS", "--max-time", "10", "-o", "/dev/null", "-w", "%{http_code}", url}, result.curlCode, 30000);
    });
    return result;
}

} // namespace TestSupport
