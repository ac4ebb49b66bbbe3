// The callback gate: a wait returns only once every other thread's
// callbacks have left, never waits for the caller's own (however deeply
// nested), and a closed gate lets no new callback in.

#include "../../platform/corsa/src/session/CallbackGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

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

} // namespace
