#include "Rtsp/UdpPortPair.h"

#include "Tessel/SockDgram.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

// Sockets held on a pair, as a session holds its RTP and RTCP sockets.
struct HeldPair {
    uint32_t rtp = 0;
    std::unique_ptr<Tessel::CSockDgram> rtpSock = std::make_unique<Tessel::CSockDgram>();
    std::unique_ptr<Tessel::CSockDgram> rtcpSock = std::make_unique<Tessel::CSockDgram>();
    bool open(uint32_t port)
    {
        rtp = port;
        return rtpSock->Open(Tessel::CSockAddrIPv4(uint32_t{0}, static_cast<unsigned short>(port))) == 0 &&
               rtcpSock->Open(Tessel::CSockAddrIPv4(uint32_t{0}, static_cast<unsigned short>(port + 1))) == 0;
    }
};

uint32_t randomEvenPort(uint32_t low, uint32_t high)
{
    std::random_device device;
    std::uniform_int_distribution<uint32_t> pick(low / 2, high / 2);
    return pick(device) * 2;
}

uint16_t localPort(Tessel::CSockDgram& sock)
{
    Tessel::CSockAddrStorage addr;
    sock.GetLocalAddr(addr);
    return addr.GetPort();
}

} // namespace

TEST(UdpPortRange, DefaultRangeHandsOutEvenOddPairsInTurn)
{
    CUdpPortRange range;
    uint32_t rtp1 = 0, rtcp1 = 0, rtp2 = 0, rtcp2 = 0;
    ASSERT_EQ(range.getPortPairInRange(rtp1, rtcp1), 0);
    ASSERT_EQ(range.getPortPairInRange(rtp2, rtcp2), 0);
    EXPECT_EQ(rtp1 % 2, 0u);
    EXPECT_EQ(rtcp1, rtp1 + 1);
    EXPECT_EQ(rtcp2, rtp2 + 1);
    EXPECT_GE(rtp1, 10000u);
    EXPECT_GT(rtp2, rtp1); // the cursor moved on
}

// A small user range, all of it held by "sessions": no pair is handed out
// twice while held, the cursor wraps to the start of the range, and a pair
// given back is found again.
TEST(UdpPortRange, NoPairTwiceWhileHeldAndCursorWraps)
{
    uint32_t minPort = randomEvenPort(45000, 55000);
    uint32_t maxPort = minPort + 10;
    CUdpPortRange range(minPort, maxPort);
    std::vector<std::unique_ptr<HeldPair>> held;
    std::set<uint32_t> given;
    for (int i = 0; i < 8; ++i) {
        uint32_t rtp = 0, rtcp = 0;
        if (range.getPortPairInRange(rtp, rtcp) != 0)
            break;
        EXPECT_GE(rtp, minPort);
        EXPECT_LE(rtp, maxPort);
        EXPECT_EQ(rtp % 2, 0u);
        EXPECT_EQ(rtcp, rtp + 1);
        EXPECT_TRUE(given.insert(rtp).second) << "pair " << rtp << " handed out twice";
        auto pair = std::make_unique<HeldPair>();
        ASSERT_TRUE(pair->open(rtp)) << rtp;
        held.push_back(std::move(pair));
    }
    ASSERT_FALSE(held.empty());
    uint32_t rtp = 0, rtcp = 0;
    EXPECT_EQ(range.getPortPairInRange(rtp, rtcp), -1); // everything is in use

    // Give one pair back: the next request wraps around and finds it.
    uint32_t freed = held.front()->rtp;
    held.erase(held.begin());
    ASSERT_EQ(range.getPortPairInRange(rtp, rtcp), 0);
    EXPECT_EQ(rtp, freed);
}

TEST(UdpPortPairAllocator, BaseCursorCycle)
{
    // Draws run up from about 10000 in steps of 30 and wrap below 10000
    // again; every base is even and at most 10 above the cursor.
    int wraps = 0;
    uint16_t previous = CUdpPortPairAllocator::drawBasePort();
    for (int i = 0; i < 3 * 1640; ++i) {
        uint16_t base = CUdpPortPairAllocator::drawBasePort();
        ASSERT_EQ(base % 2, 0);
        ASSERT_GE(base, 9970);
        ASSERT_LE(base, 59010);
        if (base < previous) {
            ++wraps;
            EXPECT_LE(base, 10000) << "wrapped to " << base;
            EXPECT_GE(previous, 58960);
        } else {
            EXPECT_LE(base - previous, 40);
            EXPECT_GE(base - previous, 20);
        }
        previous = base;
    }
    EXPECT_GE(wraps, 2);
}

TEST(UdpPortPairAllocator, CountsAreBounded)
{
    CUdpPortPairAllocator allocator{Tessel::CSockAddrIPv4()};
    EXPECT_EQ(allocator.getBasePort() % 2, 0);
    EXPECT_EQ(allocator.setPairCount(0), -1);
    EXPECT_EQ(allocator.setPairCount(30000), -1);
    ASSERT_EQ(allocator.setPairCount(2), 2);
    Tessel::CSockDgram a, b, c, d, e, f;
    EXPECT_EQ(allocator.addSocketPair(&a, &b), 1);
    EXPECT_EQ(allocator.addSocketPair(&c, &d), 2);
    EXPECT_EQ(allocator.addSocketPair(&e, &f), -1);
    EXPECT_EQ(allocator.getAddedCount(), 2);
}

TEST(UdpPortPairAllocator, OpensPairsAndMovesPastATakenPort)
{
    Tessel::CSockAddrIPv4 local("127.0.0.1", 0);
    CUdpPortPairAllocator allocator(local);
    ASSERT_EQ(allocator.setPairCount(4), 4);
    Tessel::CSockDgram sockets[8];
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(allocator.addSocketPair(&sockets[2 * i], &sockets[2 * i + 1]), i + 1);

    uint16_t base = allocator.getBasePort();
    // Another socket holds the RTP port of pair 2.
    Tessel::CSockDgram blocker;
    if (blocker.Open(Tessel::CSockAddrIPv4("127.0.0.1", static_cast<unsigned short>(base + 4))) != 0)
        GTEST_SKIP() << "port " << base + 4 << " is in use by another program";

    int first = allocator.openPairs();
    ASSERT_GE(first, base + 6);
    EXPECT_EQ(first % 2, 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(localPort(sockets[2 * i]), first + 2 * i);
        EXPECT_EQ(localPort(sockets[2 * i + 1]), first + 2 * i + 1);
    }
    // The next request on this allocator starts after the ports just used.
    EXPECT_EQ(allocator.getBasePort(), first + 8);

    EXPECT_EQ(allocator.releasePairs(4), -1);
    for (auto& sock : sockets)
        EXPECT_FALSE(sock.IsValid());
    EXPECT_EQ(allocator.getBasePort(), first + 16);
}

TEST(UdpPortPairAllocator, OnceGivesUpAfterOneFailure)
{
    Tessel::CSockAddrIPv4 local("127.0.0.1", 0);
    CUdpPortPairAllocator allocator(local);
    ASSERT_EQ(allocator.setPairCount(2), 2);
    Tessel::CSockDgram sockets[4];
    allocator.addSocketPair(&sockets[0], &sockets[1]);
    allocator.addSocketPair(&sockets[2], &sockets[3]);
    uint16_t base = allocator.getBasePort();
    Tessel::CSockDgram blocker;
    if (blocker.Open(Tessel::CSockAddrIPv4("127.0.0.1", static_cast<unsigned short>(base + 3))) != 0)
        GTEST_SKIP() << "port in use by another program";
    EXPECT_EQ(allocator.openPairsOnce(), -1);
    EXPECT_FALSE(sockets[0].IsValid());
    EXPECT_FALSE(sockets[1].IsValid());
    // Past the failed attempt (base + 4 unless another test process held a
    // port of the first pair at that moment, which makes it give up earlier).
    EXPECT_GT(allocator.getBasePort(), base);
}

// A session that bound its pair with address reuse still keeps the pair: the
// probe binds without reuse, so it cannot slip in beside that socket.
TEST(UdpPortRange, PairHeldWithReuseIsNotHandedOut)
{
    uint32_t minPort = randomEvenPort(45000, 55000);
    Tessel::CSockDgram rtp, rtcp;
    if (rtp.Open(Tessel::CSockAddrIPv4(uint32_t{0}, static_cast<unsigned short>(minPort)), true) != 0 ||
        rtcp.Open(Tessel::CSockAddrIPv4(uint32_t{0}, static_cast<unsigned short>(minPort + 1)), true) != 0)
        GTEST_SKIP() << "ports in use by another program";
    CUdpPortRange range(minPort, minPort + 2);
    uint32_t a = 0, b = 0;
    for (int i = 0; i < 3; ++i) {
        if (range.getPortPairInRange(a, b) != 0)
            continue;
        EXPECT_NE(a, minPort);
    }
}
