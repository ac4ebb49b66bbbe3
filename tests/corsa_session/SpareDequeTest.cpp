// A send queue is empty for nearly all of a playing peer's life: the queue
// must keep order like a deque and hold no storage whenever it drains.
#include "Corsa/Session/SpareDeque.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using Corsa::Detail::TSpareDeque;

TEST(SpareDeque, KeepsOrderAndLetsStorageGoWhenDrained)
{
    TSpareDeque<std::unique_ptr<int>> q;
    EXPECT_TRUE(q.empty());
    EXPECT_FALSE(q.holdsStorage());

    q.push_back(std::make_unique<int>(2));
    q.push_back(std::make_unique<int>(3));
    q.push_front(std::make_unique<int>(1));
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(*q[0], 1);
    EXPECT_EQ(*q[2], 3);
    std::vector<int> seen;
    q.forEach([&](const std::unique_ptr<int>& v) { seen.push_back(*v); });
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));

    q.pop_front();
    q.pop_front();
    EXPECT_EQ(*q.front(), 3);
    EXPECT_TRUE(q.holdsStorage());
    q.pop_front();
    EXPECT_TRUE(q.empty());
    EXPECT_FALSE(q.holdsStorage());

    // Swapping in an empty queue (how a queue keeps only some of its units)
    // leaves no storage on either side.
    q.push_back(std::make_unique<int>(4));
    TSpareDeque<std::unique_ptr<int>> kept;
    q.swap(kept);
    EXPECT_FALSE(q.holdsStorage());
    EXPECT_EQ(*kept.front(), 4);
    kept.clear();
    EXPECT_FALSE(kept.holdsStorage());
    q.swap(kept);
    EXPECT_FALSE(q.holdsStorage());
    EXPECT_FALSE(kept.holdsStorage());
}
