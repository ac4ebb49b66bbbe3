#pragma once
// A scripted RTSP server on 127.0.0.1 for the interface tests: each request
// of the client is handed to the script, whose text is written back (an
// empty text answers nothing). One connection at a time; the server can also
// send a request of its own on the open connection.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ApiTest {

struct RtspRequest {
    std::string text;
    std::string method;
    int cseq = -1;
};

class CScriptedRtspServer {
public:
    using Script = std::function<std::string(const RtspRequest&)>;

    explicit CScriptedRtspServer(Script script);
    ~CScriptedRtspServer();

    int port() const { return m_port; }
    std::string url(const std::string& path = "/live") const;
    std::vector<RtspRequest> requests();
    // Waits until a request of that method came; its text, or empty.
    std::string waitRequest(const std::string& method, std::chrono::milliseconds timeout);
    void send(const std::string& text);
    void closeConnection();

private:
    void run();
    void serve(int fd);

    Script m_script;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_conn{-1};
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<RtspRequest> m_requests;
};

// An answer carrying the request's CSeq.
std::string answer(const RtspRequest& request, const std::string& status, const std::string& headers = "",
                   const std::string& body = "");

// The answers of a plain server with one H.264 track; PLAY and PAUSE are 200.
std::string plainServer(const RtspRequest& request);

} // namespace ApiTest
