/*
 * Relays one RTSP connection at a time between a client and the real server, and keeps a parsed
 * copy of what the client asked. A single background thread accepts, connects, forwards and
 * parses, while test threads read the request list. The mutex guards that list and the condition
 * variable wakes waiters when it grows. Stop and hold are atomics that the thread looks at between
 * polls of at most 50 ms.
 */
#include "RtspTap.h"

#include "support/LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <strings.h>

namespace SourceTest {

// Matches names without regard to case and only after a line break, so the request line is never
// taken for a header. The first match wins; a missing header and a blank one both give an empty
// string.
std::string CRtspTap::Request::header(const std::string& name) const
{
    size_t at = 0;
    while ((at = text.find("\r\n", at)) != std::string::npos) {
        at += 2;
        if (text.size() > at + name.size() && strncasecmp(text.c_str() + at, name.c_str(), name.size()) == 0 &&
            text[at + name.size()] == ':') {
            size_t begin = text.find_first_not_of(' ', at + name.size() + 1);
            size_t end = text.find("\r\n", at);
            return begin == std::string::npos || begin > end ? std::string() : text.substr(begin, end - begin);
        }
    }
    return std::string();
}

CRtspTap::CRtspTap(int serverPort) : m_serverPort(serverPort)
{
    m_listen = TestSupport::listenLoopbackTcp(m_port);
    // Started last, because run() reads the listening socket and the server port at once.
    m_thread = std::thread([this] { run(); });
}

CRtspTap::~CRtspTap()
{
    m_stop = true;
    // Joined before the close, so the thread never polls a descriptor that is closed or reused.
    m_thread.join();
    if (m_listen >= 0)
        ::close(m_listen);
}

std::vector<CRtspTap::Request> CRtspTap::requests()
{
    // The caller gets a copy and can walk it without the lock while the thread goes on adding.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::vector<std::string> CRtspTap::methods()
{
    std::vector<std::string> names;
    for (const Request& r : requests())
        names.push_back(r.method);
    return names;
}

bool CRtspTap::waitFor(const std::string& method, size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Counts from the start of the list, so requests that passed before the call count too.
    return m_cond.wait_for(lock, timeout, [&] {
        size_t n = 0;
        for (const Request& r : m_requests)
            n += r.method == method;
        return n >= count;
    });
}

void CRtspTap::run()
{
    while (!m_stop) {
        // poll skips a negative descriptor, so without a listener the loop just idles until the
        // stop.
        pollfd p{m_listen, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(m_serverPort));
        // Runs inline: another client waits in the listen queue until this connection ends. If the
        // server refuses, the client is simply closed.
        if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            relay(client, server);
        ::close(server);
        ::close(client);
    }
}

void CRtspTap::relay(int client, int server)
{
    std::string fromClient;
    char chunk[65536];
    while (!m_stop) {
        // Read once per round, so the poll set and the check below agree even if hold() is called
        // in between. With no events asked for, poll can still report a hang-up, which is why the
        // check is needed.
        const bool held = m_hold;
        pollfd p[2] = {{client, static_cast<short>(held ? 0 : POLLIN), 0}, {server, POLLIN, 0}};
        if (::poll(p, 2, 50) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)) || (i == 0 && held))
                continue;
            ssize_t n = ::recv(p[i].fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return;
            const int to = i == 0 ? server : client;
            size_t sent = 0;
            // send may take only part of the chunk. MSG_NOSIGNAL makes a closed peer an error
            // return instead of a SIGPIPE that would kill the test process.
            while (sent < static_cast<size_t>(n)) {
                ssize_t w = ::send(to, chunk + sent, static_cast<size_t>(n) - sent, MSG_NOSIGNAL);
                if (w <= 0)
                    return;
                sent += static_cast<size_t>(w);
            }
            if (i == 0) {
                fromClient.append(chunk, static_cast<size_t>(n));
                takeRequests(fromClient);
            }
        }
    }
}

// Takes whole messages off the front and leaves an incomplete tail for the next call, as one
// request may arrive in several chunks or several in one.
void CRtspTap::takeRequests(std::string& buffer)
{
    for (;;) {
        if (buffer.empty())
            return;
        if (buffer[0] == '$') { // interleaved RTCP of the client
            if (buffer.size() < 4)
                return;
            // The length is big-endian: bytes 0x01 0x02 give 258, so 262 bytes go with the header.
            // The casts stop bytes above 127 from turning negative.
            const size_t length = (static_cast<unsigned char>(buffer[2]) << 8) | static_cast<unsigned char>(buffer[3]);
            if (buffer.size() < 4 + length)
                return;
            buffer.erase(0, 4 + length);
            continue;
        }
        const size_t end = buffer.find("\r\n\r\n");
        if (end == std::string::npos)
            return;
        Request request;
        // Keeps the last header's line break, which header() needs to find the end of the value.
        request.text = buffer.substr(0, end + 2);
        request.method = request.text.substr(0, request.text.find(' '));
        // With the blank line found at 100 and a Content-Length of 20, the message takes 124
        // bytes. The body is dropped, not stored.
        size_t total = end + 4;
        const std::string length = request.header("Content-Length");
        if (!length.empty())
            total += static_cast<size_t>(std::atoi(length.c_str()));
        if (buffer.size() < total)
            return;
        buffer.erase(0, total);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
        m_cond.notify_all();
    }
}

} // namespace SourceTest
