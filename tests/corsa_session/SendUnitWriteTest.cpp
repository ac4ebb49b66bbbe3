// Units written straight to the socket when nothing waits: whatever the
// kernel does not take at once (a slow peer, more ranges than one write
// carries) follows later, byte for byte and in order with what comes next.

#include "SessionTestSupport.h"

#include "Corsa/Session/SendUnit.h"
#include "Corsa/Session/TransportChannelInterleave.h"
#include "Corsa/Session/TransportStrategy.h"

#include <gtest/gtest.h>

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

} // namespace
