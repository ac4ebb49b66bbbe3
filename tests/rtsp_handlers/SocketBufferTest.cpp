// The configured TCP send buffer reaches the socket of the session's
// connection (plain RTSP and the tunnel's GET connection that carries the
// media), read back from the server's own socket.
#include "EndToEndFixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

int localPort(int fd)
{
    sockaddr_in a{};
    socklen_t n = sizeof a;
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0 ? ntohs(a.sin_port) : -1;
}

int peerPort(int fd)
{
    sockaddr_in a{};
    socklen_t n = sizeof a;
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0 && a.sin_family == AF_INET ? ntohs(a.sin_port)
                                                                                                   : -1;
}

int connectTo(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// What arrives until text shows (or the time is up).
std::string readUntil(int fd, const std::string& text, std::chrono::milliseconds timeout)
{
    std::string got;
    auto end = std::chrono::steady_clock::now() + timeout;
    while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// The server's end of our connection: the socket of this process whose
// local port is the server's and whose peer is our client socket.
int serverSideOf(int client, int serverPort)
{
    const int ours = localPort(client);
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int found = -1;
    while (dirent* e = ::readdir(dir)) {
        int fd = atoi(e->d_name);
        if (fd <= 2 || fd == client)
            continue;
        if (localPort(fd) == serverPort && peerPort(fd) == ours) {
            found = fd;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

int sendBufferOf(int fd)
{
    int size = 0;
    socklen_t n = sizeof size;
    return ::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &n) == 0 ? size : -1;
}

class SocketBuffer : public HandlerTest::CServerFixture {
protected:
    static constexpr int kSendBuffer = 96 * 1024;
    void SetUp() override
    {
        CServerFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_config.tcpSndBufLen = kSendBuffer;
        publish();
    }
    // The session sizes the socket once it holds it, which may be just after
    // its first answer left. Linux keeps twice the size asked for (room for
    // its bookkeeping).
    void expectConfigured(int client)
    {
        int server = -1, size = -1;
        auto end = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < end) {
            server = serverSideOf(client, m_port);
            size = server >= 0 ? sendBufferOf(server) : -1;
            if (size == 2 * kSendBuffer)
                break;
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_GE(server, 0);
        EXPECT_EQ(size, 2 * kSendBuffer);
    }
};

TEST_F(SocketBuffer, TakesEffectOnTheRtspConnection)
{
    int fd = connectTo(m_port);
    ASSERT_GE(fd, 0);
    std::string options = "OPTIONS " + url("rec1.mp4") + " RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    ASSERT_EQ(::send(fd, options.data(), options.size(), MSG_NOSIGNAL), static_cast<ssize_t>(options.size()));
    // The answer comes once the session holds the connection.
    ASSERT_NE(readUntil(fd, "\r\n\r\n", 5s).find("RTSP/1.0 200"), std::string::npos);
    expectConfigured(fd);
    ::close(fd);
}

TEST_F(SocketBuffer, TakesEffectOnTheTunnelsGetConnection)
{
    int get = connectTo(m_port);
    ASSERT_GE(get, 0);
    const std::string getText =
        "GET /cam HTTP/1.0\r\nx-sessioncookie: buffer-a\r\nAccept: application/x-rtsp-tunnelled\r\n\r\n";
    ASSERT_EQ(::send(get, getText.data(), getText.size(), MSG_NOSIGNAL), static_cast<ssize_t>(getText.size()));
    ASSERT_NE(readUntil(get, "\r\n\r\n", 5s).find("200"), std::string::npos);
    int post = connectTo(m_port);
    ASSERT_GE(post, 0);
    const std::string postText = "POST /cam HTTP/1.0\r\nx-sessioncookie: buffer-a\r\nContent-Type: "
                                 "application/x-rtsp-tunnelled\r\nContent-Length: 32767\r\n\r\n";
    ASSERT_EQ(::send(post, postText.data(), postText.size(), MSG_NOSIGNAL), static_cast<ssize_t>(postText.size()));
    // The session takes the GET connection once the POST has joined it.
    expectConfigured(get);
    ::close(post);
    ::close(get);
}

} // namespace
