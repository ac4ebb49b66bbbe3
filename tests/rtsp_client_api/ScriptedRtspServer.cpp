/*
 * Runs a small RTSP server on a loopback port, with one background thread that accepts a
 * connection, cuts the incoming bytes into requests and sends back whatever the script returns for
 * each. Every request is recorded under a mutex before it is answered, and the test thread reads
 * or waits for these records. The descriptor of the current connection is shared too, so that a
 * test can push text of its own or cut the connection. Connections are served one after another,
 * and short poll time-outs let the thread notice a stop.
 */
#include "ScriptedRtspServer.h"

#include "support/LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace ApiTest {

CScriptedRtspServer::CScriptedRtspServer(Script script) : m_script(std::move(script))
{
    m_listen = TestSupport::listenLoopbackTcp(m_port);
    // Without a listening socket no thread is started, and the destructor copes with both cases.
    if (m_listen < 0)
        return;
    m_thread = std::thread([this] { run(); });
}

CScriptedRtspServer::~CScriptedRtspServer()
{
    // The order matters: the thread polls m_listen until it sees the flag, so the socket may be
    // closed only after the join.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listen >= 0)
        ::close(m_listen);
}

std::string CScriptedRtspServer::url(const std::string& path) const
{
    return "rtsp://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<RtspRequest> CScriptedRtspServer::requests()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_requests;
}

// Gives the text of the first recorded request with this method, even one that came before the
// call, or an empty string on time-out. A later request of the same method has to be looked up
// through requests().
std::string CScriptedRtspServer::waitRequest(const std::string& method, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> guard(m_mutex);
    std::string text;
    m_cond.wait_for(guard, timeout, [&] {
        for (const RtspRequest& r : m_requests)
            if (r.method == method) {
                text = r.text;
                return true;
            }
        return false;
    });
    return text;
}

void CScriptedRtspServer::send(const std::string& text)
{
    int fd = m_conn;
    // MSG_NOSIGNAL keeps a connection the client has closed from ending the test process with
    // SIGPIPE.
    if (fd >= 0)
        (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

void CScriptedRtspServer::closeConnection()
{
    // Only shuts the connection down; run() still owns the descriptor and closes it once serve()
    // returns. The exchange makes a second call do nothing.
    int fd = m_conn.exchange(-1);
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

void CScriptedRtspServer::run()
{
    while (!m_stop) {
        pollfd p{m_listen, POLLIN, 0};
        // Wakes at least every 50 ms to look at m_stop, so the destructor's join does not hang
        // when no client connects.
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

void CScriptedRtspServer::serve(int fd)
{
    std::string pending;
    char buffer[4096];
    while (!m_stop) {
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, 50);
        if (ready < 0)
            return;
        if (ready == 0) {
            // An idle connection is also left when closeConnection() has taken the descriptor
            // away.
            if (m_conn < 0)
                return;
            continue;
        }
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        pending.append(buffer, static_cast<size_t>(n));
        size_t end;
        // One read may hold several requests or part of one: complete headers are taken off the
        // front, and an unfinished rest waits in `pending` for the next read.
        while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
            RtspRequest request;
            // The 4 keeps the blank line that ends the headers, so a body can be appended directly
            // behind it.
            request.text = pending.substr(0, end + 4);
            pending.erase(0, end + 4);
            request.method = request.text.substr(0, request.text.find(' '));
            size_t cseq = request.text.find("CSeq:");
            if (cseq != std::string::npos)
                request.cseq = std::atoi(request.text.c_str() + cseq + 5);
            // Requests from this client carry no bodies except GET_PARAMETER texts.
            size_t length = request.text.find("Content-Length:");
            if (length != std::string::npos) {
                size_t body = static_cast<size_t>(std::atoi(request.text.c_str() + length + 15));
                if (pending.size() < body)
                    break;
                request.text += pending.substr(0, body);
                pending.erase(0, body);
            }
            {
                // Recorded before the script runs, so a test that sees the effect of an answer
                // also finds its request. The lock is released first, which lets a script call
                // requests() itself.
                std::lock_guard<std::mutex> guard(m_mutex);
                m_requests.push_back(request);
                m_cond.notify_all();
            }
            std::string reply = m_script(request);
            // An empty reply means silence: the client gets no answer and the connection stays
            // open.
            if (!reply.empty())
                (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
    }
}

// Echoes the request's CSeq, by which the client matches answer to request. `headers` must end
// each of its lines with CRLF, because the blank line is added right behind them. Status "200 OK"
// for CSeq 3 with nothing else gives "RTSP/1.0 200 OK", "CSeq: 3" and an empty line.
std::string answer(const RtspRequest& request, const std::string& status, const std::string& headers,
                   const std::string& body)
{
    std::string text = "RTSP/1.0 " + status + "\r\nCSeq: " + std::to_string(request.cseq) + "\r\n" + headers;
    if (!body.empty())
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

// Keeps no state: the session id and the interleaved channels 0-1 are fixed, whatever the client
// asked for. The description offers a single H.264 track, and PLAY is answered without any media
// following. Scripts can handle one method themselves and pass the rest here.
std::string plainServer(const RtspRequest& request)
{
    static const std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=test\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
                                   "a=control:*\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                                   "a=control:trackID=0\r\n";
    if (request.method == "OPTIONS")
        return answer(request, "200 OK", "Public: OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN, GET_PARAMETER\r\n");
    if (request.method == "DESCRIBE")
        return answer(request, "200 OK", "Content-Type: application/sdp\r\n", sdp);
    if (request.method == "SETUP")
        return answer(request, "200 OK",
                      "Session: 12345678;timeout=60\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
    if (request.method == "PLAY" || request.method == "PAUSE" || request.method == "GET_PARAMETER" ||
        request.method == "TEARDOWN")
        return answer(request, "200 OK", "Session: 12345678\r\n");
    return answer(request, "405 Method Not Allowed");
}

} // namespace ApiTest
