#include "TesselTestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace TesselTest;
using Tessel::CNetHandler;

TEST(ReactorLifecycle, IdsArePositiveUniqueAnd31Bit)
{
    std::set<long> ids;
    std::vector<std::unique_ptr<FuncHandler>> hs;
    for (int i = 0; i < 50; ++i) {
        hs.push_back(std::make_unique<FuncHandler>());
        long id = hs.back()->GetID();
        EXPECT_GT(id, 0);
        EXPECT_LT(id, 1L << 31);
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 50u);
}

TEST(ReactorLifecycle, CloseGivesExactlyOneHandleCloseAfterQueuedMessages)
{
    auto* h = new FuncHandler();
    std::mutex m;
    std::vector<std::string> seen;
    std::atomic<bool> deleted{false}, release{false};
    h->onMessage = [&](long, unsigned msg, long) {
        // Hold the handler's thread until the test has made its calls, so
        // the handler cannot be gone while they are made.
        waitFor([&] { return release.load(); });
        std::lock_guard<std::mutex> l(m);
        seen.push_back("msg" + std::to_string(msg));
    };
    h->onClose = [&] {
        {
            std::lock_guard<std::mutex> l(m);
            seen.push_back("close");
        }
        delete h; // the handler may end itself here
        deleted = true;
    };
    long id = h->GetID();
    ASSERT_EQ(CNetHandler::NotifyFrom(0, id, 1, 0), 0);
    ASSERT_EQ(CNetHandler::NotifyFrom(0, id, 2, 0), 0);
    h->Close();
    h->Close(); // a second Close changes nothing
    // After Close the target no longer takes messages.
    EXPECT_LT(CNetHandler::NotifyFrom(0, id, 3, 0), 0);
    release = true;
    ASSERT_TRUE(waitFor([&] { return deleted.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard<std::mutex> l(m);
    EXPECT_EQ(seen, (std::vector<std::string>{"msg1", "msg2", "close"}));
}

TEST(ReactorLifecycle, NotifyToClosedOrDeletedHandlerIsDropped)
{
    long id;
    {
        FuncHandler h;
        id = h.GetID();
    }
    EXPECT_LT(CNetHandler::NotifyFrom(0, id, 5, 0), 0);
    EXPECT_LT(CNetHandler::NotifyFrom(0, 0, 5, 0), 0);
    EXPECT_LT(CNetHandler::NotifyFrom(0, 0x7ffffff0, 5, 0), 0);

    // Messages that wait behind Close are still delivered; later ones are not.
    FuncHandler h;
    std::atomic<int> got{0};
    h.onMessage = [&](long, unsigned, long) { ++got; };
    for (int i = 0; i < 100; ++i)
        CNetHandler::NotifyFrom(0, h.GetID(), 9, i);
    h.closeAndWait();
    EXPECT_EQ(got.load(), 100);
    EXPECT_LT(CNetHandler::NotifyFrom(0, h.GetID(), 9, 0), 0);
}

TEST(ReactorLifecycle, MessageCarriesSenderAndPointerWideParameter)
{
    FuncHandler a, b;
    std::atomic<long> from{0}, param{0};
    std::atomic<unsigned> msg{0};
    b.onMessage = [&](long f, unsigned m, long p) {
        param = p;
        msg = m;
        from = f;
    };
    int record = 0;
    long pointer = reinterpret_cast<long>(&record);
    ASSERT_EQ(a.Notify(b.GetID(), 0x1000, pointer), 0);
    ASSERT_TRUE(waitFor([&] { return from.load() != 0; }));
    EXPECT_EQ(from.load(), a.GetID());
    EXPECT_EQ(msg.load(), 0x1000u);
    EXPECT_EQ(param.load(), pointer);
}

TEST(ReactorLifecycle, NotifySerialKeepsOrderFromManyThreads)
{
    FuncHandler target;
    constexpr int kSenders = 4, kEach = 500;
    std::mutex m;
    std::vector<std::vector<long>> bySender(kSenders);
    std::atomic<int> total{0};
    std::vector<std::unique_ptr<FuncHandler>> senders;
    for (int i = 0; i < kSenders; ++i)
        senders.push_back(std::make_unique<FuncHandler>());
    target.onMessage = [&](long from, unsigned msg, long code) {
        std::lock_guard<std::mutex> l(m);
        bySender[msg].push_back(code);
        ++total;
    };
    std::vector<std::thread> threads;
    for (int s = 0; s < kSenders; ++s) {
        threads.emplace_back([&, s] {
            for (int i = 0; i < kEach; ++i)
                senders[s]->NotifySerial(target.GetID(), static_cast<unsigned>(s), i, i);
        });
    }
    for (auto& t : threads)
        t.join();
    ASSERT_TRUE(waitFor([&] { return total.load() == kSenders * kEach; }));
    for (int s = 0; s < kSenders; ++s) {
        ASSERT_EQ(bySender[s].size(), static_cast<size_t>(kEach));
        for (int i = 0; i < kEach; ++i)
            ASSERT_EQ(bySender[s][i], i);
    }
    EXPECT_FALSE(target.overlapped.load());
}

// Messages that pile up behind a busy handler, in bursts and in one long
// run, come out once each and in order.
TEST(ReactorLifecycle, MessagesQueuedBehindABusyHandlerKeepTheirOrder)
{
    FuncHandler target;
    std::atomic<bool> release{false};
    std::mutex m;
    std::vector<long> got;
    target.onMessage = [&](long, unsigned, long code) {
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard<std::mutex> l(m);
        got.push_back(code);
    };
    long sent = 0;
    for (int burst : {1, 3, 700, 2, 300}) {
        for (int i = 0; i < burst; ++i)
            ASSERT_EQ(CNetHandler::NotifyFrom(0, target.GetID(), 1, sent++), 0);
        release = true;
        ASSERT_TRUE(waitFor([&] {
            std::lock_guard<std::mutex> l(m);
            return got.size() == static_cast<size_t>(sent);
        }));
        release = burst % 2 == 0; // after an odd burst the handler is held: the next one piles up
    }
    for (long i = 0; i < sent; ++i)
        ASSERT_EQ(got[static_cast<size_t>(i)], i);
}

TEST(ReactorLifecycle, TimerTicksPeriodicallyAndStopsWhenKilled)
{
    FuncHandler h;
    std::atomic<int> ticks{0};
    std::atomic<long> seenId{0};
    h.onTimeout = [&](long id) {
        seenId = id;
        ++ticks;
    };
    long id = h.SetTimer(10000);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(waitFor([&] { return ticks.load() >= 3; }));
    EXPECT_EQ(seenId.load(), id);
    EXPECT_EQ(h.KillTimer(id), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30)); // a tick in flight may still land
    int after = ticks.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(ticks.load(), after);
    EXPECT_LT(h.KillTimer(id), 0);
    EXPECT_LT(h.SetTimer(0), 0);
}

TEST(ReactorLifecycle, TimersAndMessagesStopAfterClose)
{
    auto* h = new FuncHandler();
    std::atomic<int> ticks{0};
    std::atomic<bool> closed{false};
    h->onTimeout = [&](long) { ++ticks; };
    h->onClose = [&] { closed = true; };
    h->SetTimer(5000);
    ASSERT_TRUE(waitFor([&] { return ticks.load() > 0; }));
    h->Close();
    ASSERT_TRUE(waitFor([&] { return closed.load(); }));
    int atClose = ticks.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ticks.load(), atClose);
    EXPECT_LT(h->SetTimer(5000), 0);
    EXPECT_EQ(h->closeCount.load(), 1);
    delete h;
}

// Many handlers, each hit from several threads at once: callbacks of one
// handler never overlap, and handlers spread over more than one thread.
TEST(ReactorLifecycle, CallbacksOfOneHandlerNeverOverlap)
{
    constexpr int kHandlers = 16, kThreads = 4, kEach = 200;
    std::vector<std::unique_ptr<FuncHandler>> hs;
    std::mutex tm;
    std::set<std::thread::id> threadsSeen;
    std::atomic<int> delivered{0};
    for (int i = 0; i < kHandlers; ++i) {
        auto h = std::make_unique<FuncHandler>();
        h->onMessage = [&](long, unsigned, long) {
            {
                std::lock_guard<std::mutex> l(tm);
                threadsSeen.insert(std::this_thread::get_id());
            }
            std::this_thread::sleep_for(std::chrono::microseconds(20));
            ++delivered;
        };
        h->onTimeout = [&](long) { std::this_thread::sleep_for(std::chrono::microseconds(50)); };
        h->SetTimer(1000);
        hs.push_back(std::move(h));
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i)
                for (auto& h : hs)
                    CNetHandler::NotifyFrom(0, h->GetID(), 1, i);
        });
    }
    for (auto& t : threads)
        t.join();
    ASSERT_TRUE(waitFor([&] { return delivered.load() == kHandlers * kThreads * kEach; }, 30000));
    for (auto& h : hs)
        EXPECT_FALSE(h->overlapped.load());
    if (Tessel::GetReactorThreadCount() > 1) {
        std::lock_guard<std::mutex> l(tm);
        EXPECT_GT(threadsSeen.size(), 1u);
    }
    EXPECT_LT(Tessel::SetReactorThreadCount(3), 0); // too late once running
}
