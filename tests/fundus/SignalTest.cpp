#include "Fundus/Semaphore.h"
#include "Fundus/Signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using Fundus::TFunction2;
using Fundus::TSignal2;

struct CListener {
    std::atomic<int> calls{0};
    int lastA = 0;
    void onEvent(int a, int b) { ++calls; lastA = a + b; }
    void onOther(int, int) { ++calls; }
};

void freeProc(int, int) {}

using Proc = TFunction2<void, int, int>;

TEST(SignalTest, AttachCodes)
{
    TSignal2<int, int> signal(2);
    CListener a, b, c;
    CListener* nobody = nullptr;

    EXPECT_EQ(signal.attach(Proc()), -4);
    EXPECT_EQ(signal.attach(Proc(&CListener::onEvent, nobody)), -5);
    EXPECT_EQ(signal.attach(Proc(&CListener::onEvent, &a)), 1);
    EXPECT_EQ(signal.attach(Proc(&CListener::onEvent, &a)), -2);
    EXPECT_EQ(signal.attach(Proc(&CListener::onEvent, &b)), 2);
    EXPECT_EQ(signal.attach(Proc(&CListener::onEvent, &c)), -3);
    EXPECT_EQ(signal.stat(), 2);

    signal.emit(3, 4);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.lastA, 7);

    EXPECT_EQ(signal.detach(Proc(&CListener::onOther, &a)), -1);
    EXPECT_EQ(signal.detach(Proc(&CListener::onEvent, &a)), 1);
    EXPECT_EQ(signal.attach(Proc(&freeProc)), 2); // the freed slot is used again
    signal.fire(1, 1);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.calls, 2);
}

// Slots freed at the end and in the middle are found again in slot order,
// the capacity still counts, and a procedure attached during a call of the
// highest slot is called in the same emit.
struct CAttacher {
    TSignal2<int, int>* signal = nullptr;
    CListener* late = nullptr;
    void onEvent(int, int) { signal->attach(Proc(&CListener::onEvent, late)); }
};

TEST(SignalTest, SlotsAreReusedInOrderAfterDetaches)
{
    TSignal2<int, int> signal(3);
    CListener a, b, c, d;
    EXPECT_EQ(signal.detach(Proc(&CListener::onEvent, &a)), -1); // nothing attached
    EXPECT_EQ(signal.attach(Proc(&CListener::onEvent, &a)), 1);
    EXPECT_EQ(signal.attach(Proc(&CListener::onEvent, &b)), 2);
    EXPECT_EQ(signal.attach(Proc(&CListener::onEvent, &c)), 3);
    EXPECT_EQ(signal.detach(Proc(&CListener::onEvent, &c)), 2);
    EXPECT_EQ(signal.detach(Proc(&CListener::onEvent, &b)), 1);
    EXPECT_EQ(signal.detach(Proc(&CListener::onEvent, &c)), -1);
    EXPECT_EQ(signal.attach(Proc(&CListener::onEvent, &d)), 2);
    EXPECT_EQ(signal.attach(Proc(&CListener::onEvent, &b)), 3);
    EXPECT_EQ(signal.attach(Proc(&CListener::onEvent, &c)), -3);
    EXPECT_EQ(signal.attach(Proc(&CListener::onEvent, &d)), -2);
    EXPECT_EQ(signal.detach(Proc(&CListener::onEvent, &a)), 2);
    EXPECT_EQ(signal.detach(Proc(&CListener::onEvent, &d)), 1);
    EXPECT_EQ(signal.detach(Proc(&CListener::onEvent, &b)), 0);
    EXPECT_EQ(signal.detach(Proc(&CListener::onEvent, &b)), -1);

    CAttacher attacher{&signal, &c};
    ASSERT_EQ(signal.attach(Proc(&CListener::onEvent, &a)), 1);
    ASSERT_EQ(signal.attach(Proc(&CAttacher::onEvent, &attacher)), 2);
    signal.emit(1, 1);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(c.calls, 1); // slot 2, attached while slot 1 ran
    EXPECT_EQ(signal.stat(), 3);
}

// A procedure that detaches itself must not wait for its own call.
struct CSelfDetacher {
    TSignal2<int, int>* signal = nullptr;
    int result = 99;
    void onEvent(int, int) { result = signal->detach(Proc(&CSelfDetacher::onEvent, this), true); }
};

TEST(SignalTest, DetachFromInsideDoesNotWait)
{
    TSignal2<int, int> signal(4);
    CSelfDetacher self;
    self.signal = &signal;
    ASSERT_EQ(signal.attach(Proc(&CSelfDetacher::onEvent, &self)), 1);
    signal.emit(0, 0);
    EXPECT_EQ(self.result, 0);
    EXPECT_EQ(signal.stat(), 0);
}

// detach from another thread returns only after the running call ended.
struct CBlocking {
    Fundus::CSemaphore entered{0};
    Fundus::CSemaphore proceed{0};
    std::atomic<bool> finished{false};
    std::atomic<int> calls{0};
    void onEvent(int, int)
    {
        ++calls;
        entered.post();
        proceed.wait();
        finished = true;
    }
};

TEST(SignalTest, DetachWaitsForCallOnAnotherThread)
{
    TSignal2<int, int> signal(4);
    CBlocking blocking;
    Proc proc(&CBlocking::onEvent, &blocking);
    ASSERT_EQ(signal.attach(proc), 1);

    std::thread emitter([&] { signal.emit(1, 2); });
    ASSERT_TRUE(blocking.entered.wait(10000));

    std::atomic<bool> detached{false};
    std::thread detacher([&] {
        signal.detach(proc, true);
        detached = true;
    });
    // The detacher is held while the call runs; let the call go and check
    // that the detach returned only after it had finished.
    Fundus::CThread::sleep(30);
    EXPECT_FALSE(detached.load());
    blocking.proceed.post();
    detacher.join();
    EXPECT_TRUE(blocking.finished.load());
    emitter.join();

    signal.emit(1, 2);
    EXPECT_EQ(blocking.calls, 1);

    // Without waiting, detach returns at once.
    ASSERT_EQ(signal.attach(proc), 1);
    std::thread second([&] { signal.emit(1, 2); });
    ASSERT_TRUE(blocking.entered.wait(10000));
    EXPECT_EQ(signal.detach(proc, false), 0);
    blocking.proceed.post();
    second.join();
}

} // namespace
