/*
 * Checks that Fundus::CMutex excludes other threads, through Fundus::CGuard, bare try_lock and
 * unlock, and the standard lock wrappers. The tests use plain variables as evidence: a lost update
 * or an early entry shows up in a count. The last test hands the mutex to
 * std::condition_variable_any, which releases and retakes it through its own lock and unlock.
 */
#include "Fundus/Mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>
#include <vector>

namespace {

// Held by a connection's objects by the thousand: it must stay one word.
static_assert(sizeof(Fundus::CMutex) == 4);

TEST(MutexTest, ManyThreadsHammeringOneLockLoseNoUpdate)
{
    Fundus::CMutex m;
    long counter = 0; // plain: only the lock keeps the threads apart
    constexpr int threads = 8, rounds = 40000;
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&, i] {
            for (int k = 0; k < rounds; ++k) {
                // Adding i shifts the phase between threads, so different ways of locking meet on
                // the same word: at k = 0, thread 0 takes the guard while thread 1 spins on
                // try_lock.
                if ((k + i) % 3 == 0) {
                    Fundus::CGuard g(m);
                    ++counter;
                } else if ((k + i) % 3 == 1) {
                    while (!m.try_lock()) std::this_thread::yield();
                    ++counter;
                    m.unlock();
                } else {
                    std::lock_guard<Fundus::CMutex> g(m);
                    ++counter;
                }
            }
        });
    for (auto& t : pool) t.join();
    EXPECT_EQ(counter, long{threads} * rounds);
}

TEST(MutexTest, TryLockFailsWhileHeldAndSleepersAreWokenByUnlock)
{
    Fundus::CMutex m;
    m.lock();
    EXPECT_FALSE(m.try_lock());
    std::atomic<int> inside{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            m.lock(); // sleeps: the word is held
            inside.fetch_add(1);
            m.unlock();
        });
    // Gives the waiters time to reach lock(). A slow start cannot fail the check, since a thread
    // not yet there has not counted either.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(inside.load(), 0);
    m.unlock();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(inside.load(), 3);
    EXPECT_TRUE(m.try_lock());
    m.unlock();
}

TEST(MutexTest, ConditionVariableAnyWaitsOnIt)
{
    Fundus::CMutex m;
    std::condition_variable_any cv;
    bool ready = false;
    std::thread t([&] {
        std::lock_guard<Fundus::CMutex> g(m);
        ready = true;
        cv.notify_one();
    });
    {
        std::unique_lock<Fundus::CMutex> g(m);
        // If the other thread was first, ready is already true and this returns without sleeping,
        // so an early notify does no harm.
        cv.wait(g, [&] { return ready; });
        EXPECT_TRUE(ready);
    }
    t.join();
}

} // namespace
