#include "AuthTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace AuthTest {

HostAccountsFixture::HostAccountsFixture(Json::Value caps) : accounts(realmText, std::move(caps))
{
    accounts.credentials().add("admin", "s3cret!pw", {"All"});
    accounts.credentials().add("viewer", "v1ew", {"Monitor_01"});
    accounts.registerAll();
}

HostAccountsFixture::~HostAccountsFixture() { accounts.unregisterAll(); }

Json::Value HostAccountsFixture::defaultCaps()
{
    Json::Value caps(Json::arrayValue);
    caps.append("HttpDigest");
    caps.append("DigestSHA2_256");
    caps.append("DigestSM3");
    return caps;
}

std::string runCommand(const std::string& command, int* status)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        if (status)
            *status = -1;
        return {};
    }
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    int rc = pclose(pipe);
    if (status)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

bool haveProgram(const char* name)
{
    int status = 0;
    runCommand(std::string("command -v ") + name + " >/dev/null 2>&1", &status);
    return status == 0;
}

namespace {

bool readRequest(int fd, std::string& request)
{
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0)
            return false;
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        request.append(buffer, static_cast<size_t>(n));
        if (request.size() > 65536)
            return false;
    }
    return true;
}

void sendAll(int fd, const std::string& text)
{
    size_t sent = 0;
    while (sent < text.size()) {
        ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

} // namespace

CLoopbackHttp::CLoopbackHttp(Handler handler) : m_handler(std::move(handler))
{
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listen, 16) != 0 || getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { run(); });
}

CLoopbackHttp::~CLoopbackHttp()
{
    if (m_listen >= 0)
        shutdown(m_listen, SHUT_RDWR);
    if (m_thread.joinable())
        m_thread.join();
    if (m_listen >= 0)
        close(m_listen);
}

void CLoopbackHttp::run()
{
    for (;;) {
        int fd = accept(m_listen, nullptr, nullptr);
        if (fd < 0)
            return;
        std::string request;
        if (readRequest(fd, request))
            sendAll(fd, m_handler(request));
        shutdown(fd, SHUT_WR);
        close(fd);
    }
}

std::string httpExchange(int port, const std::string& request)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    std::string reply;
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        sendAll(fd, request);
        char buffer[4096];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0)
                break;
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            reply.append(buffer, static_cast<size_t>(n));
        }
    }
    if (fd >= 0)
        close(fd);
    return reply;
}

int pickFreePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

std::vector<std::string> headerValues(const std::string& reply, const std::string& name)
{
    std::vector<std::string> values;
    size_t at = reply.find("\r\n");
    const size_t end = reply.find("\r\n\r\n");
    while (at != std::string::npos && at < end) {
        size_t next = reply.find("\r\n", at + 2);
        std::string line = reply.substr(at + 2, next - at - 2);
        size_t colon = line.find(':');
        if (colon != std::string::npos && colon == name.size() && strncasecmp(line.c_str(), name.c_str(), colon) == 0) {
            size_t start = line.find_first_not_of(' ', colon + 1);
            values.push_back(start == std::string::npos ? std::string() : line.substr(start));
        }
        at = next;
    }
    return values;
}

int statusCode(const std::string& reply)
{
    int code = 0;
    if (std::sscanf(reply.c_str(), "HTTP/%*d.%*d %d", &code) != 1)
        return 0;
    return code;
}

} // namespace AuthTest
