// The floor of RTSP fan-out on this machine: a minimal server that does
// nothing but the unavoidable. It plays one H.264 elementary stream (Annex
// B, as ffmpeg writes it) looped at its frame rate to every interleaved-TCP
// client: each frame is packed once into RTP packets behind their '$'
// headers (1456-byte packets at most, as flumen-host packs them), and each
// client gets one non-blocking send of those bytes per frame. A partial send
// queues the rest for that client alone; a client more than 8 MB behind is
// dropped. Nothing is merged: no delay is added.
//
//   rtsp_floor_server --port N --h264 FILE [--fps 25] [--uring] [--threads T] [--join-at-next]
//   rtsp_floor_server --uring --probe       exit 0 when io_uring sends can run here
//
// --uring sends each frame to all clients through io_uring: one SEND per
// client, every client's send of the frame in one submission (where the
// build has liburing; otherwise the option is refused).
// --threads T sends each frame from T threads (1 to 8), each to a run of
// the client list, started together, as flumen-host spreads a frame's
// viewers over its sender threads: one thread with more sends than a frame
// period holds would leave its clients short of frames, and the figure
// would be no floor.
// A client that PLAYs gets the frames from the last key frame sent up to
// the last frame sent at once, one send each, as flumen-host starts a
// viewer. That start matters to the floor's own cost: a client whose
// media follows the PLAY answer at once stays in delayed-ACK mode (it
// sent its PLAY right after the SETUP answer, and no delayed-ACK timer
// runs out before data flows), and its ACKs, a frame or two late, cost
// the sender more than prompt ones. --join-at-next starts a client at the
// next frame due instead (up to a frame period later), as the floor did
// before.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#ifdef FLOOR_HAVE_URING
#include <liburing.h>
#endif

#include <algorithm>
#include <barrier>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t maxRtp = 1456;          // RTP header + payload
constexpr size_t maxBehind = 8u << 20;   // queued bytes before a client is dropped
constexpr size_t maxRequest = 16u << 10; // an RTSP request head

// One frame: its interleaved RTP packets back to back, and where each
// packet's sequence number and time stamp sit (patched as the clip loops).
struct Frame {
    std::vector<uint8_t> bytes;
    std::vector<size_t> packetStarts;
    bool key = false;
};

std::vector<Frame> packClip(const std::vector<uint8_t>& es)
{
    // NAL units between start codes.
    std::vector<std::pair<size_t, size_t>> nals;
    size_t i = 0, start = std::string::npos;
    while (i + 3 <= es.size()) {
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) {
            if (start != std::string::npos) {
                size_t end = i;
                while (end > start && es[end - 1] == 0) --end;
                nals.emplace_back(start, end - start);
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    if (start != std::string::npos && start < es.size()) nals.emplace_back(start, es.size() - start);

    std::vector<Frame> frames;
    Frame current;
    auto addPacket = [&](const uint8_t* head, size_t headLen, const uint8_t* body, size_t bodyLen) {
        size_t n = 12 + headLen + bodyLen;
        current.packetStarts.push_back(current.bytes.size());
        uint8_t h[16] = {'$', 0, uint8_t(n >> 8), uint8_t(n), 0x80, 96, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78};
        current.bytes.insert(current.bytes.end(), h, h + 16);
        current.bytes.insert(current.bytes.end(), head, head + headLen);
        current.bytes.insert(current.bytes.end(), body, body + bodyLen);
    };
    for (auto [at, size] : nals) {
        if (size == 0) continue;
        const uint8_t* nal = es.data() + at;
        int type = nal[0] & 0x1f;
        if (size + 12 <= maxRtp) {
            addPacket(nullptr, 0, nal, size);
        } else {
            // FU-A
            size_t room = maxRtp - 12 - 2;
            for (size_t off = 1; off < size; off += room) {
                size_t take = std::min(room, size - off);
                uint8_t fu[2] = {uint8_t((nal[0] & 0xe0) | 28),
                                 uint8_t((off == 1 ? 0x80 : 0) | (off + take == size ? 0x40 : 0) | type)};
                addPacket(fu, 2, nal + off, take);
            }
        }
        if (type == 5) current.key = true;
        if (type == 1 || type == 5) { // the picture closes the access unit
            size_t last = current.packetStarts.back();
            current.bytes[last + 5] |= 0x80; // marker
            frames.push_back(std::move(current));
            current = Frame();
        }
    }
    return frames;
}

struct Client {
    int fd = -1;
    std::string request;
    std::vector<uint8_t> pending; // bytes a partial send left for this client
    size_t pendingAt = 0;
    bool playing = false;
    bool joining = false; // PLAY answered: the frames since the last key frame are due
    bool closed = false;
};

void closeClient(Client& c)
{
    if (c.fd >= 0) close(c.fd);
    c.fd = -1;
    c.closed = true;
}

std::string headerValue(const std::string& head, const char* name)
{
    size_t at = 0;
    const size_t n = std::strlen(name);
    while ((at = head.find("\r\n", at)) != std::string::npos) {
        at += 2;
        if (strncasecmp(head.c_str() + at, name, n) == 0 && head[at + n] == ':') {
            size_t v = head.find_first_not_of(' ', at + n + 1);
            return head.substr(v, head.find("\r\n", v) - v);
        }
    }
    return {};
}

bool sendText(Client& c, const std::string& text)
{
    ssize_t n = send(c.fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n == static_cast<ssize_t>(text.size())) return true;
    if (n < 0 && errno != EAGAIN) return false;
    size_t done = n > 0 ? static_cast<size_t>(n) : 0;
    c.pending.insert(c.pending.end(), text.begin() + static_cast<long>(done), text.end());
    return true;
}

// Answers what the load client (and ffmpeg) send; one video track.
bool answer(Client& c, const std::string& head, int port)
{
    std::string cseq = headerValue(head, "CSeq");
    std::string method = head.substr(0, head.find(' '));
    std::string reply = "RTSP/1.0 200 OK\r\nCSeq: " + cseq + "\r\n";
    if (method == "OPTIONS") {
        reply += "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER\r\n\r\n";
    } else if (method == "DESCRIBE") {
        std::string url = head.substr(head.find(' ') + 1);
        url = url.substr(0, url.find(' '));
        std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=floor\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
                          "a=control:*\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                          "a=fmtp:96 packetization-mode=1\r\na=control:track0\r\n";
        (void)port;
        reply += "Content-Base: " + url + "/\r\nContent-Type: application/sdp\r\nContent-Length: " +
                 std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    } else if (method == "SETUP") {
        reply += "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: 1\r\n\r\n";
    } else if (method == "PLAY") {
        reply += "Session: 1\r\nRange: npt=0.000-\r\n\r\n";
        c.playing = true;
        c.joining = true;
    } else {
        reply += "\r\n";
    }
    return sendText(c, reply);
}

void readRequests(Client& c, int port)
{
    char buf[4096];
    for (;;) {
        ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN)) {
            closeClient(c);
            return;
        }
        if (n < 0) break;
        c.request.append(buf, static_cast<size_t>(n));
    }
    size_t end;
    while ((end = c.request.find("\r\n\r\n")) != std::string::npos) {
        std::string head = c.request.substr(0, end + 2);
        c.request.erase(0, end + 4);
        if (!answer(c, head, port)) {
            closeClient(c);
            return;
        }
    }
    if (c.request.size() > maxRequest) closeClient(c);
}

// The rest a partial send left, first: one send. True when nothing is left.
bool flushPending(Client& c)
{
    if (c.pendingAt == c.pending.size()) return true;
    ssize_t n = send(c.fd, c.pending.data() + c.pendingAt, c.pending.size() - c.pendingAt, MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN) {
        closeClient(c);
        return false;
    }
    if (n > 0) c.pendingAt += static_cast<size_t>(n);
    if (c.pendingAt == c.pending.size()) {
        c.pending.clear();
        c.pendingAt = 0;
        return true;
    }
    return false;
}

void queueRest(Client& c, const Frame& f, size_t sent)
{
    c.pending.insert(c.pending.end(), f.bytes.begin() + static_cast<long>(sent), f.bytes.end());
    if (c.pending.size() - c.pendingAt > maxBehind) closeClient(c);
}

using Clients = std::span<std::unique_ptr<Client>>;

// One non-blocking send of the frame to a playing client, behind what it
// still has queued.
void sendFrameTo(Client& c, const Frame& f)
{
    if (!flushPending(c)) {
        if (!c.closed) queueRest(c, f, 0);
        return;
    }
    ssize_t n = send(c.fd, f.bytes.data(), f.bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno != EAGAIN) {
        closeClient(c);
        return;
    }
    size_t done = n > 0 ? static_cast<size_t>(n) : 0;
    if (done < f.bytes.size()) queueRest(c, f, done);
}

void sendFramePlain(Clients clients, const Frame& f)
{
    for (auto& cp : clients) {
        Client& c = *cp;
        if (c.closed || !c.playing) continue;
        sendFrameTo(c, f);
    }
}

#ifdef FLOOR_HAVE_URING
void sendFrameUring(io_uring& ring, unsigned depth, Clients clients, const Frame& f)
{
    size_t queued = 0;
    auto reap = [&] {
        io_uring_submit_and_wait(&ring, static_cast<unsigned>(queued));
        io_uring_cqe* cqe;
        while (queued > 0 && io_uring_wait_cqe(&ring, &cqe) == 0) {
            Client& c = *static_cast<Client*>(io_uring_cqe_get_data(cqe));
            int res = cqe->res;
            io_uring_cqe_seen(&ring, cqe);
            --queued;
            if (res < 0 && res != -EAGAIN) {
                closeClient(c);
                continue;
            }
            size_t done = res > 0 ? static_cast<size_t>(res) : 0;
            if (done < f.bytes.size()) queueRest(c, f, done);
        }
    };
    for (auto& cp : clients) {
        Client& c = *cp;
        if (c.closed || !c.playing) continue;
        if (!flushPending(c)) { // a client behind takes the plain path
            if (!c.closed) queueRest(c, f, 0);
            continue;
        }
        io_uring_sqe* sqe = io_uring_get_sqe(&ring);
        if (!sqe) {
            reap();
            sqe = io_uring_get_sqe(&ring);
        }
        io_uring_prep_send(sqe, c.fd, f.bytes.data(), f.bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        io_uring_sqe_set_data(sqe, &c);
        if (++queued == depth) reap();
    }
    if (queued) reap();
}
#endif

// The sender threads of --threads: thread k sends run k of the client list
// (the caller's thread sends run 0), each through a ring of its own; the
// caller goes on when every run is sent.
class SendCrew {
public:
    SendCrew(size_t threads, bool uring) : m_uring(uring), m_start(static_cast<ptrdiff_t>(threads)),
                                           m_done(static_cast<ptrdiff_t>(threads)), m_threads(threads)
    {
        m_rings.resize(uring ? threads : 0);
        // Detached: the server runs until it is killed.
        for (size_t k = 1; k < threads; ++k) std::thread([this, k] { work(k); }).detach();
    }

    void send(std::vector<std::unique_ptr<Client>>& clients, const Frame& f)
    {
        m_clients = Clients(clients);
        m_frame = &f;
        m_start.arrive_and_wait();
        sendRun(0);
        m_done.arrive_and_wait();
    }

private:
    void work(size_t k)
    {
        for (;;) {
            m_start.arrive_and_wait();
            sendRun(k);
            m_done.arrive_and_wait();
        }
    }

    void sendRun(size_t k)
    {
        const size_t n = m_clients.size(), base = n / m_threads, extra = n % m_threads;
        const size_t first = k * base + std::min(k, extra);
        const Clients run = m_clients.subspan(first, base + (k < extra ? 1 : 0));
#ifdef FLOOR_HAVE_URING
        if (m_uring) {
            Ring& r = m_rings[k];
            if (!r.made) r.made = io_uring_queue_init(ringDepth, &r.ring, 0) == 0;
            if (r.made) {
                sendFrameUring(r.ring, ringDepth, run, *m_frame);
                return;
            }
        }
#endif
        sendFramePlain(run, *m_frame);
    }

#ifdef FLOOR_HAVE_URING
    static constexpr unsigned ringDepth = 4096;
    struct Ring {
        io_uring ring{};
        bool made = false;
    };
#else
    struct Ring {};
#endif
    bool m_uring;
    std::barrier<> m_start, m_done;
    size_t m_threads;
    std::vector<Ring> m_rings;
    Clients m_clients;
    const Frame* m_frame = nullptr;
};

void patch(Frame& f, uint16_t& seq, uint32_t ts)
{
    for (size_t at : f.packetStarts) {
        uint8_t* p = f.bytes.data() + at + 4;
        p[2] = uint8_t(seq >> 8);
        p[3] = uint8_t(seq);
        ++seq;
        p[4] = uint8_t(ts >> 24);
        p[5] = uint8_t(ts >> 16);
        p[6] = uint8_t(ts >> 8);
        p[7] = uint8_t(ts);
    }
}

} // namespace

int main(int argc, char** argv)
{
    int port = 0, fps = 25;
    std::string file;
    bool uring = false, probe = false, joinAtNext = false;
    size_t threads = 1;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--port" && i + 1 < argc) port = std::atoi(argv[++i]);
        else if (a == "--h264" && i + 1 < argc) file = argv[++i];
        else if (a == "--fps" && i + 1 < argc) fps = std::max(1, std::atoi(argv[++i]));
        else if (a == "--uring") uring = true;
        else if (a == "--threads" && i + 1 < argc) threads = std::clamp<size_t>(std::strtoul(argv[++i], nullptr, 10), 1, 8);
        else if (a == "--join-at-next") joinAtNext = true;
        else if (a == "--probe") probe = true; // only: can this mode run here? (exit 0 / 3)
    }
    if ((port <= 0 || file.empty()) && !probe) {
        std::fprintf(stderr, "usage: %s --port N --h264 FILE [--fps F] [--uring] [--threads T] [--join-at-next]\n", argv[0]);
        return 2;
    }
#ifndef FLOOR_HAVE_URING
    if (uring) {
        std::fprintf(stderr, "built without liburing: --uring is not available\n");
        return 3;
    }
#else
    io_uring ring{};
    const unsigned depth = 4096;
    if (uring && io_uring_queue_init(depth, &ring, 0) != 0) {
        std::fprintf(stderr, "io_uring is not available here\n");
        return 3;
    }
#endif
    if (probe) return 0;
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> es((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Frame> frames = packClip(es);
    if (frames.empty()) {
        std::fprintf(stderr, "no H.264 frames in %s\n", file.c_str());
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);

    // Dual-stack, as flumen-host listens: its IPv4 peers arrive on IPv6
    // sockets with mapped addresses, and so do the floor's.
    int listener = socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK, 0);
    int one = 1, zero = 0;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(static_cast<uint16_t>(port));
    addr.sin6_addr = in6addr_any;
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 4096) != 0) {
        std::perror("listen");
        return 1;
    }
    int ep = epoll_create1(0);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;
    epoll_ctl(ep, EPOLL_CTL_ADD, listener, &ev);
    std::fprintf(stderr, "floor server on %d: %zu frames, %s sends, %zu thread(s)\n", port, frames.size(),
                 uring ? "io_uring" : "plain", threads);
    // Never destroyed: its threads wait for the next frame as long as the server runs.
    SendCrew* crew = threads > 1 ? new SendCrew(threads, uring) : nullptr;

    std::vector<std::unique_ptr<Client>> clients;
    const auto period = std::chrono::microseconds(1000000 / fps);
    auto due = Clock::now() + period;
    size_t next = 0;
    // The frames sent since the last key frame, in order: a joining
    // client's start. Each still holds the sequence numbers and time stamps
    // it went out with.
    std::vector<size_t> sinceKey;
    uint16_t seq = 0;
    uint32_t ts = 0;
    std::vector<epoll_event> events(256);
    for (;;) {
        // Rounded up: a wait cut to 0 ms would spin through the last millisecond.
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
        int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), static_cast<int>(std::max<long>(0, wait)));
        for (int k = 0; k < n; ++k) {
            auto* c = static_cast<Client*>(events[static_cast<size_t>(k)].data.ptr);
            if (!c) {
                int fd;
                while ((fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0) {
                    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    auto client = std::make_unique<Client>();
                    client->fd = fd;
                    epoll_event cev{};
                    cev.events = EPOLLIN;
                    cev.data.ptr = client.get();
                    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &cev);
                    clients.push_back(std::move(client));
                }
                continue;
            }
            if (!c->closed) readRequests(*c, port);
            if (c->joining && !c->closed) {
                c->joining = false;
                if (!joinAtNext)
                    for (size_t at : sinceKey)
                        if (!c->closed) sendFrameTo(*c, frames[at]);
            }
        }
        if (Clock::now() < due) continue;
        due += period;
        Frame& f = frames[next];
        patch(f, seq, ts);
        // A stream without key frames starts a client with one clip's worth
        // at most: a frame is patched again when the clip comes round.
        if (f.key || sinceKey.size() == frames.size()) sinceKey.clear();
        sinceKey.push_back(next);
        ts += 90000 / static_cast<uint32_t>(fps);
        next = (next + 1) % frames.size();
        if (crew)
            crew->send(clients, f);
#ifdef FLOOR_HAVE_URING
        else if (uring)
            sendFrameUring(ring, depth, clients, f);
#endif
        else
            sendFramePlain(clients, f);
        clients.erase(std::remove_if(clients.begin(), clients.end(), [](const auto& c) { return c->closed; }),
                      clients.end());
    }
}
