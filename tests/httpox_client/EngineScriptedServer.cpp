/*
 * Plays the server side of a connection from a test's script: a background thread accepts on
 * loopback, runs the script on the accepted socket and closes it before accepting the next. Reads
 * on a connection share one buffer, so bytes that arrive beyond one request wait there for the
 * next call. The destructor sets the stop flag, joins the thread and only then closes the
 * listening socket, so whatever a script captures must outlive the server.
 */
#include "EngineScriptedServer.h"

#include "support/LoopbackListener.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace EngineTest {

namespace {

bool waitReadable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
}

} // namespace

std::string CScriptedConnection::header(const std::string& message, const std::string& name)
{
    // The leading line break pins the match to the start of a line, so the request line can't
    // match; case is ignored.
    std::string key = "\r\n" + name + ":";
    size_t head = message.find("\r\n\r\n");
    for (size_t at = 0; (at = message.find("\r\n", at)) != std::string::npos && at < head; at += 2) {
        if (strncasecmp(message.c_str() + at, key.c_str(), key.size()) == 0) {
            size_t start = message.find_first_not_of(' ', at + key.size());
            size_t end = message.find("\r\n", start);
            return message.substr(start, end - start);
        }
    }
    return "";
}

std::string CScriptedConnection::readRequest(int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        size_t end = m_buffer.find("\r\n\r\n");
        if (end != std::string::npos) {
            std::string head = m_buffer.substr(0, end + 4);
            // Without the header strtoul gets an empty string and gives 0, so the head alone is
            // the whole message.
            size_t length = std::strtoul(header(head, "Private-Length").c_str(), nullptr, 10);
            if (m_buffer.size() >= end + 4 + length) {
                std::string message = m_buffer.substr(0, end + 4 + length);
                m_buffer.erase(0, end + 4 + length);
                return message;
            }
        }
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0 || !waitReadable(m_fd, left))
            return "";
        char chunk[4096];
        ssize_t n = ::recv(m_fd, chunk, sizeof(chunk), 0);
        if (n <= 0)
            return "";
        m_buffer.append(chunk, static_cast<size_t>(n));
    }
}

bool CScriptedConnection::write(const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into a false return instead of a SIGPIPE that would end
        // the test process.
        ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool CScriptedConnection::waitClosed(int timeoutMs)
{
    // One deadline covers the whole wait: data still arriving is read and dropped but does not
    // extend it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0 || !waitReadable(m_fd, left))
            return false;
        char chunk[4096];
        if (::recv(m_fd, chunk, sizeof(chunk), 0) <= 0)
            return true;
    }
}

CScriptedServer::CScriptedServer(Script script) : m_script(std::move(script))
{
    m_listen = TestSupport::listenLoopbackTcp(m_port);
    if (m_listen >= 0)
        m_thread = std::thread([this] { run(); });
}

CScriptedServer::~CScriptedServer()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listen >= 0)
        ::close(m_listen);
}

void CScriptedServer::run()
{
    while (!m_stop) {
        // The 100 ms limit lets the loop see m_stop while no client connects.
        if (!waitReadable(m_listen, 100))
            continue;
        int fd = ::accept(m_listen, nullptr, nullptr);
        if (fd < 0)
            continue;
        CScriptedConnection connection(fd);
        m_script(connection);
        ::close(fd);
        ++m_served;
    }
}

std::string reply(int status, const std::string& cseq, const std::string& headers, const std::string& body)
{
    // Each line in headers must bring its own line break, because the length line or the closing
    // blank line follows directly.
    std::string text = "HTTP/1.1 " + std::to_string(status) + " Status\r\nCseq: " + cseq + "\r\n" + headers;
    if (!body.empty())
        text += "Private-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

} // namespace EngineTest
