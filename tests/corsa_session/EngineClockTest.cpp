// The engine clock calls an object only when its last tick said it is due:
// an idle session is not ticked every period, a busy one is, and a poke
// brings an idle one's next tick forward.
#include "../../platform/corsa/src/session/EngineClock.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>
#include <chrono>
#include <thread>

using Corsa::Detail::CEngineClock;

namespace {

// Bounded wait on a condition the clock's thread makes true.
bool waitUntil(const std::function<bool()>& done)
{
    return TestSupport::waitUntil(done, std::chrono::seconds(20));
}

} // namespace

TEST(EngineClock, IdleHooksAreNotTickedUntilDue)
{
    std::atomic<int> busyTicks{0}, idleTicks{0};
    // Busy: every period. Idle: next due in an hour.
    auto busy = CEngineClock::attach([&](uint64_t) -> uint64_t {
        ++busyTicks;
        return 0;
    });
    std::vector<std::shared_ptr<CEngineClock::Hook>> idle;
    for (int i = 0; i < 100; ++i)
        idle.push_back(CEngineClock::attach([&](uint64_t now) -> uint64_t {
            ++idleTicks;
            return now + 3600 * 1000;
        }));
    // Ten periods of the busy hook: each idle hook had its first tick, no more.
    ASSERT_TRUE(waitUntil([&] { return busyTicks.load() >= 12; }));
    ASSERT_TRUE(waitUntil([&] { return idleTicks.load() >= 100; }));
    const int busyMark = busyTicks.load();
    ASSERT_TRUE(waitUntil([&] { return busyTicks.load() >= busyMark + 10; }));
    EXPECT_EQ(idleTicks.load(), 100);

    // A poke: that hook only, at the next period.
    CEngineClock::poke(idle.front());
    ASSERT_TRUE(waitUntil([&] { return idleTicks.load() >= 101; }));
    const int pokedMark = busyTicks.load();
    ASSERT_TRUE(waitUntil([&] { return busyTicks.load() >= pokedMark + 5; }));
    EXPECT_EQ(idleTicks.load(), 101);

    // Detached hooks are never called again, poked or not.
    for (auto& h : idle) {
        CEngineClock::detach(h);
        CEngineClock::poke(h);
    }
    const int detachedMark = busyTicks.load();
    ASSERT_TRUE(waitUntil([&] { return busyTicks.load() >= detachedMark + 5; }));
    EXPECT_EQ(idleTicks.load(), 101);
    CEngineClock::detach(busy);
}

TEST(EngineClock, ALoneHookIsTickedWhenDueAndAPokeWakesTheSleepingClock)
{
    using namespace std::chrono;
    // Nothing else is due: the clock sleeps from one of this hook's ticks
    // to the next, and must still wake in time for each.
    constexpr uint64_t spacingMs = 1000;
    std::mutex m;
    std::vector<uint64_t> ticks;
    auto spaced = CEngineClock::attach([&](uint64_t now) -> uint64_t {
        std::lock_guard g(m);
        ticks.push_back(now);
        return now + spacingMs;
    });
    auto count = [&] {
        std::lock_guard g(m);
        return ticks.size();
    };
    ASSERT_TRUE(waitUntil([&] { return count() >= 4; }));
    {
        std::lock_guard g(m);
        for (size_t i = 1; i < ticks.size(); ++i) {
            const uint64_t gap = ticks[i] - ticks[i - 1];
            EXPECT_GE(gap, spacingMs) << "tick " << i;
            // On the first period boundary after it was due (a loaded
            // machine may wake the thread a little late).
            EXPECT_LT(gap, spacingMs + CEngineClock::periodMs + 400) << "tick " << i;
        }
    }

    // An idle hook poked while the clock sleeps toward the spaced hook's
    // next tick is ticked at the next period, not then.
    std::atomic<int> idleTicks{0};
    std::atomic<uint64_t> idleAt{0};
    auto idle = CEngineClock::attach([&](uint64_t now) -> uint64_t {
        idleAt = now;
        ++idleTicks;
        return now + 3600 * 1000;
    });
    ASSERT_TRUE(waitUntil([&] { return idleTicks.load() >= 1; }));
    // Just after a spaced tick, so that the next one is far off.
    const size_t mark = count();
    ASSERT_TRUE(waitUntil([&] { return count() > mark; }));
    const uint64_t pokedAt = CEngineClock::nowMs();
    CEngineClock::poke(idle);
    ASSERT_TRUE(waitUntil([&] { return idleTicks.load() >= 2; }));
    EXPECT_GE(idleAt.load(), pokedAt + CEngineClock::periodMs);
    EXPECT_LT(idleAt.load(), pokedAt + 2 * CEngineClock::periodMs + 400);

    CEngineClock::detach(idle);
    CEngineClock::detach(spaced);
}
