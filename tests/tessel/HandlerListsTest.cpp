#include "TesselTestUtil.h"

#include "../../platform/tessel/src/Reactor/MessageQueue.h"
#include "../../platform/tessel/src/Reactor/ShortList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace TesselTest;
using namespace Tessel;

namespace {

std::vector<int> values(Detail::TShortList<std::shared_ptr<int>>& list)
{
    std::vector<int> out;
    for (auto& p : list)
        out.push_back(*p);
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

// The handler's lists hold their items through one block that goes with
// the last item: emptied, moved and filled again, every item is there once
// and every one let go is destroyed.
TEST(HandlerLists, ShortListKeepsItsItemsThroughEmptyingAndGrowth)
{
    auto tracked = std::make_shared<int>(0);
    Detail::TShortList<std::shared_ptr<int>> list;
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.begin(), list.end());
    for (int round = 0; round < 2; ++round) {
        for (int i = 1; i <= 5; ++i)
            ASSERT_TRUE(list.push_back(std::make_shared<int>(i)));
        ASSERT_TRUE(list.push_back(tracked));
        EXPECT_EQ(tracked.use_count(), 2);
        list.erase(list.find_if([](auto& p) { return *p == 3; }));
        list.erase(list.begin());
        EXPECT_EQ(values(list), (std::vector<int>{0, 2, 4, 5}));
        Detail::TShortList<std::shared_ptr<int>> moved(std::move(list));
        EXPECT_TRUE(list.empty());
        EXPECT_EQ(values(moved), (std::vector<int>{0, 2, 4, 5}));
        while (!moved.empty())
            moved.erase(moved.end() - 1);
        EXPECT_EQ(moved.begin(), moved.end()); // the block went with the last item
        EXPECT_EQ(tracked.use_count(), 1);
        EXPECT_EQ(list.find_if([](auto&) { return true; }), list.end());
    }
    list.push_back(tracked);
    list.clear();
    EXPECT_EQ(tracked.use_count(), 1);
}

// Messages leave in order across growth, the dropping of the taken part
// and an emptied queue; the work of messages never taken is destroyed.
TEST(HandlerLists, MessageQueueKeepsOrderAndReleasesWhatIsLeft)
{
    Detail::MessageQueue queue;
    long next = 0, expected = 0;
    auto push = [&](int n) {
        for (int i = 0; i < n; ++i) {
            Detail::Message m;
            m.param = next++;
            ASSERT_TRUE(queue.push_back(std::move(m)));
        }
    };
    auto take = [&](int n) {
        for (int i = 0; i < n; ++i) {
            ASSERT_FALSE(queue.empty());
            ASSERT_EQ(queue.take_front().param, expected++);
        }
    };
    push(1);
    take(1);
    EXPECT_TRUE(queue.empty());
    push(200);
    take(150); // past the point where the taken part is dropped
    push(300);
    take(100);
    push(5);
    take(255);
    EXPECT_TRUE(queue.empty());

    auto held = std::make_shared<int>(1);
    for (int i = 0; i < 3; ++i) {
        Detail::Message m;
        m.task = [held](CNetHandler*) {};
        queue.push_back(std::move(m));
    }
    EXPECT_EQ(held.use_count(), 4);
    EXPECT_TRUE(static_cast<bool>(queue.take_front().task));
    EXPECT_EQ(held.use_count(), 3);
    queue.clear();
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_TRUE(queue.empty());
}

// A handler whose registrations and timers all went gets new ones that
// work as the first did.
TEST(HandlerLists, RegistrationsAndTimersComeBackAfterAllWent)
{
    CSockDgram a, b, tx;
    ASSERT_EQ(a.Open("127.0.0.1", 0), 0);
    ASSERT_EQ(b.Open("127.0.0.1", 0), 0);
    ASSERT_EQ(tx.Open(CSockAddrStorage("127.0.0.1", 0)), 0);
    FuncHandler h;
    std::atomic<int> inputA{0}, inputB{0}, ticks{0};
    h.onInput = [&](int fd) {
        char buf[64];
        CSockAddrStorage from;
        CSockDgram& s = fd == a.GetHandle() ? a : b;
        while (s.Recv(buf, sizeof(buf), from) > 0)
            ++(fd == a.GetHandle() ? inputA : inputB);
    };
    h.onTimeout = [&](long) { ++ticks; };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(h.RegisterSock(&a, CNetHandler::MASK_READ | CNetHandler::MASK_LISTEN), 0);
        ASSERT_EQ(h.RegisterSock(&b, CNetHandler::MASK_READ | CNetHandler::MASK_LISTEN), 0);
        long timer = h.SetTimer(5000);
        ASSERT_GT(timer, 0);
        int seenA = inputA.load(), seenB = inputB.load(), seenTicks = ticks.load();
        ASSERT_TRUE(waitFor([&] {
            tx.SendTo("a", 1, CSockAddrStorage("127.0.0.1", localPort(a)));
            tx.SendTo("b", 1, CSockAddrStorage("127.0.0.1", localPort(b)));
            return inputA.load() > seenA && inputB.load() > seenB && ticks.load() > seenTicks + 2;
        }));
        EXPECT_EQ(h.RemoveSock(&a), 0);
        EXPECT_EQ(h.RemoveSock(&b), 0);
        EXPECT_EQ(h.KillTimer(timer), 0);
        EXPECT_LT(h.RemoveSock(&a), 0);
        EXPECT_LT(h.KillTimer(timer), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    h.closeAndWait();
}
