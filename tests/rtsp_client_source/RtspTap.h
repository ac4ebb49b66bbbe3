#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace SourceTest {

// A TCP relay on 127.0.0.1 in front of a real RTSP server: bytes pass both
// ways unchanged, and the requests the client sends (interleaved '$' data
// skipped) are kept in the order they went out. One connection at a time.
class CRtspTap {
public:
    struct Request {
        std::string method;
        std::string text; // request line and headers
        std::string header(const std::string& name) const;
    };

    explicit CRtspTap(int serverPort);
    ~CRtspTap();
    CRtspTap(const CRtspTap&) = delete;
    CRtspTap& operator=(const CRtspTap&) = delete;

    int port() const { return m_port; }
    std::vector<Request> requests();
    std::vector<std::string> methods();
    // Waits until `count` requests of `method` went out.
    bool waitFor(const std::string& method, size_t count, std::chrono::milliseconds timeout);
    // While held, what the client sends waits in its socket: the server
    // answers nothing until the release.
    void hold(bool on) { m_hold = on; }

private:
    void run();
    void relay(int client, int server);
    void takeRequests(std::string& buffer);

    int m_serverPort;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_hold{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<Request> m_requests;
};

} // namespace SourceTest
