// The floor of the WebRTC fan-out benchmark: what sending the channel's
// packets to N viewers costs with nothing but the two steps every viewer's
// copy needs. Each viewer has a UDP socket connected to a receiving socket
// of this process; every 40 ms (25 frames a second) each sender thread
// copies the frame's RTP packets (1400 bytes, a frame of the clip's mean
// size) for each of its viewers into one buffer, protects them in place
// with the viewer's own SRTP key (Corsa::CSrtpSession, as flumen-host does)
// and hands them to the kernel in one batch (Tessel::CSockDgram::SendBatch:
// sendmmsg with runs of equal packets segmented). Receiver threads drain
// the sockets and count the packets (no decryption: not the sender's cost).
// CPU is the sender threads' own (RUSAGE_THREAD) per gigabyte sent.
//
//   rtc_floor_sender [--viewers N] [--seconds S] [--threads T] [--mbit M]
//
// Output is one line of JSON on standard output.

#include "Corsa/Crypto/Srtp.h"
#include "Tessel/SockDgram.h"

#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t packetSize = 1400;
constexpr int framesPerSecond = 25;

struct Viewer {
    Tessel::CSockDgram send, receive;
    Corsa::CSrtpSession srtp;
    uint16_t seq = 0;
    uint32_t ssrc = 0;
};

double threadCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    int viewers = 100, threads = 0;
    double seconds = 15, mbit = 3.2;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--viewers") viewers = std::atoi(argv[i + 1]);
        if (name == "--seconds") seconds = std::atof(argv[i + 1]);
        if (name == "--threads") threads = std::atoi(argv[i + 1]);
        if (name == "--mbit") mbit = std::atof(argv[i + 1]);
    }
    if (viewers < 1 || seconds <= 0 || mbit <= 0) {
        std::fprintf(stderr, "usage: %s [--viewers N] [--seconds S] [--threads T] [--mbit M]\n", argv[0]);
        return 2;
    }
    // flumen-host's sender threads at this N: a share per 100 viewers, at
    // most half the cores and 8.
    const int most = std::clamp(int(std::thread::hardware_concurrency()) / 2, 1, 8);
    if (threads < 1) threads = std::clamp((viewers + 99) / 100, 1, most);
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);

    std::mt19937 random(std::random_device{}());
    std::vector<std::unique_ptr<Viewer>> all;
    for (int i = 0; i < viewers; ++i) {
        auto v = std::make_unique<Viewer>();
        if (v->receive.Open("127.0.0.1", 0) < 0 || v->send.Open("127.0.0.1", 0) < 0) {
            std::fprintf(stderr, "no UDP socket for viewer %d\n", i);
            return 2;
        }
        const int room = 4 << 20;
        setsockopt(v->receive.GetHandle(), SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof(room));
        Tessel::CSockAddrStorage local;
        v->receive.GetLocalAddr(local);
        if (v->send.SetRemote(local) < 0) return 2;
        uint8_t key[Corsa::CSrtpSession::kMasterKeyAndSaltSize];
        for (uint8_t& b : key) b = static_cast<uint8_t>(random());
        v->ssrc = static_cast<uint32_t>(random());
        v->seq = static_cast<uint16_t>(random());
        v->srtp.setOutboundKey(1, key, sizeof key, v->ssrc, 0);
        all.push_back(std::move(v));
    }

    // A frame of the clip's mean size, in packets of at most packetSize.
    const size_t frameBytes = size_t(mbit * 1e6 / 8 / framesPerSecond);
    std::vector<size_t> sizes(frameBytes / (packetSize - 12), packetSize);
    if (frameBytes % (packetSize - 12)) sizes.push_back(12 + frameBytes % (packetSize - 12));
    std::vector<uint8_t> payload(packetSize);
    for (uint8_t& b : payload) b = static_cast<uint8_t>(random());

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> received{0};
    std::vector<std::thread> readers;
    const int readerCount = std::clamp(viewers / 150 + 1, 1, 8);
    for (int r = 0; r < readerCount; ++r)
        readers.emplace_back([&, r] {
            const int epoll = epoll_create1(0);
            for (size_t i = size_t(r); i < all.size(); i += size_t(readerCount)) {
                epoll_event e{};
                e.events = EPOLLIN;
                e.data.u64 = i;
                epoll_ctl(epoll, EPOLL_CTL_ADD, all[i]->receive.GetHandle(), &e);
            }
            std::vector<epoll_event> events(256);
            char buffer[2048];
            while (!stop) {
                const int n = epoll_wait(epoll, events.data(), int(events.size()), 50);
                for (int k = 0; k < n; ++k)
                    while (all[events[size_t(k)].data.u64]->receive.Recv(buffer, sizeof buffer) > 0) ++received;
            }
            close(epoll);
        });

    std::atomic<uint64_t> sentBytes{0}, sentPackets{0};
    std::vector<double> cpu(size_t(threads), 0);
    const auto start = Clock::now();
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t)
        senders.emplace_back([&, t] {
            const size_t begin = all.size() * size_t(t) / size_t(threads);
            const size_t end = all.size() * size_t(t + 1) / size_t(threads);
            std::vector<uint8_t> buffer;
            std::vector<Tessel::CSockDgram::Datagram> datagrams;
            const double cpu0 = threadCpuSeconds();
            uint64_t bytes = 0, packets = 0;
            uint32_t timestamp = 0;
            for (int frame = 0; frame < int(seconds * framesPerSecond); ++frame) {
                std::this_thread::sleep_until(start + std::chrono::milliseconds(1000 * frame / framesPerSecond));
                timestamp += 90000 / framesPerSecond;
                for (size_t i = begin; i < end; ++i) {
                    Viewer& v = *all[i];
                    buffer.resize(sizes.size() * (packetSize + Corsa::CSrtpSession::kMaxTrailer));
                    datagrams.clear();
                    size_t at = 0;
                    for (size_t p = 0; p < sizes.size(); ++p) {
                        uint8_t* out = buffer.data() + at;
                        std::memcpy(out, payload.data(), sizes[p]);
                        const uint16_t seq = v.seq++;
                        const uint8_t header[12] = {0x80, uint8_t(p + 1 == sizes.size() ? 0xE6 : 0x66),
                                                    uint8_t(seq >> 8), uint8_t(seq),
                                                    uint8_t(timestamp >> 24), uint8_t(timestamp >> 16),
                                                    uint8_t(timestamp >> 8), uint8_t(timestamp),
                                                    uint8_t(v.ssrc >> 24), uint8_t(v.ssrc >> 16),
                                                    uint8_t(v.ssrc >> 8), uint8_t(v.ssrc)};
                        std::memcpy(out, header, sizeof header);
                        int len = int(sizes[p]);
                        if (v.srtp.protectRtp(out, len, int(buffer.size() - at)) < 0) continue;
                        datagrams.push_back({out, size_t(len)});
                        at += size_t(len);
                        bytes += size_t(len);
                    }
                    const int went = v.send.SendBatch(datagrams.data(), datagrams.size());
                    packets += went > 0 ? uint64_t(went) : 0;
                }
            }
            cpu[size_t(t)] = threadCpuSeconds() - cpu0;
            sentBytes += bytes;
            sentPackets += packets;
        });
    for (std::thread& s : senders) s.join();
    const double window = std::chrono::duration<double>(Clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
    for (std::thread& r : readers) r.join();
    double senderCpu = 0;
    for (double c : cpu) senderCpu += c;
    const double gigabytes = double(sentBytes) / 1e9;
    std::printf("{\"viewers\":%d,\"threads\":%d,\"window_s\":%.2f,\"bytes\":%llu,\"mbit_s\":%.1f,\"packets\":%llu,"
                "\"received\":%llu,\"segmented\":%s,\"sender_cpu_s\":%.3f,\"cpu_s_per_gb\":%.3f}\n",
                viewers, threads, window, static_cast<unsigned long long>(sentBytes.load()),
                double(sentBytes) * 8 / 1e6 / window, static_cast<unsigned long long>(sentPackets.load()),
                static_cast<unsigned long long>(received.load()),
                Tessel::CSockDgram::SegmentedSend() ? "true" : "false", senderCpu,
                gigabytes > 0 ? senderCpu / gigabytes : 0.0);
    return 0;
}
