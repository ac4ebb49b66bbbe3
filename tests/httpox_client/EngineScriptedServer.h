#pragma once
// A scripted private HTTP server on loopback for the replies the library's
// own server never sends. One connection at a time; the test's script runs
// on the server's thread with the accepted connection.

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace EngineTest {

class CScriptedConnection {
public:
    explicit CScriptedConnection(int fd) : m_fd(fd) {}
    // The next request (head and Private-Length body); empty on time-out or close.
    std::string readRequest(int timeoutMs);
    bool write(const std::string& bytes);
    // True once the peer closed (or timeoutMs passed without data: false).
    bool waitClosed(int timeoutMs);
    static std::string header(const std::string& message, const std::string& name);
    static std::string cseqOf(const std::string& request) { return header(request, "Cseq"); }

private:
    int m_fd;
    std::string m_buffer;
};

class CScriptedServer {
public:
    using Script = std::function<void(CScriptedConnection&)>;
    explicit CScriptedServer(Script script);
    ~CScriptedServer();
    int port() const { return m_port; }
    bool listening() const { return m_listen >= 0; }
    // Connections whose script has ended.
    int served() const { return m_served.load(); }

private:
    void run();

    Script m_script;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_served{0};
    std::thread m_thread;
};

// A reply with a body ("Private-Length" framing).
std::string reply(int status, const std::string& cseq, const std::string& headers = "",
                  const std::string& body = "");

} // namespace EngineTest
