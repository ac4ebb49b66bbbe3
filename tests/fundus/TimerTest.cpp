/*
 * Checks that CTimer calls its procedure repeatedly or once, passes the parameter on, and is quiet
 * once stopAndWait returns. CTicker is the target: its semaphore tells the test that a tick has
 * begun, and its atomics show how far it got.
 */
#include "Fundus/Semaphore.h"
#include "Fundus/Thread.h"
#include "Fundus/Timer.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

using Fundus::CTimer;

struct CTicker {
    Fundus::CSemaphore ticked{0};
    std::atomic<int> ticks{0};
    std::atomic<uint32_t> param{0};
    std::atomic<bool> inTick{false};
    std::atomic<bool> finishedTick{false};
    int holdMs = 0;

    void onTick(uint32_t p)
    {
        inTick = true;
        finishedTick = false;
        param = p;
        ++ticks;
        // Posted before the hold, so a test woken here can call stopAndWait while the tick is
        // still running.
        ticked.post();
        if (holdMs)
            Fundus::CThread::sleep(holdMs);
        finishedTick = true;
        inTick = false;
    }
};

TEST(TimerTest, TicksPeriodicallyWithItsParameter)
{
    CTicker ticker;
    CTimer timer("tsMulticastRelease");
    // An empty procedure is refused, and the same timer can still be started afterwards.
    EXPECT_FALSE(timer.start(CTimer::Proc(), 10, 10));
    ASSERT_TRUE(timer.start(CTimer::Proc(&CTicker::onTick, &ticker), 1, 5, 77, 60000));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(ticker.ticked.wait(10000));
    EXPECT_EQ(ticker.param, 77u);
    timer.stopAndWait();
    EXPECT_FALSE(timer.isStarted());
    const int after = ticker.ticks;
    Fundus::CThread::sleep(30);
    EXPECT_EQ(ticker.ticks, after); // no tick after stopAndWait
}

TEST(TimerTest, PeriodZeroTicksOnce)
{
    CTicker ticker;
    CTimer timer("once");
    ASSERT_TRUE(timer.start(CTimer::Proc(&CTicker::onTick, &ticker), 1, 0));
    ASSERT_TRUE(ticker.ticked.wait(10000));
    // The first wait took the only post, so a second tick within 50 ms would make this succeed.
    EXPECT_FALSE(ticker.ticked.wait(50));
    EXPECT_EQ(ticker.ticks, 1);
}

TEST(TimerTest, StopAndWaitWaitsForRunningTick)
{
    CTicker ticker;
    ticker.holdMs = 100;
    CTimer timer("destotySegment");
    // The period is far longer than the 100 ms hold, which keeps a second tick from resetting
    // finishedTick before it is checked.
    ASSERT_TRUE(timer.start(CTimer::Proc(&CTicker::onTick, &ticker), 1, 2000));
    ASSERT_TRUE(ticker.ticked.wait(10000));
    timer.stopAndWait();
    EXPECT_TRUE(ticker.finishedTick.load());
    EXPECT_FALSE(ticker.inTick.load());
}

} // namespace
