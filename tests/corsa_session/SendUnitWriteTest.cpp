// Units written straight to the socket when nothing waits: whatever the
// kernel does not take at once (a slow peer, more ranges than one write
// carries) follows later, byte for byte and in order with what comes next.

#include "SessionTestSupport.h"

#include "Corsa/Session/SendUnit.h"
#include "Corsa/Session/TransportChannelInterleave.h"
#include "Corsa/Session/TransportStrategy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace Corsa;
using SessionTest::frameOf;

namespace {

// A unit of `ranges` ranges of `each` bytes over one shared buffer, the
// bytes numbered from `first` on.
SendUnit unitOf(size_t ranges, size_t each, uint8_t first, std::vector<uint8_t>& expected)
{
    auto bytes = std::make_shared<std::vector<uint8_t>>(ranges * each);
    for (size_t i = 0; i < bytes->size(); ++i) (*bytes)[i] = static_cast<uint8_t>(first + i * 7);
    SendUnit u;
    u.keyFrame = true;
    u.head[0] = '#';
    u.head[1] = first;
    u.headLen = 2;
    expected.push_back('#');
    expected.push_back(first);
    for (size_t r = 0; r < ranges; ++r) u.segments.push_back({bytes->data() + r * each, each});
    expected.insert(expected.end(), bytes->begin(), bytes->end());
    u.keep = bytes;
    return u;
}

TEST(SendUnitWrite, WhatTheKernelLeavesFollowsInOrder)
{
    struct Case {
        const char* name;
        size_t ranges, each;
    };
    // One range; a few (inline); many more than one vectored write takes.
    const Case cases[] = {{"one range", 1, 90000}, {"two ranges", 2, 40000}, {"600 ranges", 600, 150}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionTest::SocketPair pair;
        ASSERT_GE(pair.peer, 0);
        auto* channel = CTransportChannelInterleave::create();
        ASSERT_EQ(0, channel->setInterleaveChannelSock(pair.sock, true));
        auto* strategy = new CTransportStrategy();
        strategy->setQueueLimits(8u << 20, 16u << 20);
        channel->setTransStrategyProcessor(strategy);
        int small = 4096;
        channel->setOption("TransportOptSndBuffer", &small, 4);
        std::vector<uint8_t> expected;
        for (int k = 0; k < 4; ++k)
            ASSERT_EQ(1, channel->sendUnit(unitOf(c.ranges, c.each, static_cast<uint8_t>(k * 50), expected)));
        // A command queued behind the media leaves after all of it.
        const std::string tail = "RTSP/1.0 200 OK\r\nCSeq: 9\r\n\r\n";
        ASSERT_EQ(0, channel->sendCommand(frameOf(tail)));
        expected.insert(expected.end(), tail.begin(), tail.end());
        std::vector<uint8_t> got;
        while (got.size() < expected.size() && pair.read(got, 5000) > 0) {
        }
        ASSERT_EQ(expected.size(), got.size());
        EXPECT_TRUE(expected == got);
        EXPECT_EQ(0u, channel->queuedBytes());
        channel->destroy();
    }
}

// A slow peer's overflow drops whole frames only: the rest of a frame the
// kernel has begun to take, and a frame let in before it was packed, go out
// whole; the units of a frame whose start was dropped go with it.
TEST(SendUnitWrite, OverflowDropsWholeFramesOnly)
{
    SessionTest::SocketPair pair;
    ASSERT_GE(pair.peer, 0);
    auto* channel = CTransportChannelInterleave::create();
    ASSERT_EQ(0, channel->setInterleaveChannelSock(pair.sock, true));
    auto* strategy = new CTransportStrategy();
    strategy->setQueueLimits(64 * 1024, 16u << 20);
    channel->setTransStrategyProcessor(strategy);
    int small = 4096;
    channel->setOption("TransportOptSndBuffer", &small, 4);
    std::vector<uint8_t> expected, dropped;
    auto unit = [&](uint8_t first, bool frameStart, bool key, bool admitted, bool kept) {
        SendUnit u = unitOf(1, 20000, first, kept ? expected : dropped);
        u.frameStart = frameStart;
        u.keyFrame = key;
        u.admitted = admitted;
        return u;
    };
    // A key frame in three units: the kernel takes part of the first.
    ASSERT_EQ(1, channel->sendUnit(unit(1, true, true, false, true)));
    ASSERT_EQ(1, channel->sendUnit(unit(2, false, true, false, true)));
    ASSERT_EQ(1, channel->sendUnit(unit(3, false, true, false, true)));
    ASSERT_GT(channel->queuedBytes(), 0u);
    // Let in before packing: never dropped afterwards.
    ASSERT_EQ(1, channel->sendUnit(unit(4, true, false, true, true)));
    // Over the limit: this frame and the rest of it are dropped.
    EXPECT_EQ(0, channel->sendUnit(unit(5, true, false, false, false)));
    EXPECT_EQ(0, channel->sendUnit(unit(6, false, false, false, false)));
    // No key frame yet: the strategy still waits for one.
    EXPECT_EQ(0, channel->admitFrame(false, 0, 100));
    std::vector<uint8_t> got;
    while (got.size() < expected.size() && pair.read(got, 5000) > 0) {
    }
    ASSERT_TRUE(SessionTest::waitFor([&] { return channel->queuedBytes() == 0; }, 5000));
    // Drained: the next key frame goes again.
    EXPECT_EQ(1, channel->admitFrame(true, 0, 100));
    ASSERT_EQ(1, channel->sendUnit(unit(7, true, true, true, true)));
    while (got.size() < expected.size() && pair.read(got, 5000) > 0) {
    }
    ASSERT_EQ(expected.size(), got.size());
    EXPECT_TRUE(expected == got);
    channel->destroy();
}

} // namespace

namespace {

// Many ranges written straight from where they lie: one call takes at most
// maxDirectRanges of them, a slow peer stops it anywhere, and the caller
// resumes from the byte the kernel stopped at; while queued output waits
// nothing is written around it.
TEST(SendUnitWrite, DirectRangesResumeWhereTheKernelStopped)
{
    SessionTest::SocketPair pair;
    ASSERT_GE(pair.peer, 0);
    auto* channel = CTransportChannelInterleave::create();
    ASSERT_EQ(0, channel->setInterleaveChannelSock(pair.sock, true));
    int small = 4096;
    channel->setOption("TransportOptSndBuffer", &small, 4);
    constexpr size_t count = 600, each = 1460;
    std::vector<uint8_t> expected(count * each);
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<uint8_t>(i * 13 + i / each);
    size_t sent = 0;
    std::vector<uint8_t> got;
    int calls = 0;
    while (sent < expected.size() && calls < 100000) {
        std::vector<SendSegment> ranges;
        const size_t first = sent / each;
        for (size_t r = first; r < count; ++r) {
            const size_t skip = r == first ? sent % each : 0;
            ranges.push_back({expected.data() + r * each + skip, each - skip});
        }
        const long w = channel->sendRanges(ranges.data(), ranges.size());
        ++calls;
        ASSERT_GE(w, 0);
        size_t mostInOneCall = 0;
        for (size_t r = 0; r < std::min(ranges.size(), CTransportChannelInterleave::maxDirectRanges); ++r)
            mostInOneCall += ranges[r].size;
        ASSERT_LE(static_cast<size_t>(w), mostInOneCall);
        sent += static_cast<size_t>(w);
        if (w == 0) pair.read(got, 5000);
    }
    while (got.size() < expected.size() && pair.read(got, 5000) > 0) {
    }
    ASSERT_EQ(expected.size(), got.size());
    EXPECT_TRUE(expected == got);

    // Queued output waits: the direct write refuses rather than overtake it.
    std::vector<uint8_t> queued;
    ASSERT_EQ(1, channel->sendUnit(unitOf(1, 1u << 20, 9, queued)));
    ASSERT_GT(channel->queuedBytes(), 0u);
    const SendSegment one{expected.data(), 100};
    EXPECT_EQ(0, channel->sendRanges(&one, 1));
    channel->destroy();
}

} // namespace
