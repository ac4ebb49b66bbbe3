// A memory file sent on a plain TCP stream: every byte once and in order,
// however little the peer takes at a time, each partial send going on from
// where the last stopped; sockets with framing of their own are refused.
#include "Memory/MemoryFile.h"
#include "TesselTestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <thread>
#include <vector>

using namespace TesselTest;
using namespace Tessel;

namespace {

std::vector<uint8_t> patterned(size_t n)
{
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    return b;
}

TEST(SendFile, SlowPeerGetsEveryByteThroughPartialSends)
{
    const std::vector<uint8_t> bytes = patterned(3 << 20);
    const Memory::CMemoryFile::Part part{bytes.data(), bytes.size()};
    auto file = Memory::CMemoryFile::create("send-test", &part, 1);
    ASSERT_TRUE(file);

    CSockAcceptor acceptor;
    CSockStream client, served;
    ASSERT_TRUE(openLoopbackPair(acceptor, client, served));
    ASSERT_EQ(client.SetRecvBufSize(65536), 0);
    ASSERT_TRUE(served.CanSendFile());
    ASSERT_EQ(served.SetSendBufSize(65536), 0);

    // A range from the middle first, then the rest from the start.
    const uint64_t from = 1000;
    std::vector<uint8_t> expected(bytes.begin() + from, bytes.end());
    expected.insert(expected.end(), bytes.begin(), bytes.begin() + from);
    struct Range {
        uint64_t offset, count;
    };
    const Range ranges[] = {{from, bytes.size() - from}, {0, from}};

    std::vector<uint8_t> got;
    int partial = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (const Range& r : ranges) {
        uint64_t sent = 0;
        while (sent < r.count && std::chrono::steady_clock::now() < deadline) {
            const long w = served.SendFile(*file, r.offset + sent, static_cast<size_t>(r.count - sent));
            ASSERT_GE(w, 0) << CSock::GetLastError();
            if (w > 0 && static_cast<uint64_t>(w) < r.count - sent) ++partial;
            sent += static_cast<uint64_t>(w);
            // The peer takes a little at a time.
            uint8_t buf[16384];
            const int n = client.Recv(buf, sizeof buf);
            ASSERT_GE(n, 0);
            got.insert(got.end(), buf, buf + n);
            if (w == 0 && n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(sent, r.count);
    }
    while (got.size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
        uint8_t buf[65536];
        const int n = client.Recv(buf, sizeof buf);
        ASSERT_GE(n, 0);
        if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        got.insert(got.end(), buf, buf + n);
    }
    EXPECT_GT(partial, 10);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);

    // A range past the end is refused, not clipped.
    EXPECT_LT(served.SendFile(*file, bytes.size() - 10, 11), 0);
    EXPECT_EQ(CSock::GetLastError(), EINVAL);
    EXPECT_EQ(served.SendFile(*file, bytes.size(), 0), 0);
}

TEST(SendFile, SocketsWithTheirOwnFramingOrGoneAreRefused)
{
    const char text[] = "bytes";
    const Memory::CMemoryFile::Part part{text, sizeof text};
    auto file = Memory::CMemoryFile::create("send-test", &part, 1);
    ASSERT_TRUE(file);
    CSockStream tls(CSock::SOCK_TYPE_SSL_ASYNC);
    ASSERT_EQ(tls.OpenEx(CSockAddrStorage("127.0.0.1", 0)), 0);
    ASSERT_TRUE(tls.IsValid());
    EXPECT_FALSE(tls.CanSendFile());
    EXPECT_LT(tls.SendFile(*file, 0, sizeof text), 0);
    EXPECT_EQ(CSock::GetLastError(), EOPNOTSUPP);
    CSockStream closed;
    EXPECT_FALSE(closed.CanSendFile());

    // A peer that has gone gives an error, never SIGPIPE.
    CSockAcceptor acceptor;
    CSockStream client, served;
    ASSERT_TRUE(openLoopbackPair(acceptor, client, served));
    client.Close();
    ASSERT_TRUE(waitFor([&] { return served.SendFile(*file, 0, sizeof text) < 0; }));
    EXPECT_TRUE(CSock::GetLastError() == EPIPE || CSock::GetLastError() == ECONNRESET) << CSock::GetLastError();
}

// The reactor's threads keep SIGPIPE blocked for good instead of around
// each send: a send there to a peer that has gone still fails with an error
// and leaves the process alive with the signal at its default action, and
// on a thread the library does not own the mask is as the host left it.
TEST(SendFile, GonePeerOnAReactorThreadFailsWithoutSignal)
{
    const char text[] = "bytes";
    const Memory::CMemoryFile::Part part{text, sizeof text};
    auto file = Memory::CMemoryFile::create("send-test", &part, 1);
    ASSERT_TRUE(file);
    CSockAcceptor acceptor;
    CSockStream client, served;
    ASSERT_TRUE(openLoopbackPair(acceptor, client, served));
    client.Close();
    std::signal(SIGPIPE, SIG_DFL);
    FuncHandler h;
    std::atomic<int> error{0};
    h.onMessage = [&](long, unsigned, long) {
        // The peer's reset may come after the first sends are taken.
        int e = 0;
        for (int i = 0; i < 1000 && e == 0; ++i) {
            if (served.SendFile(*file, 0, sizeof text) < 0) e = CSock::GetLastError();
            else std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        error = e == 0 ? -1 : e;
    };
    ASSERT_EQ(CNetHandler::NotifyFrom(0, h.GetID(), 1, 0), 0);
    ASSERT_TRUE(waitFor([&] { return error.load() != 0; }));
    EXPECT_TRUE(error.load() == EPIPE || error.load() == ECONNRESET) << error.load();
    h.closeAndWait();
    sigset_t mask;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &mask), 0);
    EXPECT_EQ(sigismember(&mask, SIGPIPE), 0);
}

} // namespace
