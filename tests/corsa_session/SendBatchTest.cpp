// Interleaved channels written through a send batch (one submission for a
// frame's writes to every peer) and, for comparison, with sendmsg at once:
// each peer gets every byte in order however little its socket takes at a
// time, a peer that reads nothing never holds the others, a peer that is
// gone ends only its own channel, and a thread that cannot make a ring
// writes with sendmsg.

#include "SessionTestSupport.h"

#include "Corsa/PrintLog.h"
#include "Corsa/Session/SendBatch.h"
#include "Corsa/Session/TransportChannelInterleave.h"
#include "Corsa/Session/TransportStrategy.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

using namespace Corsa;
using SessionTest::frameOf;
using SessionTest::waitFor;

namespace {

struct Peer {
    SessionTest::SocketPair pair;
    CTransportChannelInterleave* channel = nullptr;
    std::atomic<int> exceptions{0};
    std::vector<uint8_t> expected; // what the channel was given, as it goes on the wire
    std::vector<uint8_t> got;

    void onException(int) { ++exceptions; }

    explicit Peer(int sendBuffer, size_t queueLimit)
    {
        channel = CTransportChannelInterleave::create();
        channel->setExceptionCallback(ChannelExceptionProc(&Peer::onException, this));
        channel->setInterleaveChannelSock(pair.sock, true);
        auto* strategy = new CTransportStrategy();
        strategy->setQueueLimits(queueLimit, 2 * queueLimit);
        channel->setTransStrategyProcessor(strategy);
        if (sendBuffer > 0) channel->setOption("TransportOptSndBuffer", &sendBuffer, 4);
    }
    ~Peer()
    {
        if (channel) channel->destroy();
    }
    int send(int index, size_t size)
    {
        std::vector<uint8_t> body(size);
        for (size_t i = 0; i < size; ++i) body[i] = static_cast<uint8_t>(index * 7 + i);
        const uint8_t head[4] = {'$', 0, static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
        const size_t at = expected.size();
        expected.insert(expected.end(), head, head + 4);
        expected.insert(expected.end(), body.begin(), body.end());
        if (index % 2 == 0) return channel->sendMedia(0, frameOf(body, 'P'), 1);
        // As a frame packed once for all peers leaves: one range.
        auto bytes = std::make_shared<std::vector<uint8_t>>(expected.begin() + static_cast<long>(at), expected.end());
        SendUnit unit;
        unit.segments.push_back({bytes->data(), bytes->size()});
        unit.keep = bytes;
        return channel->sendUnit(std::move(unit)) > 0 ? 0 : -1;
    }
    bool readAll()
    {
        return waitFor([&] {
            while (pair.read(got, 20) > 0) {
            }
            return got.size() >= expected.size();
        });
    }
};

// The paths to run: sendmsg always, io_uring where this machine has it.
std::vector<CSendBatch::Path> paths()
{
    std::vector<CSendBatch::Path> out{CSendBatch::pathSendmsg};
    if (CSendBatch::path() == CSendBatch::pathUring) out.push_back(CSendBatch::pathUring);
    return out;
}

struct PathGuard {
    CSendBatch::Path was = CSendBatch::path();
    ~PathGuard() { CSendBatch::setPath(was); }
};

TEST(SendBatch, EveryPeerGetsEveryByteInOrderAndASilentOneHoldsNoOther)
{
    PathGuard guard;
    for (CSendBatch::Path path : paths()) {
        SCOPED_TRACE(path == CSendBatch::pathUring ? "io_uring" : "sendmsg");
        CSendBatch::setPath(path);
        // Two peers that read, one with a socket that takes a few kilobytes
        // at a time; one that reads nothing until the end.
        std::vector<std::unique_ptr<Peer>> peers;
        peers.push_back(std::make_unique<Peer>(0, 8u << 20));
        peers.push_back(std::make_unique<Peer>(4096, 8u << 20));
        peers.push_back(std::make_unique<Peer>(4096, 8u << 20));
        Peer& silent = *peers[2];
        const int frames = 120;
        auto sizeOf = [](int f) { return 1000 + static_cast<size_t>(f) * 37 % 3000; };
        size_t total = 0;
        for (int f = 0; f < frames; ++f) total += 4 + sizeOf(f);
        std::thread reader([&] {
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
            while (std::chrono::steady_clock::now() < until &&
                   (peers[0]->got.size() < total || peers[1]->got.size() < total))
                for (size_t i = 0; i < 2; ++i)
                    while (peers[i]->pair.read(peers[i]->got, 1) > 0) {
                    }
        });
        for (int f = 0; f < frames; ++f) {
            CSendBatch::CScope batch;
            EXPECT_EQ(path == CSendBatch::pathUring, CSendBatch::isOpen());
            for (auto& p : peers) ASSERT_EQ(0, p->send(f, sizeOf(f)));
        }
        // The readers have all of it while the silent peer still has most
        // of its bytes queued.
        reader.join();
        EXPECT_EQ(total, peers[0]->got.size());
        EXPECT_EQ(total, peers[1]->got.size());
        EXPECT_GT(silent.channel->queuedBytes(), silent.expected.size() / 2);
        ASSERT_TRUE(silent.readAll());
        for (auto& p : peers) {
            EXPECT_EQ(p->expected, p->got);
            EXPECT_EQ(0, p->exceptions.load());
            EXPECT_EQ(0u, p->channel->droppedUnits());
        }
    }
}

TEST(SendBatch, APeerThatIsGoneEndsOnlyItsOwnChannel)
{
    PathGuard guard;
    for (CSendBatch::Path path : paths()) {
        SCOPED_TRACE(path == CSendBatch::pathUring ? "io_uring" : "sendmsg");
        CSendBatch::setPath(path);
        Peer gone(0, 1u << 20), alive(0, 1u << 20);
        gone.pair.closePeer();
        for (int f = 0; f < 5; ++f) {
            CSendBatch::CScope batch;
            gone.send(f, 2000);
            ASSERT_EQ(0, alive.send(f, 2000));
        }
        EXPECT_TRUE(waitFor([&] { return gone.exceptions.load() == 1; }));
        EXPECT_EQ(-1, gone.send(9, 100));
        ASSERT_TRUE(alive.readAll());
        EXPECT_EQ(alive.expected, alive.got);
        EXPECT_EQ(0, alive.exceptions.load());
    }
}

// A channel closed while its unit waits in a batch lives until the batch's
// result has reached it (a sanitizer build sees a use after free otherwise).
TEST(SendBatch, AChannelClosedWithAUnitInTheBatchGoesAfterItsResult)
{
    if (CSendBatch::path() != CSendBatch::pathUring) GTEST_SKIP() << "no io_uring here";
    auto peer = std::make_unique<Peer>(0, 1u << 20);
    {
        CSendBatch::CScope batch;
        ASSERT_EQ(0, peer->send(0, 500));
        EXPECT_GT(peer->channel->queuedBytes(), 0u);
        peer->channel->destroy();
        peer->channel = nullptr;
        // The reactor ends the handler meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The unit was still written: nothing queued after it was lost.
    ASSERT_TRUE(peer->readAll());
    EXPECT_EQ(peer->expected, peer->got);
}

// A write the kernel takes whole sends no result back: the channel finds it
// settled at its next look (nothing counted as queued, the next write goes
// straight out), even once the batch's thread has ended. Something queued
// behind a write still in the batch asks for its result, which sends it.
TEST(SendBatch, AWholeWriteSettlesWithoutAResultAndOneWithAnythingBehindItGetsIt)
{
    if (CSendBatch::path() != CSendBatch::pathUring) GTEST_SKIP() << "no io_uring here";
    Peer peer(0, 1u << 20);
    std::thread t([&] {
        CSendBatch::CScope batch;
        ASSERT_EQ(0, peer.send(1, 700));
    });
    t.join();
    EXPECT_EQ(0u, peer.channel->queuedBytes());
    ASSERT_EQ(0, peer.send(2, 300)); // written at once, after the settled one
    {
        CSendBatch::CScope batch;
        ASSERT_EQ(0, peer.send(3, 500));
        const std::string reply = "RTSP/1.0 200 OK\r\nCSeq: 7\r\n\r\n";
        ASSERT_EQ(0, peer.channel->sendCommand(frameOf(reply)));
        peer.expected.insert(peer.expected.end(), reply.begin(), reply.end());
        EXPECT_EQ(504u + reply.size(), peer.channel->queuedBytes());
    }
    EXPECT_EQ(0u, peer.channel->queuedBytes());
    ASSERT_TRUE(peer.readAll());
    EXPECT_EQ(peer.expected, peer.got);
    EXPECT_EQ(0, peer.exceptions.load());
}

// Reads the peer's end of the pair until the channel's side is shut down:
// false when the end did not come (the reply lost or held, the socket left open).
bool readToTheEnd(int fd, std::vector<uint8_t>& got)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        uint8_t buf[65536];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n == 0) return true;
        if (n < 0) return false;
        got.insert(got.end(), buf, buf + n);
    }
    return false;
}

// A channel finished (stopped, its socket to be shut down) while its close
// waits behind a write still in another thread's batch, as a WebSocket
// session's does after a framing fault: the peer gets the write, then the
// close, then the end of the stream, never the end first. Also where the
// peer's socket takes the rest slowly, so the close leaves well after the
// batch's result.
TEST(SendBatch, AFinishedChannelsCloseBehindABatchedWriteLeavesBeforeTheEnd)
{
    if (CSendBatch::path() != CSendBatch::pathUring) GTEST_SKIP() << "no io_uring here";
    struct Case {
        const char* name;
        int sendBuffer;
        size_t size;
    };
    for (const Case& c : {Case{"the socket takes it all", 0, 500}, Case{"the socket takes it slowly", 4096, 60000}}) {
        SCOPED_TRACE(c.name);
        Peer peer(c.sendBuffer, 1u << 20);
        const std::string close = "\x88\x02\x03\xEA";
        {
            CSendBatch::CScope batch;
            ASSERT_EQ(0, peer.send(1, c.size));
            ASSERT_EQ(0, peer.channel->sendFinalCommand(frameOf(close)));
            EXPECT_EQ(0, peer.channel->finish());
            EXPECT_EQ(-1, peer.send(3, 100)) << "nothing after the close";
            peer.expected.erase(peer.expected.end() - 104, peer.expected.end());
        }
        peer.expected.insert(peer.expected.end(), close.begin(), close.end());
        EXPECT_TRUE(readToTheEnd(peer.pair.peer, peer.got));
        EXPECT_EQ(peer.expected, peer.got);
    }
}

// The sanitizers' own checks need descriptors (a pipe to probe memory) and
// misreport with none left.
#if defined(__SANITIZE_ADDRESS__)
#define SEND_BATCH_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SEND_BATCH_SANITIZED 1
#endif
#endif

TEST(SendBatch, AThreadWithoutARingWritesWithSendmsg)
{
    if (CSendBatch::path() != CSendBatch::pathUring) GTEST_SKIP() << "no io_uring here";
#ifdef SEND_BATCH_SANITIZED
    GTEST_SKIP() << "needs a process without descriptors to spare, which the sanitizers cannot run in";
#endif
    Peer peer(0, 1u << 20);
    rlimit was{};
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &was));
    bool opened = true;
    std::thread t([&] {
        // No descriptor left for a ring.
        int lowest = ::dup(0);
        ::close(lowest);
        rlimit none = was;
        none.rlim_cur = static_cast<rlim_t>(lowest);
        setrlimit(RLIMIT_NOFILE, &none);
        {
            CSendBatch::CScope batch;
            opened = CSendBatch::isOpen();
            for (int f = 0; f < 3; ++f) peer.send(f, 1500);
        }
        setrlimit(RLIMIT_NOFILE, &was);
    });
    t.join();
    EXPECT_FALSE(opened);
    ASSERT_TRUE(peer.readAll());
    EXPECT_EQ(peer.expected, peer.got);
}

// The "send path:" line tells the path the sends take: it comes once the
// first ring is made or refused, not when the path is first asked for (as
// the host does at its start, before any viewer). Each case runs in a
// process of its own, whose path nothing has asked for yet.
void askThenOpenABatch(bool withoutDescriptors)
{
    CPrintLog::setConsoleLog(true);
    CPrintLog::setLevel(logInfo);
    CSendBatch::path();
    std::fprintf(stderr, "path asked\n");
    std::thread t([&] {
        if (withoutDescriptors) {
            // No descriptor left for a ring.
            int lowest = ::dup(0);
            ::close(lowest);
            rlimit limit{};
            getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = static_cast<rlim_t>(lowest);
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        CSendBatch::CScope batch;
    });
    t.join();
    std::fflush(stderr);
    std::_Exit(0);
}

TEST(SendBatchDeathTest, ThePathIsToldWhenTheFirstRingIsMadeOrRefused)
{
    if (CSendBatch::path() != CSendBatch::pathUring) GTEST_SKIP() << "no io_uring here";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(askThenOpenABatch(false), ::testing::ExitedWithCode(0), "path asked\n.*send path: io_uring");
#ifndef SEND_BATCH_SANITIZED
    EXPECT_EXIT(askThenOpenABatch(true), ::testing::ExitedWithCode(0),
                "path asked\n.*send path: sendmsg \\(the first ring was refused");
#endif
}

} // namespace
