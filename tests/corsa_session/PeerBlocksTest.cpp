// Per-peer objects come from slabs of equal blocks: every block must be
// aligned, apart from every other, keep what is written into it, and be
// reused once given back; objects made through the allocator are built
// and torn down as with make_shared.
#include "Corsa/Session/PeerBlocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

using Corsa::Detail::CPeerBlocks;
using Corsa::Detail::TPeerAllocator;

namespace {
#if defined(__SANITIZE_ADDRESS__)
constexpr bool pooled = false; // the ordinary heap, so that misuse is still caught
#else
constexpr bool pooled = true;
#endif
} // namespace

TEST(PeerBlocks, BlocksAreAlignedApartKeptAndReused)
{
    struct Case {
        size_t size;
        size_t align;
    };
    // Sizes no other test or library object is likely to share a pool with.
    for (const Case c : {Case{24, 8}, Case{648, 64}, Case{100, 16}}) {
        SCOPED_TRACE(testing::Message() << c.size << " aligned to " << c.align);
        CPeerBlocks& pool = CPeerBlocks::of(c.size, c.align);
        EXPECT_EQ(&pool, &CPeerBlocks::of(c.size, c.align));
        std::vector<uint8_t*> blocks;
        for (int i = 0; i < 200; ++i) { // several slabs
            auto* b = static_cast<uint8_t*>(pool.take());
            ASSERT_NE(nullptr, b);
            EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(b) % c.align);
            EXPECT_EQ(pooled, pool.owns(b));
            std::memset(b, i, c.size);
            blocks.push_back(b);
        }
        std::vector<uint8_t*> sorted = blocks;
        std::sort(sorted.begin(), sorted.end());
        for (size_t i = 1; i < sorted.size(); ++i) {
            ASSERT_GE(reinterpret_cast<uintptr_t>(sorted[i]) - reinterpret_cast<uintptr_t>(sorted[i - 1]), c.size);
        }
        for (size_t i = 0; i < blocks.size(); ++i) {
            for (size_t k = 0; k < c.size; ++k) {
                ASSERT_EQ(static_cast<uint8_t>(i), blocks[i][k]);
            }
        }
        int stranger = 0;
        EXPECT_FALSE(pool.owns(&stranger));
        const std::set<uint8_t*> given(blocks.begin(), blocks.end());
        for (auto* b : blocks) pool.give(b);
        size_t reused = 0;
        blocks.clear();
        for (size_t i = 0; i < given.size(); ++i) {
            auto* b = static_cast<uint8_t*>(pool.take());
            reused += given.count(b);
            blocks.push_back(b);
        }
        if (pooled) {
            EXPECT_EQ(given.size(), reused);
        }
        for (auto* b : blocks) pool.give(b);
    }
}

// A slab's blocks are cut off as they are asked for: a block given back
// before its slab is used up comes back first, and the rest of the slab
// still follows, each block once.
TEST(PeerBlocks, GivenBackBlockComesFirstAndTheSlabGoesOn)
{
    CPeerBlocks& pool = CPeerBlocks::of(344, 8);
    std::vector<void*> taken;
    for (int i = 0; i < 5; ++i) taken.push_back(pool.take());
    void* back = taken[2];
    pool.give(back);
    void* again = pool.take();
    if (pooled) {
        EXPECT_EQ(back, again);
    }
    taken[2] = again;
    for (int i = 0; i < 150; ++i) taken.push_back(pool.take()); // past the slab's end
    const std::set<void*> apart(taken.begin(), taken.end());
    EXPECT_EQ(taken.size(), apart.size());
    for (void* b : taken) {
        EXPECT_EQ(pooled, pool.owns(b));
        pool.give(b);
    }
}

TEST(PeerBlocks, SharedObjectsAreBuiltAndTornDown)
{
    static int alive = 0;
    struct alignas(64) Peer {
        explicit Peer(int v) : value(v) { ++alive; }
        ~Peer() { --alive; }
        int value;
    };
    std::vector<std::shared_ptr<Peer>> peers;
    for (int i = 0; i < 100; ++i) peers.push_back(std::allocate_shared<Peer>(TPeerAllocator<Peer>(), i));
    EXPECT_EQ(100, alive);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(i, peers[i]->value);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(peers[i].get()) % 64);
    }
    peers.clear();
    EXPECT_EQ(0, alive);
}
