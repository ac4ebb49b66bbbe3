// The callback gate: a wait returns only once every other thread's
// callbacks have left, never waits for the caller's own (however deeply
// nested), a closed gate lets no new callback in, and a waiter that finds
// the gate idle may end it at once (a leave touches nothing of it after
// that: under AddressSanitizer a late touch is a use after free).

#include "Corsa/Session/CallbackGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using Corsa::Detail::CCallbackGate;
using Corsa::Detail::CGatePass;

namespace {

// Another thread enters `depth` times, says so, and leaves each when told.
struct Inside {
    CCallbackGate& gate;
    int depth;
    std::atomic<int> entered{0};
    std::atomic<bool> leave{false};
    std::thread thread;

    Inside(CCallbackGate& g, int d) : gate(g), depth(d)
    {
        thread = std::thread([this] {
            for (int i = 0; i < depth; ++i) {
                EXPECT_TRUE(gate.enter());
                ++entered;
            }
            while (!leave) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            for (int i = 0; i < depth; ++i) gate.leave();
        });
        while (entered < depth) std::this_thread::yield();
    }
    // Lets its callbacks leave and waits until they have.
    void release()
    {
        leave = true;
        if (thread.joinable()) thread.join();
    }
    ~Inside() { release(); }
};

TEST(CallbackGate, WaitsForOtherThreadsOnlyAtAnyDepth)
{
    struct Case {
        int mine;   // the waiting thread's own callbacks, nested
        int theirs; // another thread's
    };
    const Case cases[] = {{0, 1}, {1, 1}, {3, 1}, {0, 3}, {2, 2}};
    for (const auto& c : cases) {
        CCallbackGate gate;
        for (int i = 0; i < c.mine; ++i) ASSERT_TRUE(gate.enter());
        {
            Inside other(gate, c.theirs);
            EXPECT_EQ(c.mine > 0, gate.insideCallback()) << c.mine << "/" << c.theirs;
            EXPECT_FALSE(gate.waitIdleFor(std::chrono::milliseconds(20)))
                << c.mine << "/" << c.theirs << ": another thread is still inside";
            std::atomic<bool> waited{false};
            std::thread waiter([&] {
                // Not inside itself: waits for every one of both threads.
                gate.waitIdle();
                waited = true;
            });
            other.release();
            for (int i = 0; i < c.mine; ++i) gate.leave();
            waiter.join();
            EXPECT_TRUE(waited);
        }
        EXPECT_TRUE(gate.waitIdleFor(std::chrono::milliseconds(0))) << c.mine << "/" << c.theirs;
        EXPECT_FALSE(gate.insideCallback());
    }
}

TEST(CallbackGate, AClosedGateLetsNoneInAndTheOnesInsideStillLeave)
{
    CCallbackGate gate;
    {
        Inside other(gate, 2);
        gate.close();
        CGatePass late(gate);
        EXPECT_FALSE(late);
    }
    EXPECT_TRUE(gate.waitIdleFor(std::chrono::milliseconds(0)));
}

TEST(CallbackGate, AWaiterMayEndTheGateTheMomentItIsIdle)
{
    struct Case {
        int depth;   // each thread's callbacks, nested
        int threads; // threads inside
        bool polled; // waitIdleFor rather than waitIdle
    };
    const Case cases[] = {{1, 1, false}, {2, 1, false}, {1, 2, false}, {1, 1, true}, {2, 2, true}};
    for (const auto& c : cases) {
        for (int round = 0; round < 400; ++round) {
            auto gate = std::make_unique<CCallbackGate>();
            std::atomic<int> entered{0};
            std::vector<std::thread> inside;
            for (int t = 0; t < c.threads; ++t)
                inside.emplace_back([&, g = gate.get()] {
                    for (int i = 0; i < c.depth; ++i) EXPECT_TRUE(g->enter());
                    ++entered;
                    // Varied so that some leaves come before the waiter's
                    // look and some after it has gone to sleep.
                    for (int i = 0; i < round % 16; ++i) std::this_thread::yield();
                    for (int i = 0; i < c.depth; ++i) g->leave();
                });
            while (entered < c.threads) std::this_thread::yield();
            if (c.polled)
                while (!gate->waitIdleFor(std::chrono::milliseconds(1))) {
                }
            else
                gate->waitIdle();
            gate.reset();
            for (auto& t : inside) t.join();
        }
    }
}

TEST(CallbackGate, OnceClosedAndWaitedForNoCallbackRunsOrStarts)
{
    // The waiting thread's own callbacks, nested, while others come and go
    // at several depths.
    for (int mine : {0, 1, 2}) {
        for (int round = 0; round < 20; ++round) {
            CCallbackGate gate;
            std::atomic<int> running{0};
            std::atomic<bool> closed{false};
            std::atomic<bool> stop{false};
            std::atomic<int> late{0}; // entries let in after close returned
            std::vector<std::thread> others;
            for (int t = 0; t < 3; ++t)
                others.emplace_back([&, t] {
                    for (int i = 0; !stop; ++i) {
                        const int depth = 1 + (i + t) % 3;
                        int in = 0;
                        for (; in < depth; ++in) {
                            const bool after = closed;
                            if (!gate.enter()) break;
                            if (after) ++late;
                        }
                        if (in > 0) {
                            ++running;
                            std::this_thread::yield();
                            --running;
                        }
                        for (int k = 0; k < in; ++k) gate.leave();
                        if (in == 0) std::this_thread::yield();
                    }
                });
            for (int i = 0; i < mine; ++i) ASSERT_TRUE(gate.enter());
            std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 5)));
            gate.close();
            closed = true;
            gate.waitIdle();
            EXPECT_EQ(0, running.load()) << mine;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            EXPECT_EQ(0, running.load()) << mine << ": a callback started after close";
            EXPECT_EQ(mine > 0, gate.insideCallback());
            for (int i = 0; i < mine; ++i) gate.leave();
            stop = true;
            for (auto& t : others) t.join();
            EXPECT_EQ(0, late.load()) << mine;
            EXPECT_TRUE(gate.waitIdleFor(std::chrono::milliseconds(0)));
        }
    }
}

} // namespace
