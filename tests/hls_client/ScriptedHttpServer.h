#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace HlsClientTest {

// A keep-alive HTTP server on 127.0.0.1 answering each request path with
// the reply set for it (404 otherwise), on its own thread.
class CScriptedHttpServer {
public:
    CScriptedHttpServer();
    ~CScriptedHttpServer();
    bool ok() const { return m_fd >= 0; }
    int port() const { return m_port; }
    std::string url(const std::string& path) const;

    void setReply(const std::string& path, const std::string& reply);
    void setBody(const std::string& path, const std::string& body);
    std::vector<std::string> requests();

private:
    void run();
    void serve(int fd);

    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::map<std::string, std::string> m_replies;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

} // namespace HlsClientTest
