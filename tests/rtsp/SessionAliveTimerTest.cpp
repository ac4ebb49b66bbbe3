#include "Rtsp/SessionAliveTimer.h"
#include "support/EndingOwner.h"

#include "Fundus/Semaphore.h"
#include "Fundus/Thread.h"
#include "Fundus/Time.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace Ostrel::Flumen;

namespace {

// A timer that is not on the shared clock: the test gives the ticks.
class CManualAliveTimer : public CSessionAliveTimer {
public:
    CManualAliveTimer() : CSessionAliveTimer(0) {}
    void ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            handle_timer_event();
    }
};

struct CallCounter {
    std::atomic<int> calls{0};
    Fundus::CSemaphore called;
    void onAlive()
    {
        ++calls;
        called.post();
    }
    CSessionAliveTimer::Callback callback() { return {&CallCounter::onAlive, this}; }
};

// Counts callbacks against the tick number given by the test.
struct TickRecorder {
    std::vector<int> ticks;
    int now = 0;
    void onAlive() { ticks.push_back(now); }
    CSessionAliveTimer::Callback callback() { return {&TickRecorder::onAlive, this}; }
    void run(CManualAliveTimer* timer, int n, int restartEvery = 0)
    {
        for (int i = 0; i < n; ++i) {
            ++now;
            timer->ticks(1);
            if (restartEvery && now % restartEvery == 0)
                timer->restart();
        }
    }
};

} // namespace

TEST(SessionAliveTimer, CallsBackEveryPeriod)
{
    TickRecorder recorder;
    auto* timer = new CManualAliveTimer();
    ASSERT_EQ(timer->Start(40, recorder.callback()), 0);
    EXPECT_EQ(timer->getStatus(), CSessionAliveTimer::statusStarted);
    recorder.run(timer, 120);
    EXPECT_EQ(recorder.ticks, (std::vector<int>{40, 80, 120}));
    timer->release();

    TickRecorder everyTick;
    auto* fast = new CManualAliveTimer();
    fast->Start(0, everyTick.callback());
    EXPECT_EQ(fast->getPeriod(), 1u);
    everyTick.run(fast, 3);
    EXPECT_EQ(everyTick.ticks, (std::vector<int>{1, 2, 3}));
    fast->release();
}

TEST(SessionAliveTimer, RestartHoldsTheCallbackOff)
{
    TickRecorder recorder;
    auto* timer = new CManualAliveTimer();
    timer->Start(40, recorder.callback());
    recorder.run(timer, 300, 30); // life on the connection every 30 ticks
    EXPECT_TRUE(recorder.ticks.empty());
    // The last restart came at tick 300: the callback follows 41 ticks later.
    recorder.run(timer, 41);
    EXPECT_EQ(recorder.ticks, (std::vector<int>{341}));
    timer->release();
}

TEST(SessionAliveTimer, StopAndEmptyCallback)
{
    auto* timer = new CManualAliveTimer();
    timer->Start(2, CSessionAliveTimer::Callback());
    timer->ticks(2); // an empty callback only resets the count
    EXPECT_EQ(timer->getTicks(), 0);
    EXPECT_EQ(timer->Stop(), 0);
    EXPECT_EQ(timer->Stop(), 0);
    EXPECT_EQ(timer->getStatus(), CSessionAliveTimer::statusStopped);
    timer->ticks(1); // a late tick is logged and counted
    EXPECT_EQ(timer->getTicks(), 1);
    timer->release();
}

TEST(SessionAliveTimer, FiresOnTheSharedClockAndStops)
{
    CallCounter counter;
    CSessionAliveTimer* timer = CSessionAliveTimer::create(0);
    ASSERT_NE(timer, nullptr);
    timer->Start(1, counter.callback());
    ASSERT_TRUE(counter.called.wait(5000));
    timer->Stop();
    int calls = counter.calls.load();
    // The clock ticks once a second; a stopped timer gets no more ticks.
    Fundus::CThread::sleep(1500);
    EXPECT_EQ(counter.calls.load(), calls);
    timer->release();
}

namespace {

class COwnerHandler : public TestSupport::CEndingOwner {
public:
    ~COwnerHandler() override { endAndWait(); }
    int handle_message(long fromId, unsigned int msg, long param) override
    {
        message = static_cast<int>(msg);
        parameter = param;
        received.post();
        return 0;
    }
    std::atomic<int> message{-1};
    std::atomic<long> parameter{-1};
    Fundus::CSemaphore received;
};

struct SlowOwner {
    Fundus::CSemaphore entered;
    std::atomic<bool> finished{false};
    std::atomic<int> calls{0};
    void onAlive()
    {
        if (calls++ > 0)
            return;
        entered.post();
        Fundus::CThread::sleep(300);
        finished = true;
    }
    CSessionAliveTimer::Callback callback() { return {&SlowOwner::onAlive, this}; }
};

} // namespace

TEST(SessionAliveTimer, ReleaseTellsTheOwner)
{
    COwnerHandler owner;
    CSessionAliveTimer* timer = CSessionAliveTimer::create(owner.GetID());
    ASSERT_NE(timer, nullptr);
    timer->Start(30, CSessionAliveTimer::Callback());
    timer->release();
    ASSERT_TRUE(owner.received.wait(5000));
    EXPECT_EQ(owner.message.load(), 1);
    EXPECT_EQ(owner.parameter.load(), 0);
}

// An owner releases its timer while the timer is calling it: the release
// returns only after that call, so the owner can go right after it.
TEST(SessionAliveTimer, ReleaseWaitsForARunningCallback)
{
    auto owner = std::make_unique<SlowOwner>();
    CSessionAliveTimer* timer = CSessionAliveTimer::create(0);
    ASSERT_NE(timer, nullptr);
    timer->Start(1, owner->callback());
    ASSERT_TRUE(owner->entered.wait(5000));
    timer->release();
    EXPECT_TRUE(owner->finished.load());
    owner.reset();
}
