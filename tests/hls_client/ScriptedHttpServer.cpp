/*
 * Answers HTTP requests on a loopback port with replies set by path and records the paths asked
 * for. The constructor starts run() on a thread, which gives each accepted connection its own
 * thread in serve(). These threads share the replies and the request list with the test under
 * m_mutex. They check m_stop between polls of at most 100 ms, which lets the destructor join them.
 */
#include "ScriptedHttpServer.h"

#include "support/LoopbackListener.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace HlsClientTest {

CScriptedHttpServer::CScriptedHttpServer()
{
    m_fd = TestSupport::listenLoopbackTcp(m_port);
    if (m_fd >= 0)
        m_thread = std::thread([this] { run(); });
}

CScriptedHttpServer::~CScriptedHttpServer()
{
    // run() joins the connection threads before it returns, so the listener is closed after the
    // last of them has ended.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_fd >= 0)
        ::close(m_fd);
}

std::string CScriptedHttpServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void CScriptedHttpServer::setReply(const std::string& path, const std::string& reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replies[path] = reply;
}

void CScriptedHttpServer::setBody(const std::string& path, const std::string& body)
{
    setReply(path, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

std::vector<std::string> CScriptedHttpServer::requests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void CScriptedHttpServer::run()
{
    std::vector<std::thread> connections;
    while (!m_stop) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const int fd = ::accept(m_fd, nullptr, nullptr);
        if (fd >= 0)
            connections.emplace_back([this, fd] { serve(fd); });
    }
    for (std::thread& t : connections)
        t.join();
}

void CScriptedHttpServer::serve(int fd)
{
    std::string in;
    char buf[4096];
    while (!m_stop) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        in.append(buf, size_t(n));
        size_t end;
        // One recv may bring several requests or part of one; an incomplete head stays in the
        // buffer.
        while ((end = in.find("\r\n\r\n")) != std::string::npos) {
            const std::string head = in.substr(0, end);
            in.erase(0, end + 4);
            const size_t sp = head.find(' ');
            // For "GET /b.m3u8 HTTP/1.1" the spaces are at 3 and 11, so 7 characters are taken
            // from position 4.
            const std::string path = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
            std::string reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
            {
                // The reply is copied under the lock, so a slow send does not block setReply() or
                // requests().
                std::lock_guard<std::mutex> lock(m_mutex);
                m_requests.push_back(path);
                auto it = m_replies.find(path);
                if (it != m_replies.end())
                    reply = it->second;
            }
            for (size_t sent = 0; sent < reply.size();) {
                const ssize_t w = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (w <= 0)
                    break;
                sent += size_t(w);
            }
        }
    }
    ::close(fd);
}

} // namespace HlsClientTest
