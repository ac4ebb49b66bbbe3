// Fan-out cost of the media session engine: one live 4 Mbit/s H.264 source
// sent as interleaved RTP to N TCP receivers on loopback (a child process
// that only drains), next to a plain loop that packs each frame once and
// writev()s it to the same sockets. Prints CPU seconds per gigabyte
// delivered for both, their ratio, and the resident memory per receiver.
//
//   bench_session_fanout [seconds=3] [N...=1 100 1000]

#include "Corsa/ILiveStreamSource.h"
#include "Corsa/OXFrame.h"
#include "Corsa/PrintLog.h"
#include "Corsa/Rtp/RtpPacketizer.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/SendBatch.h"
#include "Corsa/Session/TransportChannelInterleave.h"
#include "Tessel/SockStream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Corsa;

namespace {

// The frame rate sets the key frame spacing, the timestamps and the send pacing together, so one
// frame stands for 1000 / 25 = 40 ms in all three.
constexpr int fps = 25;

// User plus system time of this whole process, all threads included. RUSAGE_SELF leaves out the
// forked receiver, so draining the sockets is not charged to the sender.
double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// Resident memory in kB as the kernel reports it; atol skips the blanks after the 6-character
// label. Returns 0 when the line can't be found.
long rssKb()
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// 4 Mbit/s at 25 fps: a 60 kB key frame a second, 18.3 kB inter frames.
std::vector<CMediaFrame> makeFrames(int count)
{
    std::vector<CMediaFrame> out;
    for (int i = 0; i < count; ++i) {
        bool key = i % fps == 0;
        // One second is 60000 + 24 * 18300 = 499200 bytes, or about 3.99 Mbit/s.
        size_t payload = key ? 60000 : 18300;
        std::vector<uint8_t> es(payload, 0x55);
        // An Annex B start code, then the NAL header: 0x65 is an IDR slice, 0x41 a non-IDR one.
        // The 0x55 filler holds no zero bytes, so no second start code can appear in the payload.
        es[0] = es[1] = es[2] = 0;
        es[3] = 1;
        es[4] = key ? 0x65 : 0x41;
        COXFrame ox;
        ox.SetFrameType(key ? 'I' : 'P');
        ox.SetOXType(2);
        ox.SetFrameSeq(static_cast<uint32_t>(i));
        int hdr = 0;
        // The total exceeds the payload by the container's framing, and hdr is the offset at which
        // the payload is copied in below.
        int total = ox.SetLength(static_cast<int>(payload), hdr);
        CMediaFrame f(static_cast<size_t>(total));
        f.setSize(static_cast<size_t>(total));
        std::memcpy(f.getBuffer() + hdr, es.data(), payload);
        ox.Make(f.getBuffer(), total);
        f.setType(key ? 'I' : 'P');
        f.setPts(static_cast<uint64_t>(i) * 1000 / fps);
        f.setSequence(i);
        out.push_back(f);
    }
    return out;
}

// The receivers: connect n times, drain everything, report the byte count.
void runReceivers(int port, int n, int reportFd)
{
    int ep = epoll_create1(0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    for (int i = 0; i < n; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(2);
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = fd;
        epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e);
    }
    uint64_t total = 0;
    int open = n;
    static uint8_t buf[1 << 16];
    epoll_event ev[256];
    while (open > 0) {
        // Thirty seconds without any event ends the drain, and the bytes counted so far are still
        // reported.
        int k = epoll_wait(ep, ev, 256, 30000);
        if (k <= 0) break;
        for (int i = 0; i < k; ++i) {
            // The epoll set is level-triggered, so one recv per event is enough: data left in the
            // socket is reported again by the next wait.
            ssize_t r = recv(ev[i].data.fd, buf, sizeof buf, 0);
            if (r > 0) {
                total += static_cast<uint64_t>(r);
            } else {
                // End of stream and a receive error are treated alike: the socket is retired, and
                // the loop ends once all n are gone.
                epoll_ctl(ep, EPOLL_CTL_DEL, ev[i].data.fd, nullptr);
                close(ev[i].data.fd);
                --open;
            }
        }
    }
    (void)!write(reportFd, &total, sizeof total);
    // _exit skips the exit handlers and stdio buffers inherited from the parent, so nothing
    // buffered there is printed twice.
    _exit(0);
}

// One source object per session, all fed by the hub (one host source).
struct Hub {
    // Guards procs: start() appends under it, and the send loop copies the list under it.
    std::mutex m;
    std::vector<SourceFrameProc> procs;
};

// init() hands over the SDP through the callback before it returns, and start() only registers the
// frame callback. stop() does not take it out of the hub, so frame delivery must be over before
// the sessions are destroyed, as it is in runOnce.
class CHubSource : public ILiveStreamSource {
public:
    explicit CHubSource(Hub& hub) : m_hub(hub) {}
    int init(SourceEventProc proc) override
    {
        TransformatParameter p;
        p.setText("v=0\r\ns=bench\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=0\r\n");
        proc(0, &p);
        return 0;
    }
    int start(SourceFrameProc proc) override
    {
        std::lock_guard<std::mutex> g(m_hub.m);
        m_hub.procs.push_back(proc);
        return 0;
    }
    int stop() override { return 0; }
    int setIFrame() override { return 0; }
    int enableOneMedia(int) override { return 0; }
    // The object deletes itself, so it must come from new, as in Factory::make.
    void destroy() override { delete this; }

private:
    Hub& m_hub;
};

struct Factory {
    Hub* hub;
    // The requested name is ignored; every session gets its own source on the same hub.
    ILiveStreamSource* make(const char*) { return new CHubSource(*hub); }
};

struct Result {
    double cpu = 0;
    uint64_t bytes = 0;
    long rssPerReceiverKb = 0;
};

// Measures one sender with n receivers. Both modes share the socket setup, the pacing and the byte
// count taken by the child, so their figures can be compared.
Result runOnce(int n, double seconds, bool engine, const std::vector<CMediaFrame>& frames)
{
    int lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname reads back for the child.
    // Listening starts before the fork, so the child's connects can't arrive too early.
    bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t al = sizeof a;
    getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &al);
    listen(lfd, 4096);
    int pipeFd[2];
    if (pipe(pipeFd) != 0) std::exit(1);
    pid_t child = fork();
    if (child == 0) {
        close(lfd);
        close(pipeFd[0]);
        runReceivers(ntohs(a.sin_port), n, pipeFd[1]);
    }
    // With the parent's write end closed, the final read sees end of file if the child dies
    // without reporting.
    close(pipeFd[1]);
    std::vector<int> fds;
    for (int i = 0; i < n; ++i) fds.push_back(accept(lfd, nullptr, nullptr));
    close(lfd);

    Result res;
    // The baseline is taken after all accepts, so the difference covers what the session setup
    // adds. It is divided by n in whole kB.
    long rss0 = rssKb();
    Hub hub;
    Factory factory{&hub};
    std::vector<CMediaSession*> sessions;
    std::vector<CTransportChannelInterleave*> channels;
    CRtpH264Packetizer plainPacker(96);
    if (engine) {
        for (int fd : fds) {
            auto sock = std::make_shared<Tessel::CSockStream>();
            sock->Attach(fd);
            auto* ch = CTransportChannelInterleave::create();
            ch->setInterleaveChannelSock(sock, true);
            auto* s = CMediaSession::create(nullptr);
            MediaCreateInfoRequest req;
            req.content = "bench/live";
            req.liveCreate = LiveSourceCreateProc(&Factory::make, &factory);
            s->createMedia(req);
            MediaConfigInfoRequest cfg;
            cfg.track = 0;
            cfg.packetForm = formRtp;
            MediaConfigInfoResponse resp;
            s->configMedia(cfg, resp);
            s->setTransport(ch);
            s->startStreaming(MediaFrameProc());
            sessions.push_back(s);
            channels.push_back(ch);
        }
        res.rssPerReceiverKb = (rssKb() - rss0) / n;
    }

    int count = static_cast<int>(seconds * fps);
    double c0 = cpuSeconds();
    auto t0 = std::chrono::steady_clock::now();
    std::vector<uint8_t> packed;
    for (int i = 0; i < count; ++i) {
        // Deadlines are absolute from t0, so a late frame does not delay the later ones; after an
        // overrun the loop catches up without sleeping.
        std::this_thread::sleep_until(t0 + std::chrono::microseconds(static_cast<int64_t>(i) * 1000000 / fps));
        CMediaFrame frame = frames[static_cast<size_t>(i) % frames.size()];
        // The frames repeat but time must go on: frame 100 reuses entry 0, yet gets 4000 ms
        // instead of 0.
        frame.setPts(static_cast<uint64_t>(i) * 1000 / fps);
        if (engine) {
            std::vector<SourceFrameProc> procs;
            {
                std::lock_guard<std::mutex> g(hub.m);
                // The callbacks run on this copy, outside the lock.
                procs = hub.procs;
            }
            // Lives to the end of this branch, so one batch spans the callbacks of all sessions
            // for this frame.
            CSendBatch::CScope batch;
            for (auto& p : procs) {
                CMediaFrame copy(frame);
                p(0, copy);
            }
        } else {
            // Pack once, then one writev per receiver (blocking until done).
            packed.clear();
            // The header is 24 bytes plus the extension length in byte 22, and 8 bytes trail the
            // payload. With an extension of 8, an 18300-byte payload starts at 32 in a frame of
            // 18340.
            const size_t hdr = 24 + frame.getBuffer()[22];
            std::span<const uint8_t> es(frame.getBuffer() + hdr, frame.size() - hdr - 8);
            plainPacker.packetize(es, plainPacker.timestampFromMs(static_cast<int64_t>(frame.getPts())),
                                  [&](std::span<const uint8_t> pkt) {
                                      // RTSP interleaved framing: '$', channel 0, then the length
                                      // in big-endian order. A 1400-byte packet gives 0x05 0x78.
                                      uint8_t h[4] = {'$', 0, uint8_t(pkt.size() >> 8), uint8_t(pkt.size())};
                                      packed.insert(packed.end(), h, h + 4);
                                      packed.insert(packed.end(), pkt.begin(), pkt.end());
                                  });
            for (int fd : fds) {
                size_t off = 0;
                // writev may take only part of the data, so off advances until all is sent. EINTR
                // retries; another error drops the rest of this frame for this receiver only.
                while (off < packed.size()) {
                    iovec v{packed.data() + off, packed.size() - off};
                    ssize_t w = writev(fd, &v, 1);
                    if (w > 0)
                        off += static_cast<size_t>(w);
                    else if (w < 0 && errno != EINTR)
                        break;
                }
            }
        }
    }
    if (engine) {
        // Until every queue is out.
        for (auto* ch : channels)
            while (ch->queuedBytes() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Read after the queues have drained, so sending that the engine does later on its own threads
    // is still charged to it.
    res.cpu = cpuSeconds() - c0;
    if (!engine) res.rssPerReceiverKb = 0;
    for (auto* s : sessions) {
        // The session lets go of its channel before either is destroyed, so it never holds a
        // pointer to a dead one.
        s->setTransport(nullptr);
        CMediaSession::destroy(s);
    }
    for (auto* ch : channels) ch->destroy();
    if (!engine)
        for (int fd : fds) close(fd);
    // The channels close their sockets once the reactor has let them go.
    uint64_t bytes = 0;
    // Blocks until the child has seen its sockets close, so it must follow the closing above. A
    // short read counts as 0 bytes.
    if (read(pipeFd[0], &bytes, sizeof bytes) != sizeof bytes) bytes = 0;
    close(pipeFd[0]);
    waitpid(child, nullptr, 0);
    res.bytes = bytes;
    return res;
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    std::vector<int> counts;
    for (int i = 2; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts = {1, 100, 1000};
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    // Each receiver needs a descriptor in both processes; the child inherits the raised limit
    // through fork.
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
    CPrintLog::setLevel(logError);
    // Four whole seconds, 100 frames, so wrapping around keeps a key frame at every 25th position.
    auto frames = makeFrames(fps * 4);
    std::printf("%8s %14s %14s %8s %12s %12s\n", "N", "engine s/GB", "writev s/GB", "ratio", "GB engine",
                "RSS/recv kB");
    for (int n : counts) {
        Result e = runOnce(n, seconds, true, frames);
        Result p = runOnce(n, seconds, false, frames);
        // Decimal gigabytes: 3 CPU seconds for 1.5e9 bytes print as 2.000 s/GB. A run that
        // delivered nothing prints 0 instead of dividing by zero.
        double eg = e.bytes / 1e9, pg = p.bytes / 1e9;
        double es = eg > 0 ? e.cpu / eg : 0, ps = pg > 0 ? p.cpu / pg : 0;
        std::printf("%8d %14.3f %14.3f %8.2f %12.3f %12ld\n", n, es, ps, ps > 0 ? es / ps : 0, eg,
                    e.rssPerReceiverKb);
        std::fflush(stdout);
    }
    return 0;
}
