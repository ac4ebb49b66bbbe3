// A lightweight RTSP load client for the fan-out benchmark: N clients play
// one URL over interleaved TCP and drain, sending only an RTCP receiver
// report on each track every 5 s to stay alive. It reports how many bytes
// and video frames every client received inside a measuring window, the
// frames a client missed (RTP sequence gaps and time-stamp holes on the
// first track), and, given the server's process id, the server's CPU seconds
// per gigabyte delivered in that window. With --startup it instead opens one
// client at a time and measures DESCRIBE to the first H.264/H.265 key frame's
// first packet, and PLAY to its last packet (the RTP marker of that access
// unit: the whole key frame is at the client).
// With an http:// URL the clients speak the private HTTP streaming protocol
// instead: one GET of the URL (a .xav live URL), then they count the
// '$'-framed private frames of the video channel (a frame each).
//
//   rtsp_load_client --url rtsp://127.0.0.1:8554/path [--clients N]
//   rtsp_load_client --url "http://127.0.0.1:8556/live/realmonitor.xav?channel=1&subtype=0" ...
//                    [--warmup S] [--seconds S] [--server-pid PID]
//                    [--fps F] [--startup COUNT] [--connecting P]
//                    [--first-index K] [--ready-file PATH]
//
// --connecting: clients that start at the same time (default 32); a server
// that answers DESCRIBE only once its source has described itself would
// otherwise take N times that wait to fill.
//
// One process drains about a gigabit per core; a bigger fan-out runs several,
// each with --first-index (its clients' place among all: their loopback
// source addresses) and --ready-file PATH: once its clients play it writes
// PATH, keeps draining, and starts its warm-up and window only when PATH.go
// appears, so that the windows of all the processes coincide. Each reports
// its own CPU seconds in the window (client_cpu_s, client_user_s).
//
// Output is one line of JSON on standard output.

#include "common/ProcStats.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

struct Url {
    std::string host;
    int port = 554;
    std::string text;
    bool privateHttp = false;
    std::string path; // private HTTP: the request target
};

bool parseUrl(const std::string& text, Url& url)
{
    const std::string scheme = "rtsp://";
    const std::string http = "http://";
    std::string rest;
    if (text.compare(0, scheme.size(), scheme) == 0) {
        rest = text.substr(scheme.size());
    } else if (text.compare(0, http.size(), http) == 0) {
        rest = text.substr(http.size());
        url.privateHttp = true;
        url.port = 80;
        url.path = rest.find('/') == std::string::npos ? "/" : rest.substr(rest.find('/'));
    } else {
        return false;
    }
    std::string hostPort = rest.substr(0, rest.find('/'));
    size_t colon = hostPort.find(':');
    url.host = hostPort.substr(0, colon);
    if (colon != std::string::npos) url.port = std::atoi(hostPort.c_str() + colon + 1);
    url.text = text;
    return !url.host.empty() && url.port > 0;
}

// Servers cap the sessions of one peer address: on loopback, client i
// comes from 127.1.x.y, 200 clients an address.
void bindLoopbackSource(int fd, const addrinfo* to, size_t index)
{
    if (to->ai_family != AF_INET) return;
    const auto* in = reinterpret_cast<const sockaddr_in*>(to->ai_addr);
    if ((ntohl(in->sin_addr.s_addr) >> 24) != 127) return;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl((127u << 24) | (1u << 16) | (static_cast<uint32_t>(index / 200) << 8) |
                                 static_cast<uint32_t>(index % 200 + 1));
    bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
}

int connectTo(const Url& url, size_t index = 0)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(url.host.c_str(), std::to_string(url.port).c_str(), &hints, &found) != 0) return -1;
    int fd = socket(found->ai_family, SOCK_STREAM, 0);
    if (fd >= 0) bindLoopbackSource(fd, found, index);
    if (fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
        close(fd);
        fd = -1;
    }
    freeaddrinfo(found);
    if (fd >= 0) {
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
}

bool sendAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string headerValue(const std::string& head, const std::string& name)
{
    std::istringstream lines(head);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() > name.size() && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0 &&
            line[name.size()] == ':') {
            std::string value = line.substr(name.size() + 1);
            value.erase(0, value.find_first_not_of(' '));
            while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
            return value;
        }
    }
    return {};
}

// Reads one reply (head and body) in blocking mode; interleaved data that
// arrives around it is left in `pending`, in order.
bool readReply(int fd, std::string& pending, std::string& head, std::string& body, int& status,
               const std::function<void()>& idle)
{
    std::string media;
    for (;;) {
        // Media may overtake the reply: set it aside, to be read after it.
        while (pending.size() >= 4 && pending[0] == '$') {
            size_t length = (size_t(uint8_t(pending[2])) << 8) | uint8_t(pending[3]);
            if (pending.size() < 4 + length) break;
            media.append(pending, 0, 4 + length);
            pending.erase(0, 4 + length);
        }
        size_t end = pending.find("\r\n\r\n");
        if (end != std::string::npos && !pending.empty() && pending[0] != '$') {
            head = pending.substr(0, end + 2);
            int length = std::atoi(headerValue(head, "Content-Length").c_str());
            if (pending.size() >= end + 4 + static_cast<size_t>(length)) {
                body = pending.substr(end + 4, static_cast<size_t>(length));
                pending.erase(0, end + 4 + static_cast<size_t>(length));
                status = std::atoi(head.c_str() + head.find(' ') + 1);
                pending.insert(0, media);
                return true;
            }
        }
        // Players already started keep draining while this one waits, or a
        // server that blocks on full sockets would never answer.
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, 5) == 0) {
            if (idle) idle();
            continue;
        }
        char buffer[16384];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        pending.append(buffer, static_cast<size_t>(n));
    }
}

std::string resolveControl(const std::string& base, const std::string& control)
{
    if (control.empty() || control == "*") return base;
    if (control.rfind("rtsp://", 0) == 0) return control;
    return base + (base.back() == '/' ? "" : "/") + control;
}

// Private HTTP: one GET; the reply's head ends at its blank line and its
// body (the SDP) is "Private-Length" long. What follows is media.
bool startPrivateHttp(int fd, const Url& url, std::string& pending, const std::function<void()>& idle)
{
    if (!sendAll(fd, "GET " + url.path + " HTTP/1.1\r\nCseq: 1\r\nUser-Agent: httpox-load\r\n\r\n")) return false;
    for (;;) {
        size_t end = pending.find("\r\n\r\n");
        if (end != std::string::npos) {
            std::string head = pending.substr(0, end + 2);
            size_t length = static_cast<size_t>(std::atol(headerValue(head, "Private-Length").c_str()));
            if (pending.size() >= end + 4 + length) {
                pending.erase(0, end + 4 + length);
                return head.rfind("HTTP/1.1 200", 0) == 0;
            }
        }
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, 5) == 0) {
            if (idle) idle();
            continue;
        }
        char buffer[16384];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        pending.append(buffer, static_cast<size_t>(n));
    }
}

// DESCRIBE, SETUP of every track interleaved, PLAY. Leaves the socket in
// blocking mode with whatever media already arrived in `pending`.
bool startSession(int fd, const Url& url, std::string& pending, int& tracks, const std::function<void()>& idle,
                  Clock::time_point* playSent = nullptr)
{
    if (url.privateHttp) {
        tracks = 1;
        return startPrivateHttp(fd, url, pending, idle);
    }
    int cseq = 1;
    std::string head, body;
    int status = 0;
    if (!sendAll(fd, "DESCRIBE " + url.text + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq++) +
                         "\r\nAccept: application/sdp\r\nUser-Agent: rtsp-load\r\n\r\n") ||
        !readReply(fd, pending, head, body, status, idle) || status != 200)
        return false;
    std::string base = headerValue(head, "Content-Base");
    if (base.empty()) base = url.text;
    std::vector<std::string> controls;
    std::string sessionControl;
    std::istringstream lines(body);
    std::string line;
    bool inMedia = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("m=", 0) == 0) {
            inMedia = true;
            controls.emplace_back();
        } else if (line.rfind("a=control:", 0) == 0) {
            (inMedia ? controls.back() : sessionControl) = line.substr(10);
        }
    }
    std::string session;
    tracks = static_cast<int>(controls.size());
    for (size_t i = 0; i < controls.size(); ++i) {
        std::string request = "SETUP " + resolveControl(base, controls[i]) + " RTSP/1.0\r\nCSeq: " +
                              std::to_string(cseq++) + "\r\nTransport: RTP/AVP/TCP;unicast;interleaved=" +
                              std::to_string(2 * i) + "-" + std::to_string(2 * i + 1) + "\r\n";
        if (!session.empty()) request += "Session: " + session + "\r\n";
        if (!sendAll(fd, request + "\r\n") || !readReply(fd, pending, head, body, status, idle) || status != 200)
            return false;
        session = headerValue(head, "Session");
        session = session.substr(0, session.find(';'));
    }
    std::string playUrl = sessionControl.empty() ? base : resolveControl(base, sessionControl);
    if (playSent) *playSent = Clock::now();
    return sendAll(fd, "PLAY " + playUrl + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq++) + "\r\nSession: " +
                           session + "\r\nRange: npt=0.000-\r\n\r\n") &&
           readReply(fd, pending, head, body, status, idle) && status == 200;
}

bool isKeyNal(const uint8_t* p, size_t n)
{
    if (n < 2) return false;
    int h264 = p[0] & 0x1f;
    if (h264 == 5) return true;
    if (h264 == 28 && (p[1] & 0x80) && (p[1] & 0x1f) == 5) return true;
    if (h264 == 24 && n > 3 && (p[3] & 0x1f) == 5) return true;
    int h265 = (p[0] >> 1) & 0x3f;
    if (h265 >= 16 && h265 <= 21) return true;
    if (h265 == 49 && n > 2 && (p[2] & 0x80)) {
        int inner = p[2] & 0x3f;
        return inner >= 16 && inner <= 21;
    }
    return false;
}

// Per-client reading state: the interleaved stream is cut into '$' packets.
struct Client {
    int fd = -1;
    std::string pending;
    std::vector<uint8_t> buffer;
    size_t fill = 0;
    bool counting = false;
    uint64_t bytes = 0;
    uint64_t frames = 0;
    uint64_t gaps = 0;
    int lastSeq = -1;
    bool haveTs = false;
    uint32_t firstTs = 0, lastTs = 0;
    bool closed = false;
    bool sawKey = false;
    bool keyComplete = false; // the marker packet of the first key frame arrived
    uint32_t keyTs = 0;
    bool privateHttp = false;
    int tracks = 0;
    uint32_t ssrc = 0;
    Clock::time_point lastKeepAlive = Clock::now();
};

// Private HTTP: the server drops a client that says nothing for its
// keep-alive time (60 s at least), so a player sends KEEPALIVE well before.
constexpr double keepAliveSeconds = 15;
// RTSP: a playing interleaved session is kept alive by the RTCP its player
// sends (RFC 2326 12.37); players report at least every 5 s (RFC 3550 6.2).
constexpr double receiverReportSeconds = 5;

// An empty receiver report and an SDES CNAME (a compound RTCP packet,
// RFC 3550 6.1), '$'-framed on the track's RTCP channel.
std::string receiverReport(uint32_t ssrc, int channel)
{
    static const char cname[] = "rtsp-load";
    const size_t cnameLength = sizeof cname - 1;
    const size_t sdesWords = (4 + 2 + cnameLength + 1 + 3) / 4; // SSRC, item, end, padding
    std::string rtcp;
    auto word = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) rtcp.push_back(static_cast<char>((v >> shift) & 0xff));
    };
    word(0x80c90001u); // V=2, RC=0, RR, length 1
    word(ssrc);
    word(0x81ca0000u | static_cast<uint32_t>(sdesWords)); // V=2, SC=1, SDES
    word(ssrc);
    rtcp.push_back(1); // CNAME
    rtcp.push_back(static_cast<char>(cnameLength));
    rtcp.append(cname, cnameLength);
    rtcp.append(8 + 4 * (1 + sdesWords) - rtcp.size(), '\0'); // end of items, padded to the word
    std::string framed = {'$', static_cast<char>(channel), static_cast<char>(rtcp.size() >> 8),
                          static_cast<char>(rtcp.size() & 0xff)};
    return framed + rtcp;
}

void keepAlive(Client& c, const Url& url)
{
    if (c.closed || c.fd < 0) return;
    const double every = c.privateHttp ? keepAliveSeconds : receiverReportSeconds;
    if (secondsSince(c.lastKeepAlive) < every) return;
    c.lastKeepAlive = Clock::now();
    if (!c.privateHttp) {
        std::string reports;
        for (int track = 0; track < c.tracks; ++track) reports += receiverReport(c.ssrc, 2 * track + 1);
        sendAll(c.fd, reports);
        return;
    }
    const char* join = url.path.find('?') == std::string::npos ? "?" : "&";
    sendAll(c.fd, "GET " + url.path + join + "method=2 HTTP/1.1\r\nCseq: 2\r\nUser-Agent: httpox-load\r\n\r\n");
}

void onRtp(Client& c, const uint8_t* p, size_t n)
{
    if (n < 12) return;
    int seq = (p[2] << 8) | p[3];
    uint32_t ts = (uint32_t(p[4]) << 24) | (uint32_t(p[5]) << 16) | (uint32_t(p[6]) << 8) | p[7];
    size_t header = 12 + 4 * (p[0] & 0x0f);
    if ((p[0] & 0x10) && n >= header + 4) header += 4 + 4 * ((p[header + 2] << 8) | p[header + 3]);
    if (header < n && isKeyNal(p + header, n - header) && !c.sawKey) {
        c.sawKey = true;
        c.keyTs = ts;
    }
    if (c.sawKey && !c.keyComplete && ts == c.keyTs && (p[1] & 0x80)) c.keyComplete = true;
    if (!c.counting) {
        c.lastSeq = seq;
        return;
    }
    if (c.lastSeq >= 0 && ((c.lastSeq + 1) & 0xffff) != seq) c.gaps += (seq - c.lastSeq - 1) & 0xffff;
    c.lastSeq = seq;
    if (p[1] & 0x80) {
        ++c.frames;
        if (!c.haveTs) c.firstTs = ts;
        c.haveTs = true;
        c.lastTs = ts;
    }
}

// Private HTTP: '$', channel, 32-bit length, then one private frame (the
// 0xFF channel carries the real one in an extension first); text messages
// (notices, replies) are skipped by their head and "Private-Length".
void consumePrivate(Client& c)
{
    size_t at = 0;
    while (c.fill - at >= 6) {
        const uint8_t* p = c.buffer.data() + at;
        if (p[0] != '$') {
            const uint8_t* end = static_cast<const uint8_t*>(memmem(p, c.fill - at, "\r\n\r\n", 4));
            if (!end) break;
            std::string head(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p) + 2);
            size_t body = static_cast<size_t>(std::atol(headerValue(head, "Private-Length").c_str()));
            size_t whole = static_cast<size_t>(end - p) + 4 + body;
            if (c.fill - at < whole) break;
            at += whole;
            continue;
        }
        size_t length = (size_t(p[2]) << 24) | (size_t(p[3]) << 16) | (size_t(p[4]) << 8) | p[5];
        if (c.fill - at < 6 + length) break;
        int channel = p[1];
        if (channel == 0xFF && length >= 6) channel = p[6];
        if (channel == 0) {
            if (c.counting) ++c.frames;
            c.sawKey = true;
        }
        at += 6 + length;
    }
    std::memmove(c.buffer.data(), c.buffer.data() + at, c.fill - at);
    c.fill -= at;
}

void consume(Client& c)
{
    if (c.privateHttp) {
        consumePrivate(c);
        return;
    }
    size_t at = 0;
    while (c.fill - at >= 4) {
        const uint8_t* p = c.buffer.data() + at;
        if (p[0] != '$') { // an RTSP message (a server request or reply): skip its head
            const uint8_t* end = static_cast<const uint8_t*>(memmem(p, c.fill - at, "\r\n\r\n", 4));
            if (!end) break;
            at += static_cast<size_t>(end - p) + 4;
            continue;
        }
        size_t length = (size_t(p[2]) << 8) | p[3];
        if (c.fill - at < 4 + length) break;
        if (p[1] == 0) onRtp(c, p + 4, length);
        at += 4 + length;
    }
    std::memmove(c.buffer.data(), c.buffer.data() + at, c.fill - at);
    c.fill -= at;
}

bool drain(Client& c)
{
    for (;;) {
        if (c.fill == c.buffer.size()) c.buffer.resize(c.buffer.size() * 2);
        ssize_t n = recv(c.fd, c.buffer.data() + c.fill, c.buffer.size() - c.fill, MSG_DONTWAIT);
        if (n > 0) {
            if (c.counting) c.bytes += static_cast<uint64_t>(n);
            c.fill += static_cast<size_t>(n);
            consume(c);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;
    }
}

// User and system CPU seconds of a process (system time is mostly the
// kernel's TCP send path, the floor any server pays for the bytes), and its
// resident set in kB.
using Bench::CpuTimes;
using Bench::processCpuSeconds;
using Bench::residentKb;

int runStartup(const Url& url, int count)
{
    std::vector<double> ms, playMs;
    for (int i = 0; i < count; ++i) {
        auto start = Clock::now();
        Clock::time_point play;
        Client c;
        c.privateHttp = url.privateHttp;
        c.fd = connectTo(url);
        int tracks = 0;
        if (c.fd < 0 || !startSession(c.fd, url, c.pending, tracks, {}, &play)) {
            if (c.fd >= 0) close(c.fd);
            continue;
        }
        c.buffer.assign(std::max<size_t>(1 << 16, 2 * c.pending.size()), 0);
        c.fill = c.pending.size();
        std::memcpy(c.buffer.data(), c.pending.data(), c.fill);
        consume(c);
        double firstPacketMs = c.sawKey ? secondsSince(start) * 1000 : -1;
        while (!c.keyComplete && secondsSince(start) < 10) {
            if (c.fill == c.buffer.size()) c.buffer.resize(c.buffer.size() * 2);
            ssize_t n = recv(c.fd, c.buffer.data() + c.fill, c.buffer.size() - c.fill, 0);
            if (n <= 0) break;
            c.fill += static_cast<size_t>(n);
            bool before = c.sawKey;
            consume(c);
            if (!before && c.sawKey) firstPacketMs = secondsSince(start) * 1000;
        }
        if (c.keyComplete) {
            ms.push_back(firstPacketMs);
            playMs.push_back(secondsSince(play) * 1000);
        }
        close(c.fd);
    }
    auto median = [](std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? -1 : v[v.size() / 2];
    };
    double describeMedian = median(ms);
    double playMedian = median(playMs);
    std::printf("{\"startup_connections\":%d,\"startup_ok\":%zu,\"startup_median_ms\":%.1f,"
                "\"play_to_key_frame_median_ms\":%.2f}\n",
                count, ms.size(), describeMedian, playMedian);
    return ms.size() == static_cast<size_t>(count) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    Url url;
    int clients = 1, serverPid = 0, startup = 0, fps = 25, connecting = 32;
    size_t firstIndex = 0;
    std::string readyFile;
    double warmup = 2, seconds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string name = argv[i];
        if (name == "--url" && !parseUrl(argv[i + 1], url)) return 2;
        if (name == "--clients") clients = std::atoi(argv[i + 1]);
        if (name == "--warmup") warmup = std::atof(argv[i + 1]);
        if (name == "--seconds") seconds = std::atof(argv[i + 1]);
        if (name == "--server-pid") serverPid = std::atoi(argv[i + 1]);
        if (name == "--startup") startup = std::atoi(argv[i + 1]);
        if (name == "--fps") fps = std::max(1, std::atoi(argv[i + 1]));
        if (name == "--connecting") connecting = std::max(1, std::atoi(argv[i + 1]));
        if (name == "--first-index") firstIndex = static_cast<size_t>(std::max(0, std::atoi(argv[i + 1])));
        if (name == "--ready-file") readyFile = argv[i + 1];
    }
    if (url.host.empty() || clients < 1) {
        std::fprintf(stderr, "usage: %s --url rtsp://host:port/path|http://host:port/path [--clients N] ...\n", argv[0]);
        return 2;
    }
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    if (startup > 0) return runStartup(url, startup);

    const long rssBefore = serverPid ? residentKb(serverPid) : 0;
    std::vector<Client> all(static_cast<size_t>(clients));
    int epoll = epoll_create1(0);
    int started = 0;
    auto pump = [&](double span) {
        auto until = Clock::now() + std::chrono::duration<double>(span);
        std::vector<epoll_event> events(1024);
        do {
            int n = epoll_wait(epoll, events.data(), static_cast<int>(events.size()), span > 0 ? 50 : 0);
            for (int k = 0; k < n; ++k) {
                Client& c = all[events[static_cast<size_t>(k)].data.u64];
                if (!c.closed && !drain(c)) {
                    c.closed = true;
                    epoll_ctl(epoll, EPOLL_CTL_DEL, c.fd, nullptr);
                }
            }
            for (Client& c : all) keepAlive(c, url);
        } while (Clock::now() < until);
    };
    // Players already started keep draining while others start: whichever
    // starting thread is idle pumps for all.
    std::mutex pumping;
    auto drainOthers = [&] {
        std::unique_lock<std::mutex> hold(pumping, std::try_to_lock);
        if (hold) pump(0);
    };
    std::atomic<size_t> nextClient{0};
    std::atomic<int> startedCount{0};
    auto starter = [&] {
        for (size_t i; (i = nextClient.fetch_add(1)) < all.size();) {
            Client& c = all[i];
            c.privateHttp = url.privateHttp;
            c.fd = connectTo(url, firstIndex + i);
            int tracks = 0;
            if (c.fd < 0 || !startSession(c.fd, url, c.pending, tracks, drainOthers)) {
                std::fprintf(stderr, "client %zu failed to start\n", i);
                if (c.fd >= 0) close(c.fd);
                c.fd = -1;
                c.closed = true;
                continue;
            }
            ++startedCount;
            c.tracks = tracks;
            c.ssrc = 0x10000000u + static_cast<uint32_t>(i);
            c.buffer.assign(std::max<size_t>(1 << 16, 2 * c.pending.size()), 0);
            c.fill = c.pending.size();
            std::memcpy(c.buffer.data(), c.pending.data(), c.fill);
            consume(c);
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u64 = i;
            epoll_ctl(epoll, EPOLL_CTL_ADD, c.fd, &event);
        }
    };
    std::vector<std::thread> starters;
    for (int k = 0; k < std::min(connecting, clients); ++k) starters.emplace_back(starter);
    for (auto& t : starters) t.join();
    started = startedCount.load();

    if (!readyFile.empty()) {
        std::ofstream(readyFile) << started << "\n";
        const std::string go = readyFile + ".go";
        const auto giveUp = Clock::now() + std::chrono::seconds(300);
        while (access(go.c_str(), F_OK) != 0 && Clock::now() < giveUp) pump(0.02);
    }
    pump(warmup);
    for (Client& c : all) c.counting = true;
    CpuTimes cpu0 = serverPid ? processCpuSeconds(serverPid) : CpuTimes();
    const CpuTimes self0 = processCpuSeconds(static_cast<int>(getpid()));
    auto t0 = Clock::now();
    pump(seconds);
    double window = secondsSince(t0);
    CpuTimes cpu1 = serverPid ? processCpuSeconds(serverPid) : CpuTimes();
    const CpuTimes self1 = processCpuSeconds(static_cast<int>(getpid()));
    const long rssPlaying = serverPid ? residentKb(serverPid) : 0;
    double cpu = cpu1.total() - cpu0.total();
    double userCpu = cpu1.user - cpu0.user;
    for (Client& c : all) c.counting = false;

    uint64_t bytes = 0, minFrames = UINT64_MAX, maxFrames = 0, gaps = 0, holes = 0;
    int alive = 0;
    for (const Client& c : all) {
        if (c.fd < 0) continue;
        if (!c.closed) ++alive;
        bytes += c.bytes;
        minFrames = std::min(minFrames, c.frames);
        maxFrames = std::max(maxFrames, c.frames);
        gaps += c.gaps;
        // 90 kHz video clock at a known frame rate: fewer frames than the
        // span of time stamps holds means whole frames were left out.
        if (c.haveTs && c.frames > 1) {
            uint64_t expected = (c.lastTs - c.firstTs) / static_cast<uint64_t>(90000 / fps) + 1;
            if (expected > c.frames) holes += expected - c.frames;
        }
    }
    if (minFrames == UINT64_MAX) minFrames = 0;
    double gigabytes = double(bytes) / 1e9;
    std::printf("{\"clients\":%d,\"started\":%d,\"alive\":%d,\"window_s\":%.2f,\"bytes\":%llu,"
                "\"mbit_s\":%.1f,\"min_frames\":%llu,\"max_frames\":%llu,\"seq_gaps\":%llu,\"ts_holes\":%llu,"
                "\"server_cpu_s\":%.3f,\"server_user_s\":%.3f,\"cpu_s_per_gb\":%.3f,\"user_s_per_gb\":%.3f,"
                "\"server_rss_kb_before\":%ld,\"server_rss_kb\":%ld,\"rss_kb_per_client\":%.1f,"
                "\"client_cpu_s\":%.3f,\"client_user_s\":%.3f}\n",
                clients, started, alive, window, static_cast<unsigned long long>(bytes),
                double(bytes) * 8 / 1e6 / window, static_cast<unsigned long long>(minFrames),
                static_cast<unsigned long long>(maxFrames), static_cast<unsigned long long>(gaps),
                static_cast<unsigned long long>(holes), cpu, userCpu, gigabytes > 0 ? cpu / gigabytes : 0.0,
                gigabytes > 0 ? userCpu / gigabytes : 0.0, rssBefore, rssPlaying,
                double(rssPlaying - rssBefore) / clients, self1.total() - self0.total(), self1.user - self0.user);
    for (Client& c : all)
        if (c.fd >= 0) close(c.fd);
    close(epoll);
    return started == clients && alive == clients ? 0 : 1;
}
