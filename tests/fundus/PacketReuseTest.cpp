// Packets whose storage is handed back and taken again, on one thread and
// across threads, as a stream's frames are: nothing of an earlier packet
// shows in a new one, and a packet released on another thread than the one
// that made it stays whole until then.
#include "Memory/Packet.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Memory::CPacket;

TEST(PacketReuseTest, NewPacketShowsNothingOfAReleasedOne)
{
    // Sizes on either side of where blocks are rounded and kept, with and
    // without a record.
    struct Case {
        size_t capacity, extra;
    };
    const Case cases[] = {{16, 0},     {100, 128},   {200, 128},    {257, 0},     {300, 128},
                          {1000, 128}, {1001, 128},  {4096, 72},    {65536, 128}, {262000, 128},
                          {262144, 0}, {262145, 128}, {1 << 20, 128}};
    for (const Case& c : cases) {
        for (int round = 0; round < 3; ++round) {
            CPacket p(c.capacity, c.extra);
            ASSERT_TRUE(p.valid());
            EXPECT_EQ(p.capacity(), c.capacity);
            EXPECT_EQ(p.size(), 0u);
            EXPECT_EQ(p.getExtraSize(), c.extra);
            const unsigned char* extra = static_cast<unsigned char*>(p.getExtraData());
            for (size_t i = 0; i < c.extra; ++i)
                ASSERT_EQ(extra[i], 0) << "capacity " << c.capacity << " byte " << i;
            // Dirty everything, so that a kept block would show it next round.
            if (c.extra)
                std::memset(p.getExtraData(), 0xA5, c.extra);
            std::memset(p.getBuffer(), 0x5A, c.capacity);
            ASSERT_TRUE(p.resize(c.capacity));
            // A neighbour of a nearby size lives meanwhile.
            CPacket other(c.capacity + 1, c.extra);
            ASSERT_TRUE(other.valid());
            EXPECT_NE(other.getBuffer(), p.getBuffer());
        }
    }
}

// A producer makes frames, a consumer checks and drops them, as a stream's
// sending thread does; both threads end holding kept blocks.
TEST(PacketReuseTest, PacketsReleasedOnAnotherThreadStayWhole)
{
    constexpr int frames = 4000;
    std::mutex lock;
    std::condition_variable ready;
    std::deque<CPacket> queue;
    bool done = false;
    int bad = 0;

    auto pattern = [](int i) { return static_cast<unsigned char>(i * 7 + 1); };
    std::thread consumer([&] {
        for (int seen = 0;;) {
            std::unique_lock<std::mutex> hold(lock);
            ready.wait(hold, [&] { return !queue.empty() || done; });
            if (queue.empty())
                return;
            CPacket p = std::move(queue.front());
            queue.pop_front();
            hold.unlock();
            const unsigned char want = pattern(seen++);
            const unsigned char* b = p.getBuffer();
            for (size_t k = 0; k < p.size(); ++k)
                if (b[k] != want) {
                    ++bad;
                    break;
                }
            // The consumer makes packets of its own from what it was given.
            CPacket own(p.size(), 128);
            if (!own.valid() || !own.append(p.getBuffer(), p.size()))
                ++bad;
        }
    });
    std::thread producer([&] {
        for (int i = 0; i < frames; ++i) {
            const size_t n = 300 + static_cast<size_t>(i % 13) * 1500;
            CPacket p(n, 128);
            if (!p.valid())
                continue;
            std::memset(p.getBuffer(), pattern(i), n);
            p.resize(n);
            std::lock_guard<std::mutex> hold(lock);
            queue.push_back(std::move(p));
            ready.notify_one();
        }
        std::lock_guard<std::mutex> hold(lock);
        done = true;
        ready.notify_one();
    });
    producer.join();
    consumer.join();
    EXPECT_EQ(bad, 0);
}

} // namespace
