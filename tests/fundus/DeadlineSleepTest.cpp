#include "Fundus/DeadlineSleep.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using Fundus::CDeadlineSleep;
using namespace std::chrono_literals;

TEST(DeadlineSleepTest, ReturnsAtTheDeadlineNotBefore)
{
    CDeadlineSleep sleep;
    const auto start = CDeadlineSleep::Clock::now();
    struct Case {
        CDeadlineSleep::Clock::time_point deadline;
    } cases[] = {{start + 20ms}, {start - 1s}, {CDeadlineSleep::Clock::time_point{}}};
    for (const Case& c : cases) {
        EXPECT_EQ(sleep.sleepUntil(c.deadline), CDeadlineSleep::sleepReached);
        EXPECT_GE(CDeadlineSleep::Clock::now(), c.deadline);
    }
}

TEST(DeadlineSleepTest, CutWakesASleeperAndLastsUntilReset)
{
    CDeadlineSleep sleep;
    const auto far = CDeadlineSleep::Clock::now() + 1h;
    std::thread cutter([&] {
        std::this_thread::sleep_for(20ms); // mostly after the sleep began; before it is the other case
        sleep.cut();
    });
    EXPECT_EQ(sleep.sleepUntil(far), CDeadlineSleep::sleepCut);
    cutter.join();
    // Cut before the call: no sleep at all, even for a deadline that passed.
    EXPECT_TRUE(sleep.isCut());
    EXPECT_EQ(sleep.sleepUntil(far), CDeadlineSleep::sleepCut);
    EXPECT_EQ(sleep.sleepUntil(CDeadlineSleep::Clock::now() - 1s), CDeadlineSleep::sleepCut);
    sleep.reset();
    EXPECT_FALSE(sleep.isCut());
    EXPECT_EQ(sleep.sleepUntil(CDeadlineSleep::Clock::now() + 5ms), CDeadlineSleep::sleepReached);
}

} // namespace
