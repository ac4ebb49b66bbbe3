/*
 * Runs a CThread subclass from creation to destroyThread, and checks CSemaphore's counting and
 * timeout. The worker records what it sees of itself, posts started, then loops until looping()
 * turns false.
 */
#include "Fundus/Semaphore.h"
#include "Fundus/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <pthread.h>
#include <string>

namespace {

class CWorker : public Fundus::CThread {
public:
    CWorker() : CThread("FlumenRemoteDebug", 64, 0, 0) {}
    // Ends the thread while the members it uses still exist; the base destructor runs only after
    // they are gone.
    ~CWorker() override { destroyThread(); }

    Fundus::CSemaphore started{0};
    std::string seenName;
    uint32_t seenId = 0;
    std::atomic<int> loops{0};

protected:
    void threadProc() override
    {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        seenName = name;
        seenId = getCurrentThreadId();
        // Posted after seenName and seenId are written, so the test may read both once its wait
        // succeeds.
        started.post();
        while (looping()) {
            ++loops;
            sleep(1);
        }
    }
};

TEST(ThreadTest, NamedThreadRunsUntilDestroyed)
{
    CWorker worker;
    // The 17 characters given to the constructor lose their last two.
    EXPECT_EQ(worker.getThreadName(), "FlumenRemoteDeb"); // the 15-character limit
    ASSERT_TRUE(worker.createThread());
    EXPECT_FALSE(worker.createThread()); // already running
    ASSERT_TRUE(worker.started.wait(10000));
    EXPECT_EQ(worker.seenName, "FlumenRemoteDeb");
    EXPECT_NE(worker.seenId, 0u);
    EXPECT_NE(worker.seenId, Fundus::CThread::getCurrentThreadId());
    EXPECT_TRUE(worker.destroyThread());
    EXPECT_FALSE(worker.isRunning());
    EXPECT_FALSE(worker.looping());
}

TEST(ThreadTest, SemaphoreCountsAndTimesOut)
{
    Fundus::CSemaphore semaphore(2);
    EXPECT_TRUE(semaphore.wait(0));
    EXPECT_TRUE(semaphore.wait(0));
    // Both initial counts are used up, so this wait can only time out.
    EXPECT_FALSE(semaphore.wait(20));
    semaphore.post();
    semaphore.wait();
    EXPECT_EQ(semaphore.getCount(), 0);
}

} // namespace
