// Reactor overhead, measured as work per CPU second of the whole process
// (both ends run in it), next to the same load on blocking sockets.
//
//   echo: one client sends a small message, waits for it to come back,
//         sends the next (ping-pong), so every message crosses the reactor
//         twice;
//   bulk: one client streams large writes, the server reads and counts.
//
// The blocking baseline uses a plain loopback TCP pair and a thread per
// end; it is what the reactor's numbers are divided by.

#include "Tessel/Tessel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Tessel;

namespace {

constexpr size_t kMsgSize = 64;
constexpr size_t kChunk = 64 * 1024;

double cpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

double wallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Result {
    double cpu = 0, wall = 0;
};

class Done {
public:
    void set()
    {
        std::lock_guard<std::mutex> l(m_);
        done_ = true;
        cv_.notify_all();
    }
    bool wait(int seconds)
    {
        std::unique_lock<std::mutex> l(m_);
        return cv_.wait_for(l, std::chrono::seconds(seconds), [&] { return done_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
};

// ---------------------------------------------------------------- reactor

// Accepts one connection; echoes it (echo mode) or counts its bytes.
class Server : public CNetHandler {
public:
    Server(bool echo, size_t expectBytes, Done& done) : echo_(echo), expect_(expectBytes), done_(done)
    {
        acceptor_.Open(CSockAddrStorage("127.0.0.1", 0), false);
        CSockAddrStorage a;
        acceptor_.GetLocalAddr(a);
        port = a.GetPort();
        RegisterSock(&acceptor_, 0x801, 0);
    }
    ~Server() override
    {
        RemoveSock(&acceptor_);
        RemoveSock(&stream_);
    }
    int handle_input(int fd) override
    {
        if (fd == acceptor_.GetHandle()) {
            if (acceptor_.Accept(stream_, nullptr) == 0) {
                stream_.SetSockNoDelay(true);
                RegisterSock(&stream_, MASK_READ, 0);
            }
            return 0;
        }
        for (;;) {
            int n = stream_.Recv(buf_, sizeof(buf_));
            if (n <= 0)
                break;
            if (echo_)
                stream_.Send_n(buf_, static_cast<size_t>(n), 1000000);
            got_ += static_cast<size_t>(n);
        }
        if (!echo_ && got_ >= expect_)
            done_.set();
        return 0;
    }
    unsigned short port = 0;

private:
    bool echo_;
    size_t expect_;
    size_t got_ = 0;
    Done& done_;
    CSockAcceptor acceptor_;
    CSockStream stream_;
    char buf_[kChunk];
};

class EchoClient : public CNetHandler {
public:
    EchoClient(unsigned short port, long messages, Done& done) : left_(messages), done_(done)
    {
        sock_.ConnectEx(CSockAddrStorage("127.0.0.1", port), true, 2000);
        sock_.SetSockNoDelay(true);
        RegisterSock(&sock_, MASK_READ, 0);
        sock_.Send_n(msg_, kMsgSize, 1000000);
    }
    ~EchoClient() override { RemoveSock(&sock_); }
    int handle_input(int) override
    {
        for (;;) {
            int n = sock_.Recv(in_ + have_, kMsgSize - have_);
            if (n <= 0)
                return 0;
            have_ += static_cast<size_t>(n);
            if (have_ < kMsgSize)
                continue;
            have_ = 0;
            if (--left_ == 0) {
                done_.set();
                return 0;
            }
            sock_.Send_n(msg_, kMsgSize, 1000000);
        }
    }

private:
    CSockStream sock_;
    long left_;
    Done& done_;
    char msg_[kMsgSize] = {};
    char in_[kMsgSize];
    size_t have_ = 0;
};

Result reactorEcho(long messages)
{
    Done done;
    Server server(true, 0, done);
    double c0 = cpuSeconds(), w0 = wallSeconds();
    EchoClient client(server.port, messages, done);
    if (!done.wait(300))
        std::fprintf(stderr, "reactor echo did not finish\n");
    return {cpuSeconds() - c0, wallSeconds() - w0};
}

Result reactorBulk(size_t bytes)
{
    Done done;
    Server server(false, bytes, done);
    CSockStream sock;
    sock.ConnectEx(CSockAddrStorage("127.0.0.1", server.port), true, 2000);
    std::vector<char> chunk(kChunk, 'b');
    double c0 = cpuSeconds(), w0 = wallSeconds();
    for (size_t sent = 0; sent < bytes; sent += kChunk)
        sock.Send_n(chunk.data(), kChunk, 10000000);
    if (!done.wait(300))
        std::fprintf(stderr, "reactor bulk did not finish\n");
    return {cpuSeconds() - c0, wallSeconds() - w0};
}

// --------------------------------------------------------------- blocking

struct Pair {
    int a = -1, b = -1;
    Pair()
    {
        int l = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(l, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
        listen(l, 1);
        socklen_t len = sizeof(sa);
        getsockname(l, reinterpret_cast<sockaddr*>(&sa), &len);
        a = socket(AF_INET, SOCK_STREAM, 0);
        connect(a, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
        b = accept(l, nullptr, nullptr);
        close(l);
        int one = 1;
        setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    }
    ~Pair()
    {
        close(a);
        close(b);
    }
};

bool readFull(int fd, char* p, size_t n)
{
    while (n > 0) {
        ssize_t r = read(fd, p, n);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool writeFull(int fd, const char* p, size_t n)
{
    while (n > 0) {
        ssize_t r = write(fd, p, n);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

Result blockingEcho(long messages)
{
    Pair pair;
    double c0 = cpuSeconds(), w0 = wallSeconds();
    std::thread echo([&] {
        char b[kMsgSize];
        for (long i = 0; i < messages && readFull(pair.b, b, kMsgSize); ++i)
            writeFull(pair.b, b, kMsgSize);
    });
    char m[kMsgSize] = {}, in[kMsgSize];
    for (long i = 0; i < messages; ++i) {
        writeFull(pair.a, m, kMsgSize);
        readFull(pair.a, in, kMsgSize);
    }
    echo.join();
    return {cpuSeconds() - c0, wallSeconds() - w0};
}

Result blockingBulk(size_t bytes)
{
    Pair pair;
    std::vector<char> chunk(kChunk, 'b');
    double c0 = cpuSeconds(), w0 = wallSeconds();
    std::thread reader([&] {
        std::vector<char> b(kChunk);
        size_t got = 0;
        while (got < bytes) {
            ssize_t r = read(pair.b, b.data(), b.size());
            if (r <= 0)
                break;
            got += static_cast<size_t>(r);
        }
    });
    for (size_t sent = 0; sent < bytes; sent += kChunk)
        writeFull(pair.a, chunk.data(), kChunk);
    reader.join();
    return {cpuSeconds() - c0, wallSeconds() - w0};
}

void report(const char* name, double units, const char* unit, const Result& reactor, const Result& blocking)
{
    double r = units / reactor.cpu, b = units / blocking.cpu;
    std::printf("%-5s reactor : %12.0f %s per CPU second (%.3f s CPU, %.3f s wall)\n", name, r, unit, reactor.cpu,
                reactor.wall);
    std::printf("%-5s blocking: %12.0f %s per CPU second (%.3f s CPU, %.3f s wall)\n", name, b, unit, blocking.cpu,
                blocking.wall);
    std::printf("%-5s reactor / blocking = %.2f\n\n", name, r / b);
}

} // namespace

int main(int argc, char** argv)
{
    long messages = argc > 1 ? std::atol(argv[1]) : 100000;
    size_t megabytes = argc > 2 ? static_cast<size_t>(std::atol(argv[2])) : 2048;
    if (messages <= 0 || megabytes == 0) {
        std::fprintf(stderr, "usage: %s [messages] [megabytes]\n", argv[0]);
        return 2;
    }
    size_t bytes = megabytes << 20;
    std::printf("reactor threads: %d, message %zu bytes, bulk chunk %zu bytes\n\n", GetReactorThreadCount(),
                kMsgSize, kChunk);
    report("echo", static_cast<double>(messages), "messages", reactorEcho(messages), blockingEcho(messages));
    report("bulk", static_cast<double>(bytes), "bytes", reactorBulk(bytes), blockingBulk(bytes));
    return 0;
}
