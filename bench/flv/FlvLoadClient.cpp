// A lightweight load client for the RTMP and HTTP-FLV fan-out benchmarks:
// N players of one live stream, each on its own connection, driven by
// --threads epoll loops (each with a thread and every T-th player: one loop
// was a whole core at 3000 players, and the slowest players' lag was as much
// the client's as the server's). An RTMP player does the simple handshake, "connect",
// "createStream" and "play", answers pings and acknowledges what it reads;
// an HTTP-FLV player sends one GET and reads the endless FLV body. Both
// count the video messages (tags) and bytes each player received inside a
// measuring window and the holes in its video time stamps (a step of more
// than --hole-ms), and, given the server's process ids, report its CPU
// seconds per gigabyte delivered and its resident memory. Each player also
// times its start from its play request (RTMP: the "play" command sent
// right behind the handshake; HTTP-FLV: the GET): to its first byte of
// stream (HTTP-FLV: the FLV header; RTMP: the first message after the
// handshake) and to its first video frame, and notes whether that frame was
// a key frame; the line gives their medians, the 90th percentile of the
// first frame and the share of players that began with a key frame;
// client_cpu_s is the whole client's CPU in the window, client_loop_cpu_s_max
// its busiest loop's (near the window's length: the client is the limit).
//
//   flv_load_client --url rtmp://127.0.0.1:1935/live/1 | http://127.0.0.1:8088/live/1.flv;token=...
//                   [--clients N] [--threads T] [--warmup S] [--seconds S] [--hole-ms MS]
//                   [--server-pid PID[,PID...]]
//
// Output is one line of JSON on standard output.

#include "common/ProcStats.h"
#include "common/TcpConnect.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

struct Url {
    bool rtmp = false;
    std::string host;
    int port = 0;
    std::string app;    // RTMP
    std::string stream; // RTMP stream name
    std::string target; // HTTP request target
};

bool parseUrl(const std::string& text, Url& url)
{
    std::string rest;
    if (text.rfind("rtmp://", 0) == 0) {
        url.rtmp = true;
        url.port = 1935;
        rest = text.substr(7);
    } else if (text.rfind("http://", 0) == 0) {
        url.port = 80;
        rest = text.substr(7);
    } else {
        return false;
    }
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) return false;
    const std::string hostPort = rest.substr(0, slash);
    const size_t colon = hostPort.find(':');
    url.host = hostPort.substr(0, colon);
    if (colon != std::string::npos) url.port = std::atoi(hostPort.c_str() + colon + 1);
    url.target = rest.substr(slash);
    if (url.rtmp) {
        const size_t second = url.target.find('/', 1);
        if (second == std::string::npos) return false;
        url.app = url.target.substr(1, second - 1);
        url.stream = url.target.substr(second + 1);
    }
    return !url.host.empty() && url.port > 0;
}

// Players take the loopback addresses in turn (the next player, the next
// address), as an audience comes from many hosts. Both servers cap what one
// peer address may hold: 32 connections waiting for their first request,
// the oldest giving way to the newest beyond that. Runs of 200 players from
// one address, joining a millisecond apart, passed that cap whenever the
// server fell 32 ms behind, and the connections dropped for room were
// players without a frame.
int connectTo(const Url& url, size_t index)
{
    return Bench::connectNonBlocking(url.host, url.port, index, 1);
}

uint32_t be(const uint8_t* p, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

void putBe(Bytes& out, uint32_t v, int n)
{
    for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// AMF0 values of the few commands a player sends.
void amfString(Bytes& out, const std::string& s)
{
    out.push_back(2);
    putBe(out, static_cast<uint32_t>(s.size()), 2);
    out.insert(out.end(), s.begin(), s.end());
}
void amfNumber(Bytes& out, double d)
{
    out.push_back(0);
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}
void amfKey(Bytes& out, const std::string& key)
{
    putBe(out, static_cast<uint32_t>(key.size()), 2);
    out.insert(out.end(), key.begin(), key.end());
}

// One message in chunks of 128 bytes (the size both sides start with).
void chunkMessage(Bytes& out, uint8_t csid, uint8_t type, uint32_t streamId, const Bytes& body)
{
    out.push_back(csid); // format 0
    putBe(out, 0, 3);
    putBe(out, static_cast<uint32_t>(body.size()), 3);
    out.push_back(type);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(streamId >> (8 * i))); // little endian
    for (size_t at = 0; at < body.size(); at += 128) {
        if (at > 0) out.push_back(static_cast<uint8_t>(0xC0 | csid));
        out.insert(out.end(), body.begin() + static_cast<long>(at),
                   body.begin() + static_cast<long>(std::min(body.size(), at + 128)));
    }
}

Bytes playCommands(const Url& url)
{
    Bytes out, body;
    amfString(body, "connect");
    amfNumber(body, 1);
    body.push_back(3);
    amfKey(body, "app");
    amfString(body, url.app);
    amfKey(body, "tcUrl");
    amfString(body, "rtmp://" + url.host + ":" + std::to_string(url.port) + "/" + url.app);
    amfKey(body, "");
    body.push_back(9);
    chunkMessage(out, 3, 20, 0, body);
    body.clear();
    amfString(body, "createStream");
    amfNumber(body, 2);
    body.push_back(5);
    chunkMessage(out, 3, 20, 0, body);
    body.clear();
    amfString(body, "play");
    amfNumber(body, 0);
    body.push_back(5);
    amfString(body, url.stream);
    chunkMessage(out, 8, 20, 1, body);
    return out;
}

struct ChunkStream {
    uint32_t timestamp = 0;
    uint32_t length = 0;
    uint8_t type = 0;
    uint32_t streamId = 0;
    uint32_t delta = 0;
    uint32_t got = 0; // of the message being read
    bool extended = false;
    Bytes message;
};

struct Player {
    int fd = -1;
    bool closed = false;
    bool counting = false;
    // RTMP
    int stage = 0; // 0 waiting for S0+S1+S2, 1 chunks
    uint32_t chunkSize = 128;
    uint32_t window = 2500000;
    uint64_t read = 0, acknowledged = 0;
    std::map<uint32_t, ChunkStream> streams;
    // HTTP-FLV
    bool headDone = false;
    bool flvHeaderDone = false;
    std::string why;
    Bytes in;
    Bytes out; // not yet sent
    // How far the player got, reported for one that never receives a frame.
    int localPort = 0;
    bool connectAnswered = false, createStreamAnswered = false, playAnswered = false;
    uint64_t received = 0; // all bytes, the warm-up's included
    uint64_t sent = 0;
    // Figures
    uint64_t bytes = 0;
    uint64_t videoMessages = 0;
    uint64_t holes = 0;
    bool haveVideoTime = false;
    uint32_t lastVideoTime = 0;
    // Start-up times.
    Clock::time_point playAt{};
    double firstByteMs = -1;
    double firstVideoMs = -1;
    bool firstVideoKey = false;
};

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double msSince(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

void noteFirstByte(Player& p)
{
    if (p.firstByteMs < 0) p.firstByteMs = msSince(p.playAt);
}

// A video frame's first body byte: frame type in the high nibble (1: key).
void noteFirstVideo(Player& p, uint8_t head)
{
    if (p.firstVideoMs >= 0) return;
    p.firstVideoMs = msSince(p.playAt);
    p.firstVideoKey = (head >> 4) == 1;
}

uint32_t holeMs = 200;

void countVideo(Player& p, uint32_t timestamp)
{
    if (!p.counting) {
        p.haveVideoTime = true;
        p.lastVideoTime = timestamp;
        return;
    }
    ++p.videoMessages;
    if (p.haveVideoTime && (timestamp < p.lastVideoTime || timestamp - p.lastVideoTime > holeMs)) ++p.holes;
    p.haveVideoTime = true;
    p.lastVideoTime = timestamp;
}

void queueControl(Player& p, uint8_t type, const Bytes& body) { chunkMessage(p.out, 2, type, 0, body); }

// A complete message of the server's.
void takeMessage(Player& p, const ChunkStream& s, const uint8_t* body)
{
    if (s.type == 1 && s.length >= 4) {
        p.chunkSize = be(body, 4) & 0x7FFFFFFF;
    } else if (s.type == 5 && s.length >= 4) {
        p.window = be(body, 4);
    } else if (s.type == 4 && s.length >= 6 && be(body, 2) == 6) {
        Bytes pong;
        putBe(pong, 7, 2);
        pong.insert(pong.end(), body + 2, body + 6);
        queueControl(p, 4, pong);
    } else if (s.type == 20 && s.length >= 3 && body[0] == 2) {
        const size_t nameLength = be(body + 1, 2);
        if (3 + nameLength > s.length) return;
        const std::string name(reinterpret_cast<const char*>(body) + 3, nameLength);
        if (name == "onStatus") {
            p.playAnswered = true;
        } else if (name == "_result" && 3 + nameLength + 9 <= s.length && body[3 + nameLength] == 0) {
            uint64_t bits = 0;
            for (int i = 0; i < 8; ++i) bits = (bits << 8) | body[3 + nameLength + 1 + static_cast<size_t>(i)];
            double transaction;
            std::memcpy(&transaction, &bits, 8);
            if (transaction == 1) p.connectAnswered = true;
            if (transaction == 2) p.createStreamAnswered = true;
        }
    } else if (s.type == 9 && s.length > 1) {
        // Sequence headers (AVC packet type 0) are not frames.
        if (!(s.length >= 2 && (body[0] & 0x0F) >= 7 && body[1] == 0) || (body[0] & 0x80)) {
            noteFirstVideo(p, body[0]);
            countVideo(p, s.timestamp);
        }
    }
}

// Cuts what arrived into chunks; false on bytes that make no sense.
bool takeRtmp(Player& p, const Url& url)
{
    size_t at = 0;
    if (p.stage == 0) {
        if (p.in.size() < 1 + 2 * 1536) return true;
        // C2 echoes S1; the commands follow it.
        p.out.insert(p.out.end(), p.in.begin() + 1, p.in.begin() + 1 + 1536);
        const Bytes commands = playCommands(url);
        p.out.insert(p.out.end(), commands.begin(), commands.end());
        p.playAt = Clock::now();
        at = 1 + 2 * 1536;
        p.stage = 1;
    }
    if (p.in.size() > at) noteFirstByte(p);
    for (;;) {
        const uint8_t* d = p.in.data() + at;
        const size_t left = p.in.size() - at;
        if (left < 1) break;
        const int format = d[0] >> 6;
        uint32_t csid = d[0] & 0x3F;
        size_t h = 1;
        if (csid == 0) {
            if (left < 2) break;
            csid = 64u + d[1];
            h = 2;
        } else if (csid == 1) {
            if (left < 3) break;
            csid = 64u + d[1] + 256u * d[2];
            h = 3;
        }
        static const size_t headLength[4] = {11, 7, 3, 0};
        if (left < h + headLength[format]) break;
        ChunkStream& s = p.streams[csid];
        const uint8_t* m = d + h;
        uint32_t stamp = format <= 2 ? be(m, 3) : 0;
        const uint32_t length = format <= 1 ? be(m + 3, 3) : s.length;
        const bool extended = format <= 2 ? stamp == 0xFFFFFF : s.extended;
        size_t head = h + headLength[format];
        if (extended) {
            if (left < head + 4) break;
            if (format <= 2) stamp = be(d + head, 4);
            head += 4;
        }
        if (length > (16u << 20)) return false;
        const uint32_t part = std::min(p.chunkSize, length - (s.got < length ? s.got : 0));
        if (left < head + part) break;
        // The chunk is whole: take its header into the chunk stream.
        s.length = length;
        s.extended = extended;
        if (format <= 1) s.type = m[6];
        if (format == 0) s.streamId = be(m + 7, 4);
        if (s.got == 0) {
            if (format == 0) {
                s.timestamp = stamp;
                s.delta = 0;
            } else if (format <= 2) {
                s.delta = stamp;
                s.timestamp += stamp;
            } else {
                s.timestamp += s.delta;
            }
        }
        s.message.insert(s.message.end(), d + head, d + head + part);
        s.got += part;
        at += head + part;
        if (s.got >= s.length) {
            takeMessage(p, s, s.message.data());
            s.message.clear();
            s.got = 0;
        }
    }
    p.read += at;
    p.in.erase(p.in.begin(), p.in.begin() + static_cast<long>(at));
    if (p.read - p.acknowledged >= p.window / 2) {
        Bytes ack;
        putBe(ack, static_cast<uint32_t>(p.read), 4);
        queueControl(p, 3, ack);
        p.acknowledged = p.read;
    }
    return true;
}

// The reply head, then FLV tags.
bool takeFlv(Player& p)
{
    size_t at = 0;
    if (!p.headDone) {
        const std::string text(p.in.begin(), p.in.end());
        const size_t end = text.find("\r\n\r\n");
        if (end == std::string::npos) return p.in.size() < 16384;
        if (text.compare(0, 12, "HTTP/1.1 200") != 0) {
            p.why = text.substr(0, text.find("\r\n"));
            return false;
        }
        p.headDone = true;
        at = end + 4;
    }
    if (!p.flvHeaderDone) {
        if (p.in.size() > at) noteFirstByte(p);
        if (p.in.size() - at < 13) {
            p.in.erase(p.in.begin(), p.in.begin() + static_cast<long>(at));
            return true;
        }
        at += 13; // "FLV", version, flags, header size, first previous-tag size
        p.flvHeaderDone = true;
    }
    for (;;) {
        const uint8_t* d = p.in.data() + at;
        const size_t left = p.in.size() - at;
        if (left < 11) break;
        const uint32_t size = be(d + 1, 3);
        if (left < 11 + size + 4) break;
        if ((d[0] & 0x1F) == 9 && size > 1) {
            const uint32_t stamp = be(d + 4, 3) | (uint32_t(d[7]) << 24);
            const uint8_t* body = d + 11;
            if (!((body[0] & 0x0F) >= 7 && body[1] == 0) || (body[0] & 0x80)) {
                noteFirstVideo(p, body[0]);
                countVideo(p, stamp);
            }
        }
        at += 11 + size + 4;
    }
    p.in.erase(p.in.begin(), p.in.begin() + static_cast<long>(at));
    return true;
}

bool flush(Player& p)
{
    while (!p.out.empty()) {
        const ssize_t n = send(p.fd, p.out.data(), p.out.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
            p.why = std::string("write failed: ") + std::strerror(errno);
            return false;
        }
        p.sent += static_cast<uint64_t>(n);
        p.out.erase(p.out.begin(), p.out.begin() + n);
    }
    return true;
}

// Reads what arrived; false when the connection is over.
bool drain(Player& p, const Url& url)
{
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = recv(p.fd, buffer, sizeof buffer, 0);
        if (n == 0) {
            if (p.why.empty()) p.why = "closed by the server";
            return false;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return flush(p);
            p.why = std::string("read failed: ") + std::strerror(errno);
            return false;
        }
        if (p.counting) p.bytes += static_cast<uint64_t>(n);
        p.received += static_cast<uint64_t>(n);
        p.in.insert(p.in.end(), buffer, buffer + n);
        if (!(url.rtmp ? takeRtmp(p, url) : takeFlv(p))) {
            if (p.why.empty()) p.why = "bad stream";
            return false;
        }
    }
}

bool start(Player& p, const Url& url, int epoll, size_t index, std::mt19937& random)
{
    p.fd = connectTo(url, index);
    if (p.fd < 0) {
        p.why = "connect failed";
        return false;
    }
    sockaddr_in local{};
    socklen_t localLength = sizeof local;
    if (getsockname(p.fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0) p.localPort = ntohs(local.sin_port);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = index;
    epoll_ctl(epoll, EPOLL_CTL_ADD, p.fd, &event);
    if (url.rtmp) {
        p.out.push_back(3);
        p.out.resize(1 + 1536, 0); // time 0, zero: the simple handshake
        for (size_t i = 9; i < p.out.size(); ++i) p.out[i] = static_cast<uint8_t>(random());
    } else {
        const std::string request = "GET " + url.target + " HTTP/1.1\r\nHost: " + url.host +
                                    "\r\nUser-Agent: flv_load_client\r\nAccept: */*\r\n\r\n";
        p.out.assign(request.begin(), request.end());
        p.playAt = Clock::now();
    }
    return flush(p);
}

} // namespace

int main(int argc, char** argv)
{
    Url url;
    int clients = 1, threads = 1;
    Bench::ServerProcesses servers;
    double warmup = 6, seconds = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--url" && !parseUrl(argv[i + 1], url)) return 2;
        if (name == "--clients") clients = std::atoi(argv[i + 1]);
        if (name == "--threads") threads = std::atoi(argv[i + 1]);
        if (name == "--warmup") warmup = std::atof(argv[i + 1]);
        if (name == "--seconds") seconds = std::atof(argv[i + 1]);
        if (name == "--hole-ms") holeMs = static_cast<uint32_t>(std::atoi(argv[i + 1]));
        if (name == "--server-pid") servers.parse(argv[i + 1]);
    }
    if (url.host.empty() || clients < 1) {
        std::fprintf(stderr, "usage: %s --url rtmp://host:port/app/stream|http://host:port/path.flv [--clients N] ...\n",
                     argv[0]);
        return 2;
    }
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    const long rssBefore = servers.residentKb();

    std::vector<Player> all(static_cast<size_t>(clients));
    // Loop k holds players k, k + T, ...: they join in the one order (and so
    // take the loopback addresses in turn) however many loops there are.
    struct Loop {
        size_t first = 0, started = 0; // started: the loop's next player's index
        int epoll = -1;
        std::mt19937 random;
        double windowCpu = 0;
    };
    const size_t loopCount = static_cast<size_t>(std::clamp(threads, 1, clients));
    std::vector<Loop> loops(loopCount);
    for (size_t k = 0; k < loopCount; ++k) {
        loops[k].first = loops[k].started = k;
        loops[k].epoll = epoll_create1(0);
        loops[k].random.seed(static_cast<uint32_t>(7 + k));
    }
    const auto begin = Clock::now();
    auto pump = [&](Loop& loop, Clock::time_point until) {
        std::vector<epoll_event> events(1024);
        for (auto now = Clock::now(); now < until; now = Clock::now()) {
            // Players join spread over a second, as ones that came at different times would.
            const double since = std::chrono::duration<double>(now - begin).count();
            while (loop.started < all.size() && since * double(all.size()) >= double(loop.started)) {
                if (!start(all[loop.started], url, loop.epoll, loop.started, loop.random))
                    all[loop.started].closed = true;
                loop.started += loopCount;
            }
            // The window's edges are met to the millisecond, not the 10 ms wait.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
            const int n = epoll_wait(loop.epoll, events.data(), static_cast<int>(events.size()),
                                     static_cast<int>(std::min<long long>(10, left)));
            for (int k = 0; k < n; ++k) {
                Player& p = all[events[static_cast<size_t>(k)].data.u64];
                if (!p.closed && !drain(p, url)) {
                    p.closed = true;
                    epoll_ctl(loop.epoll, EPOLL_CTL_DEL, p.fd, nullptr);
                }
            }
        }
    };
    // Each loop through the warm-up, then the window with its own players
    // counting; this thread samples the CPU figures at the window's edges.
    const auto t0 = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(warmup));
    const auto t1 = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    auto run = [&](Loop& loop) {
        pump(loop, t0);
        for (size_t i = loop.first; i < all.size(); i += loopCount) all[i].counting = true;
        const double cpuAt0 = threadCpuSeconds();
        pump(loop, t1);
        loop.windowCpu = threadCpuSeconds() - cpuAt0;
        for (size_t i = loop.first; i < all.size(); i += loopCount) all[i].counting = false;
    };
    std::vector<std::thread> workers;
    for (Loop& loop : loops) workers.emplace_back(run, std::ref(loop));
    std::this_thread::sleep_until(t0);
    const Bench::CpuTimes cpu0 = servers.cpu();
    const Bench::CpuTimes own0 = Bench::processCpuSeconds(getpid());
    const auto measuredFrom = Clock::now();
    std::this_thread::sleep_until(t1);
    const double window = std::chrono::duration<double>(Clock::now() - measuredFrom).count();
    const Bench::CpuTimes cpu1 = servers.cpu();
    const Bench::CpuTimes own1 = Bench::processCpuSeconds(getpid());
    const long rssDuring = servers.residentKb();
    for (std::thread& w : workers) w.join();
    double busiestLoop = 0;
    for (const Loop& loop : loops) busiestLoop = std::max(busiestLoop, loop.windowCpu);

    uint64_t bytes = 0, minFrames = UINT64_MAX, maxFrames = 0, holes = 0;
    int alive = 0;
    std::string firstWhy;
    for (const Player& p : all) {
        if (!p.closed) ++alive;
        else if (firstWhy.empty()) firstWhy = p.why.empty() ? "unknown" : p.why;
        bytes += p.bytes;
        minFrames = std::min(minFrames, p.videoMessages);
        maxFrames = std::max(maxFrames, p.videoMessages);
        holes += p.holes;
    }
    if (minFrames == UINT64_MAX) minFrames = 0;
    std::vector<double> firstBytes, firstVideos;
    size_t keyStarts = 0;
    for (const Player& p : all) {
        if (p.firstByteMs >= 0) firstBytes.push_back(p.firstByteMs);
        if (p.firstVideoMs < 0) continue;
        firstVideos.push_back(p.firstVideoMs);
        if (p.firstVideoKey) ++keyStarts;
    }
    auto rank = [](std::vector<double> v, double q) {
        if (v.empty()) return -1.0;
        std::sort(v.begin(), v.end());
        return v[std::min(v.size() - 1, static_cast<size_t>(q * double(v.size())))];
    };
    if (!firstWhy.empty())
        std::fprintf(stderr, "%d of %d players ended, the first: %s\n", clients - alive, clients, firstWhy.c_str());
    // A player without a frame says how far it got, so that the server's log
    // lines of its connection (by its local port) can be found.
    int silent = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        const Player& p = all[i];
        if (p.videoMessages > 0) continue;
        ++silent;
        std::fprintf(stderr,
                     "no frame: player %zu port %d fd %d closed %d (%s) sent %llu received %llu queued %zu "
                     "handshake %d connect %d createStream %d play %d http-head %d flv-header %d\n",
                     i, p.localPort, p.fd, p.closed ? 1 : 0, p.why.c_str(), static_cast<unsigned long long>(p.sent),
                     static_cast<unsigned long long>(p.received), p.out.size(), p.stage, p.connectAnswered ? 1 : 0,
                     p.createStreamAnswered ? 1 : 0, p.playAnswered ? 1 : 0, p.headDone ? 1 : 0,
                     p.flvHeaderDone ? 1 : 0);
    }
    const double cpu = cpu1.total() - cpu0.total();
    const double gigabytes = double(bytes) / 1e9;
    std::printf("{\"clients\":%d,\"alive\":%d,\"window_s\":%.2f,\"bytes\":%llu,\"mbit_s\":%.1f,"
                "\"min_video_frames\":%llu,\"players_without_frames\":%d,\"max_video_frames\":%llu,\"time_holes\":%llu,"
                "\"server_cpu_s\":%.3f,\"server_user_s\":%.3f,\"cpu_s_per_gb\":%.3f,\"user_s_per_gb\":%.3f,"
                "\"rss_kb_before\":%ld,\"rss_kb_during\":%ld,\"rss_kb_per_client\":%.1f,\"client_cpu_s\":%.3f,"
                "\"client_threads\":%zu,\"client_loop_cpu_s_max\":%.3f,"
                "\"first_byte_ms_median\":%.1f,\"first_video_ms_median\":%.1f,\"first_video_ms_p90\":%.1f,"
                "\"first_video_key_share\":%.3f}\n",
                clients, alive, window, static_cast<unsigned long long>(bytes), double(bytes) * 8 / 1e6 / window,
                static_cast<unsigned long long>(minFrames), silent, static_cast<unsigned long long>(maxFrames),
                static_cast<unsigned long long>(holes), cpu, cpu1.user - cpu0.user,
                gigabytes > 0 ? cpu / gigabytes : 0.0, gigabytes > 0 ? (cpu1.user - cpu0.user) / gigabytes : 0.0,
                rssBefore, rssDuring, double(rssDuring - rssBefore) / clients, own1.total() - own0.total(), loopCount,
                busiestLoop,
                rank(firstBytes, 0.5), rank(firstVideos, 0.5), rank(firstVideos, 0.9),
                firstVideos.empty() ? 0.0 : double(keyStarts) / double(firstVideos.size()));
    for (Player& p : all)
        if (p.fd >= 0) close(p.fd);
    for (const Loop& loop : loops) close(loop.epoll);
    return alive == clients && holes == 0 ? 0 : 1;
}
