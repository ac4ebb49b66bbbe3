// A lightweight HLS load client for the fan-out benchmark: N player-like
// clients follow one live playlist, each on one kept-alive connection: it
// asks for the playlist about once a second and fetches every segment that
// is new since its last look, once, in order. It reports the bytes and
// segments every client received inside a measuring window, the segments a
// client missed (holes in the media sequence numbers it fetched), and, given
// the server's process ids, their CPU seconds per gigabyte delivered in that
// window and their resident memory, and how long the replies' heads took
// to arrive after their requests went (playlist and segment apart).
//
//   hls_load_client --url http://127.0.0.1:8080/live/ch1_0.m3u8 [--clients N]
//                   [--warmup S] [--seconds S] [--server-pid PID[,PID...]]
//
// Output is one line of JSON on standard output.

#include "common/ProcStats.h"
#include "common/TcpConnect.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Url {
    std::string host;
    int port = 80;
    std::string path;  // of the playlist
    std::string dir;   // the playlist's folder, with its trailing '/'
};

bool parseUrl(const std::string& text, Url& url)
{
    const std::string scheme = "http://";
    if (text.compare(0, scheme.size(), scheme) != 0) return false;
    const std::string rest = text.substr(scheme.size());
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) return false;
    const std::string hostPort = rest.substr(0, slash);
    const size_t colon = hostPort.find(':');
    url.host = hostPort.substr(0, colon);
    if (colon != std::string::npos) url.port = std::atoi(hostPort.c_str() + colon + 1);
    url.path = rest.substr(slash);
    url.dir = url.path.substr(0, url.path.rfind('/') + 1);
    return !url.host.empty() && url.port > 0;
}

// 10 clients per loopback source address: every player is one of a few
// on its address, as in a real audience, well inside the servers'
// per-address caps on waiting and served connections.
int connectTo(const Url& url, size_t index) { return Bench::connectNonBlocking(url.host, url.port, index, 10); }

// The media sequence number of a segment name: its last run of digits.
long long segmentNumber(const std::string& name)
{
    size_t end = name.find_last_of("0123456789");
    if (end == std::string::npos) return -1;
    size_t begin = end;
    while (begin > 0 && std::isdigit(static_cast<unsigned char>(name[begin - 1]))) --begin;
    return std::atoll(name.substr(begin, end - begin + 1).c_str());
}

struct Client {
    int fd = -1;
    bool closed = false;
    bool counting = false;
    bool busy = false;        // a request is out
    bool wantPlaylist = true; // the request out (or next) is the playlist
    Clock::time_point nextPoll;
    std::deque<std::string> queue; // segments to fetch, in order
    long long lastSeen = -1;       // newest segment number taken into the queue
    long long lastFetched = -1;
    std::string in;
    Clock::time_point sentAt; // of the request out
    int64_t sentAtNs = 0;     // the same, on the clock of the socket's receive stamps
    int64_t headAtNs = 0;     // when the kernel took in the reply's first bytes
    size_t bodyLeft = 0;
    bool inBody = false;
    int status = 0;
    std::string body;  // the playlist's, while it is read
    uint64_t bytes = 0;
    uint64_t segments = 0;
    uint64_t missed = 0;
    uint64_t errors = 0;
};

// Microseconds from a request to its reply's complete head, inside the
// window: [0] playlists, [1] segments. As this loop read it, and as the
// socket took in the reply's first bytes (the kernel's receive stamp): the
// difference is this client's own queueing, not the server's.
std::vector<uint32_t> g_headUs[2];
std::vector<uint32_t> g_arrivalUs[2];

int64_t realtimeNs()
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The q-th quantile in milliseconds (0 when nothing was measured).
double quantileMs(std::vector<uint32_t>& us, double q)
{
    if (us.empty()) return 0;
    const size_t k = std::min(us.size() - 1, static_cast<size_t>(q * double(us.size())));
    std::nth_element(us.begin(), us.begin() + static_cast<std::ptrdiff_t>(k), us.end());
    return us[k] / 1000.0;
}

bool sendRequest(Client& c, const Url& url, const std::string& path)
{
    const std::string text = "GET " + path + " HTTP/1.1\r\nHost: " + url.host + "\r\nUser-Agent: hls_load_client\r\n\r\n";
    ssize_t n = send(c.fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n != static_cast<ssize_t>(text.size())) return false;
    c.busy = true;
    c.sentAt = Clock::now();
    c.sentAtNs = realtimeNs();
    c.headAtNs = 0;
    return true;
}

void takePlaylist(Client& c)
{
    std::istringstream lines(c.body);
    std::string line;
    std::vector<std::string> names;
    while (std::getline(lines, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (!line.empty() && line[0] != '#') names.push_back(line);
    }
    // A new player starts at the newest segment, as a live player does.
    if (c.lastSeen < 0 && !names.empty()) names.erase(names.begin(), names.end() - 1);
    for (const std::string& name : names) {
        long long n = segmentNumber(name);
        if (n > c.lastSeen) {
            c.queue.push_back(name);
            c.lastSeen = n;
        }
    }
}

// Starts the next request when the connection is free: a segment in the
// queue first, else the playlist when its time has come. A player connects
// when it first looks and asks at once, as a real one does.
bool next(Client& c, const Url& url, int epoll, size_t index)
{
    if (c.busy || c.closed) return true;
    if (c.fd < 0) {
        if (Clock::now() < c.nextPoll) return true;
        c.fd = connectTo(url, index);
        if (c.fd < 0) return false;
        const int on = 1;
        setsockopt(c.fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = index;
        epoll_ctl(epoll, EPOLL_CTL_ADD, c.fd, &event);
    }
    if (!c.queue.empty()) {
        c.wantPlaylist = false;
        const std::string& name = c.queue.front();
        return sendRequest(c, url, name[0] == '/' ? name : url.dir + name);
    }
    if (Clock::now() < c.nextPoll) return true;
    c.wantPlaylist = true;
    c.nextPoll = Clock::now() + std::chrono::seconds(1);
    return sendRequest(c, url, url.path);
}

void finishReply(Client& c)
{
    c.busy = false;
    if (c.wantPlaylist) {
        if (c.status == 200) takePlaylist(c);
        else if (c.errors++ == 0) std::fprintf(stderr, "playlist: status %d\n", c.status);
        c.body.clear();
        return;
    }
    const std::string name = c.queue.front();
    c.queue.pop_front();
    if (c.status != 200) {
        if (c.errors++ == 0) std::fprintf(stderr, "%s: status %d\n", name.c_str(), c.status);
        return;
    }
    const long long n = segmentNumber(name);
    if (c.counting) {
        ++c.segments;
        if (c.lastFetched >= 0 && n > c.lastFetched + 1) c.missed += static_cast<uint64_t>(n - c.lastFetched - 1);
    }
    c.lastFetched = n;
}

// Takes n bytes of the reply stream; false on a reply that makes no sense.
bool take(Client& c, const char* p, size_t n)
{
    while (n > 0) {
        if (c.inBody) {
            const size_t part = std::min(c.bodyLeft, n);
            if (c.wantPlaylist) c.body.append(p, part);
            else if (c.counting) c.bytes += part;
            p += part;
            n -= part;
            c.bodyLeft -= part;
            if (c.bodyLeft == 0) {
                c.inBody = false;
                finishReply(c);
            }
            continue;
        }
        if (!c.busy) return false; // bytes nobody asked for
        const size_t before = c.in.size();
        c.in.append(p, n);
        const size_t end = c.in.find("\r\n\r\n");
        if (end == std::string::npos) return c.in.size() <= 16384;
        // What of this piece follows the head belongs to the body.
        const size_t used = end + 4 - before;
        p += used;
        n -= used;
        std::string head = c.in.substr(0, end);
        c.in.clear();
        if (c.counting) {
            g_headUs[c.wantPlaylist ? 0 : 1].push_back(static_cast<uint32_t>(
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - c.sentAt).count()));
            if (c.headAtNs >= c.sentAtNs)
                g_arrivalUs[c.wantPlaylist ? 0 : 1].push_back(static_cast<uint32_t>((c.headAtNs - c.sentAtNs) / 1000));
        }
        c.status = std::atoi(head.c_str() + head.find(' ') + 1);
        std::transform(head.begin(), head.end(), head.begin(), ::tolower);
        const size_t field = head.find("\r\ncontent-length:");
        c.bodyLeft = field == std::string::npos ? 0 : std::strtoull(head.c_str() + field + 17, nullptr, 10);
        if (c.counting && !c.wantPlaylist) c.bytes += end + 4;
        c.inBody = c.bodyLeft > 0;
        if (!c.inBody) finishReply(c);
    }
    return true;
}

// Reads what arrived; false when the connection is over.
bool drain(Client& c)
{
    char buffer[65536];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    for (;;) {
        iovec iov{buffer, sizeof buffer};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(c.fd, &msg, 0);
        // The stamp of a read is that of its first bytes: the head's, when
        // nothing of the reply was read before.
        if (n > 0 && c.busy && !c.inBody && c.in.empty() && c.headAtNs == 0)
            for (cmsghdr* m = CMSG_FIRSTHDR(&msg); m; m = CMSG_NXTHDR(&msg, m))
                if (m->cmsg_level == SOL_SOCKET && m->cmsg_type == SO_TIMESTAMPNS) {
                    timespec t{};
                    std::memcpy(&t, CMSG_DATA(m), sizeof t);
                    c.headAtNs = int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
                }
        if (n == 0) return false;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        if (!take(c, buffer, static_cast<size_t>(n))) return false;
    }
}

} // namespace

int main(int argc, char** argv)
{
    Url url;
    int clients = 1;
    Bench::ServerProcesses servers;
    double warmup = 6, seconds = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--url" && !parseUrl(argv[i + 1], url)) return 2;
        if (name == "--clients") clients = std::atoi(argv[i + 1]);
        if (name == "--warmup") warmup = std::atof(argv[i + 1]);
        if (name == "--seconds") seconds = std::atof(argv[i + 1]);
        if (name == "--server-pid") servers.parse(argv[i + 1]);
    }
    if (url.host.empty() || clients < 1) {
        std::fprintf(stderr, "usage: %s --url http://host:port/path.m3u8 [--clients N] ...\n", argv[0]);
        return 2;
    }
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    auto cpuNow = [&] { return servers.cpu(); };
    auto rssNow = [&] { return servers.residentKb(); };
    const long rssBefore = rssNow();

    std::vector<Client> all(static_cast<size_t>(clients));
    const int epoll = epoll_create1(0);
    const auto start = Clock::now();
    for (size_t i = 0; i < all.size(); ++i) {
        // Players join spread over a second, as ones that came at different
        // times would.
        all[i].nextPoll = start + std::chrono::milliseconds(static_cast<int>(1000 * i / all.size()));
    }
    auto pump = [&](double span) {
        const auto until = Clock::now() + std::chrono::duration<double>(span);
        std::vector<epoll_event> events(1024);
        while (Clock::now() < until) {
            const int n = epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 10);
            for (int k = 0; k < n; ++k) {
                Client& c = all[events[static_cast<size_t>(k)].data.u64];
                if (!c.closed && !drain(c)) {
                    c.closed = true;
                    epoll_ctl(epoll, EPOLL_CTL_DEL, c.fd, nullptr);
                }
            }
            for (size_t i = 0; i < all.size(); ++i) {
                Client& c = all[i];
                if (!c.closed && !next(c, url, epoll, i)) {
                    c.closed = true;
                    if (c.fd >= 0) epoll_ctl(epoll, EPOLL_CTL_DEL, c.fd, nullptr);
                }
            }
        }
    };
    pump(warmup);
    for (Client& c : all) c.counting = true;
    const Bench::CpuTimes cpu0 = cpuNow();
    const auto t0 = Clock::now();
    pump(seconds);
    const double window = std::chrono::duration<double>(Clock::now() - t0).count();
    const Bench::CpuTimes cpu1 = cpuNow();
    const long rssDuring = rssNow();
    for (Client& c : all) c.counting = false;

    uint64_t bytes = 0, minSegs = UINT64_MAX, maxSegs = 0, missed = 0, errors = 0;
    int alive = 0;
    for (const Client& c : all) {
        if (!c.closed) ++alive;
        bytes += c.bytes;
        minSegs = std::min(minSegs, c.segments);
        maxSegs = std::max(maxSegs, c.segments);
        missed += c.missed;
        errors += c.errors;
    }
    if (minSegs == UINT64_MAX) minSegs = 0;
    const double cpu = cpu1.total() - cpu0.total();
    const double gigabytes = double(bytes) / 1e9;
    std::printf("{\"clients\":%d,\"alive\":%d,\"window_s\":%.2f,\"bytes\":%llu,\"mbit_s\":%.1f,"
                "\"min_segments\":%llu,\"max_segments\":%llu,\"missed_segments\":%llu,\"errors\":%llu,"
                "\"server_cpu_s\":%.3f,\"server_user_s\":%.3f,\"cpu_s_per_gb\":%.3f,"
                "\"rss_kb_before\":%ld,\"rss_kb_during\":%ld,\"rss_kb_per_client\":%.1f,"
                "\"playlist_head_ms\":[%.2f,%.2f,%.2f],\"segment_head_ms\":[%.2f,%.2f,%.2f],"
                "\"playlist_arrival_ms\":[%.2f,%.2f,%.2f],\"segment_arrival_ms\":[%.2f,%.2f,%.2f]}\n",
                clients, alive, window, static_cast<unsigned long long>(bytes), double(bytes) * 8 / 1e6 / window,
                static_cast<unsigned long long>(minSegs), static_cast<unsigned long long>(maxSegs),
                static_cast<unsigned long long>(missed), static_cast<unsigned long long>(errors), cpu,
                cpu1.user - cpu0.user, gigabytes > 0 ? cpu / gigabytes : 0.0, rssBefore, rssDuring,
                double(rssDuring - rssBefore) / clients, quantileMs(g_headUs[0], 0.5), quantileMs(g_headUs[0], 0.99),
                quantileMs(g_headUs[0], 1.0), quantileMs(g_headUs[1], 0.5), quantileMs(g_headUs[1], 0.99),
                quantileMs(g_headUs[1], 1.0), quantileMs(g_arrivalUs[0], 0.5), quantileMs(g_arrivalUs[0], 0.99),
                quantileMs(g_arrivalUs[0], 1.0), quantileMs(g_arrivalUs[1], 0.5), quantileMs(g_arrivalUs[1], 0.99),
                quantileMs(g_arrivalUs[1], 1.0));
    for (Client& c : all)
        if (c.fd >= 0) close(c.fd);
    close(epoll);
    return alive == clients && missed == 0 ? 0 : 1;
}
