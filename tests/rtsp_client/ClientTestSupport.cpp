#include "ClientTestSupport.h"

#include "support/LoopbackListener.h"
#include "support/WaitForZero.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

extern char** environ;

namespace ClientTest {

// ---- owner

int COwner::handle_message(long, unsigned int msg, long param)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.push_back(Message{msg, param});
    m_cond.notify_all();
    return 0;
}

bool COwner::waitFor(unsigned int msg, std::chrono::milliseconds timeout, long* code)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    bool found = m_cond.wait_for(lock, timeout, [&] {
        for (const auto& m : m_messages)
            if (m.msg == msg)
                return true;
        return false;
    });
    if (found && code)
        for (const auto& m : m_messages)
            if (m.msg == msg) {
                *code = m.code;
                break;
            }
    return found;
}

int COwner::count(unsigned int msg)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const auto& m : m_messages)
        n += m.msg == msg;
    return n;
}

std::vector<COwner::Message> COwner::messages()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}

// ---- client

std::atomic<int> CTestClient::s_live{0};

bool CTestClient::waitAllGone(std::chrono::milliseconds timeout) { return TestSupport::waitForZero(s_live, timeout); }

// ---- frames

void CFrameCollector::onFrame(int track, Corsa::CMediaFrame& frame)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (track >= 0 && track < 4)
        m_frames[track].push_back(frame);
    m_cond.notify_all();
}

bool CFrameCollector::waitCount(int track, size_t n, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cond.wait_for(lock, timeout, [&] { return m_frames[track].size() >= n; });
}

std::vector<Corsa::CMediaFrame> CFrameCollector::frames(int track)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames[track];
}

// ---- fake server

CFakeServer::CFakeServer(Script script) : m_script(std::move(script))
{
    m_listen = TestSupport::listenLoopbackTcp(m_port);
    m_thread = std::thread([this] { run(); });
}

CFakeServer::~CFakeServer()
{
    m_stop = true;
    m_thread.join();
    if (m_listen >= 0)
        ::close(m_listen);
}

std::string CFakeServer::url(const std::string& path) const
{
    return "rtsp://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<CFakeServer::Request> CFakeServer::requests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

bool CFakeServer::waitRequests(size_t n, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cond.wait_for(lock, timeout, [&] { return m_requests.size() >= n; });
}

void CFakeServer::sendRaw(const std::string& bytes)
{
    int fd = m_conn.load();
    if (fd >= 0)
        (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void CFakeServer::run()
{
    while (!m_stop) {
        pollfd p{m_listen, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        m_conn = fd;
        serve(fd);
        m_conn = -1;
        ::close(fd);
    }
}

void CFakeServer::serve(int fd)
{
    std::string buffer;
    while (!m_stop) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        char chunk[4096];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return;
        buffer.append(chunk, static_cast<size_t>(n));
        for (;;) {
            // Empty lines before a request are skipped, as servers do.
            while (buffer.compare(0, 2, "\r\n") == 0)
                buffer.erase(0, 2);
            size_t end = buffer.find("\r\n\r\n");
            if (end == std::string::npos)
                break;
            size_t total = end + 4;
            size_t cl = buffer.find("Content-Length:");
            if (cl != std::string::npos && cl < end)
                total += static_cast<size_t>(atoi(buffer.c_str() + cl + 15));
            if (buffer.size() < total)
                break;
            Request request;
            request.text = buffer.substr(0, total);
            buffer.erase(0, total);
            request.method = request.text.substr(0, request.text.find(' '));
            size_t cseq = request.text.find("CSeq:");
            if (cseq != std::string::npos)
                request.cseq = atoi(request.text.c_str() + cseq + 5);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                request.index = static_cast<int>(m_requests.size());
                m_requests.push_back(request);
                m_cond.notify_all();
            }
            std::string answer = m_script(request);
            if (answer == "<close>")
                return;
            if (!answer.empty())
                (void)!::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
    }
}

std::string headerValue(const std::string& text, const std::string& name)
{
    size_t at = text.find("\r\n" + name + ":");
    if (at == std::string::npos)
        return {};
    at += name.size() + 3;
    while (at < text.size() && text[at] == ' ')
        ++at;
    return text.substr(at, text.find("\r\n", at) - at);
}

std::string reply(const CFakeServer::Request& request, const std::string& status, const std::string& headers,
                  const std::string& body)
{
    std::string text = "RTSP/1.0 " + status + "\r\n";
    if (request.cseq >= 0)
        text += "CSeq: " + std::to_string(request.cseq) + "\r\n";
    text += headers;
    if (!body.empty())
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n" + body;
    return text;
}

// ---- gst-rtsp-server

bool CGstServer::available()
{
    if (::access("/usr/bin/python3", X_OK) != 0)
        return false;
    return ::system("/usr/bin/python3 -c 'import gi; gi.require_version(\"GstRtspServer\", \"1.0\"); "
                    "from gi.repository import GstRtspServer' >/dev/null 2>&1") == 0;
}

CGstServer::CGstServer(const std::string& media, const std::vector<std::string>& args,
                       const std::vector<std::string>& launcher, const std::string& address)
    : m_address(address)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return;
    std::string script = std::string(RTSP_CLIENT_SCRIPT_DIR) + "/gst_rtsp_server.py";
    std::vector<std::string> argv = launcher;
    for (const std::string& a : {std::string("/usr/bin/python3"), script, std::string("--media"), media,
                                 std::string("--address"), address})
        argv.push_back(a);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargs;
    for (auto& a : argv)
        cargs.push_back(a.data());
    cargs.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, cargs.data(), environ) == 0)
        m_pid = pid;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The first line is the port; the server may take a few seconds under load.
    std::string line;
    auto end = std::chrono::steady_clock::now() + 30s;
    while (m_pid > 0 && std::chrono::steady_clock::now() < end) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char c;
        if (::read(out[0], &c, 1) != 1)
            break;
        if (c == '\n') {
            m_port = atoi(line.c_str());
            break;
        }
        line += c;
    }
    ::close(out[0]);
}

CGstServer::~CGstServer() { kill(); }

std::string CGstServer::url(const std::string& userInfo) const
{
    return "rtsp://" + userInfo + m_address + ":" + std::to_string(m_port) + "/test";
}

void CGstServer::freeze()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGSTOP);
        m_frozen = true;
    }
}

void CGstServer::kill()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    if (m_frozen)
        ::kill(m_pid, SIGCONT);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
}

} // namespace ClientTest
