#pragma once
// A peer program started by a test and stopped by its pid.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace RelayTest {

class CPeerProcess {
public:
    explicit CPeerProcess(const std::vector<std::string>& args)
    {
        // The peer's output goes to a file of its own, for a failing test to
        // show; FLUMEN_PEER_LOG names one file for all peers instead.
        const char* shared = std::getenv("FLUMEN_PEER_LOG");
        char name[] = "/tmp/flumen-peer-XXXXXX";
        const int own = shared ? -1 : mkstemp(name);
        if (own >= 0) {
            close(own);
            m_log = name;
        }
        const std::string log = shared ? shared : m_log;
        m_pid = fork();
        if (m_pid == 0) {
            int null = open(log.empty() ? "/dev/null" : log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (null >= 0) {
                dup2(null, 1);
                dup2(null, 2);
            }
            std::vector<char*> argv;
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
    }
    ~CPeerProcess()
    {
        stop();
        if (!m_log.empty()) unlink(m_log.c_str());
    }
    CPeerProcess(const CPeerProcess&) = delete;
    CPeerProcess& operator=(const CPeerProcess&) = delete;

    bool started() const { return m_pid > 0; }
    // Whether the program still runs, and if not its exit status (-1 when killed).
    bool running()
    {
        if (m_pid <= 0) return false;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) != m_pid) return true;
        m_pid = -1;
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }
    int exitStatus() const { return m_status; }
    // The last of what the program printed (its own output file only).
    std::string output() const
    {
        std::ifstream in(m_log);
        std::stringstream text;
        text << in.rdbuf();
        const std::string all = text.str();
        return all.size() > 4000 ? all.substr(all.size() - 4000) : all;
    }
    // Waits up to timeoutMs for the program to end by itself; its exit status or -1.
    int wait(int timeoutMs)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        if (m_pid <= 0) return m_status;
        while (m_pid > 0) {
            int status = 0;
            pid_t r = waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_pid = -1;
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return m_status;
            }
            if (std::chrono::steady_clock::now() > deadline) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    void stop()
    {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        if (wait(3000) < 0 && m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    int m_status = -1;
    std::string m_log;
};

// Whether something listens on TCP port of 127.0.0.1 (read from
// /proc/net/tcp, so that no probe connection is taken for the peer's client).
inline bool tcpListening(unsigned short port)
{
    std::ifstream in("/proc/net/tcp");
    std::string line;
    char want[16];
    std::snprintf(want, sizeof want, ":%04X", port);
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string slot, local, remote, state;
        s >> slot >> local >> remote >> state;
        if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == want) return true;
    }
    return false;
}

// A loopback TCP server that accepts one connection, sends it `bytes` and
// keeps it open until destroyed (as a live peer would).
class COneShotServer {
public:
    COneShotServer(unsigned short port, std::string bytes) : m_bytes(std::move(bytes))
    {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(m_listen, 1) != 0)
            return;
        m_listening = true;
        m_thread = std::thread([this] {
            m_client = accept(m_listen, nullptr, nullptr);
            size_t sent = 0;
            while (m_client >= 0 && sent < m_bytes.size()) {
                ssize_t n = send(m_client, m_bytes.data() + sent, m_bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<size_t>(n);
            }
        });
    }
    ~COneShotServer()
    {
        if (m_listen >= 0)
            shutdown(m_listen, SHUT_RDWR); // wakes an accept still waiting
        if (m_thread.joinable())
            m_thread.join();
        if (m_client >= 0)
            close(m_client);
        if (m_listen >= 0)
            close(m_listen);
    }
    COneShotServer(const COneShotServer&) = delete;
    COneShotServer& operator=(const COneShotServer&) = delete;

    bool listening() const { return m_listening; }

private:
    std::string m_bytes;
    int m_listen = -1;
    std::atomic<int> m_client{-1};
    bool m_listening = false;
    std::thread m_thread;
};

} // namespace RelayTest
