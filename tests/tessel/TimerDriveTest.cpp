#include "TesselTestUtil.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

using namespace TesselTest;
using namespace Tessel;

namespace {

class CountingEvent : public CNTimerEvent {
public:
    ~CountingEvent() override
    {
        if (!closed.load()) {
            Close();
            waitFor([&] { return closed.load(); });
        }
    }
    std::atomic<int> ticks{0};
    std::atomic<bool> closed{false};
    std::atomic<bool> inside{false}, overlapped{false};
    int handle_timer_event() override
    {
        if (inside.exchange(true))
            overlapped = true;
        ++ticks;
        inside = false;
        return 0;
    }
    int handle_close(CNTimerEvent*) override
    {
        closed = true;
        return 0;
    }
};

class Pump : public CMediaStreamReceiver {
public:
    ~Pump() override
    {
        Close();
        waitFor([&] { return closed.load(); });
    }
    int handle_close(CNetHandler*) override
    {
        closed = true;
        return 0;
    }
    std::atomic<bool> closed{false};
    std::atomic<int> calls{0};
    int stopAfter = 0;
    int handle_stream_input() override
    {
        if (++calls == stopAfter)
            StopReceive(); // stopping from inside the drive
        return 0;
    }
};

} // namespace

TEST(NetTimer, SharedTimerTicksStartedEventsOnly)
{
    CNTimer* timer = CNTimer::Create(20000);
    ASSERT_TRUE(timer);
    EXPECT_EQ(CNTimer::Create(0), nullptr);
    CountingEvent a, b;
    ASSERT_EQ(timer->PushTimerEvent(&a), 0);
    ASSERT_EQ(timer->PushTimerEvent(&b), 0);
    EXPECT_LT(timer->PushTimerEvent(nullptr), 0);
    a.Start();
    ASSERT_TRUE(waitFor([&] { return a.ticks.load() >= 3; }));
    EXPECT_EQ(b.ticks.load(), 0); // never started
    a.Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    int stopped = a.ticks.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_EQ(a.ticks.load(), stopped);
    b.Start();
    ASSERT_TRUE(waitFor([&] { return b.ticks.load() >= 2; }));
    b.Close();
    ASSERT_TRUE(waitFor([&] { return b.closed.load(); }));
    int atClose = b.ticks.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_EQ(b.ticks.load(), atClose);
    EXPECT_FALSE(a.overlapped.load());
    timer->Close(); // ends and deletes the timer on its thread
}

namespace {

// An event that ends itself from its own tick, or lets a test end it while
// a tick is running, and records what its close saw.
class ClosingEvent : public CNTimerEvent {
public:
    std::atomic<int> ticks{0};
    std::atomic<bool> closed{false}, tickRunning{false}, closedDuringTick{false};
    std::atomic<std::thread::id> tickThread{};
    int closeAtTick = 0;
    int holdTickMs = 0;
    int handle_timer_event() override
    {
        tickRunning = true;
        tickThread = std::this_thread::get_id();
        int n = ++ticks;
        if (holdTickMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(holdTickMs));
        if (n == closeAtTick)
            Close();
        tickRunning = false;
        return 0;
    }
    int handle_close(CNTimerEvent*) override
    {
        closedDuringTick = tickRunning.load();
        closed = true;
        return 0;
    }
};

class ThrowingEvent : public CountingEvent {
public:
    int handle_timer_event() override
    {
        CountingEvent::handle_timer_event();
        throw std::runtime_error("tick");
    }
};

class IdHandler : public CNetHandler {
public:
    ~IdHandler() override
    {
        Close();
        waitFor([&] { return closed.load(); });
    }
    int handle_message(long from, unsigned int msg, long) override
    {
        fromId = from;
        lastMessage = msg;
        return 0;
    }
    int handle_close(CNetHandler*) override
    {
        closed = true;
        return 0;
    }
    std::atomic<long> fromId{0};
    std::atomic<unsigned> lastMessage{0};
    std::atomic<bool> closed{false};
};

} // namespace

// Events ride on the timer's own thread: a Close from inside the event's
// tick, or from another thread while the tick runs, ends the event only
// after that tick, and no tick follows.
TEST(NetTimer, CloseDuringATickEndsTheEventAfterIt)
{
    CNTimer* timer = CNTimer::Create(10000);
    ASSERT_TRUE(timer);
    ClosingEvent self, other, bystander;
    self.closeAtTick = 3;
    other.holdTickMs = 30;
    for (ClosingEvent* ev : {&self, &other, &bystander}) {
        ASSERT_EQ(timer->PushTimerEvent(ev), 0);
        ev->Start();
    }
    ASSERT_TRUE(waitFor([&] { return self.closed.load(); }));
    EXPECT_FALSE(self.closedDuringTick.load());
    ASSERT_TRUE(waitFor([&] { return other.tickRunning.load(); }));
    other.Close();
    ASSERT_TRUE(waitFor([&] { return other.closed.load(); }));
    EXPECT_FALSE(other.closedDuringTick.load());
    int selfTicks = self.ticks.load(), otherTicks = other.ticks.load();
    int bystanderTicks = bystander.ticks.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_EQ(self.ticks.load(), 3);
    EXPECT_EQ(self.ticks.load(), selfTicks);
    EXPECT_EQ(other.ticks.load(), otherTicks);
    EXPECT_GT(bystander.ticks.load(), bystanderTicks); // the others go on
    EXPECT_EQ(self.tickThread.load(), bystander.tickThread.load());
    EXPECT_EQ(timer->PushTimerEvent(&self), -1); // a closed event comes back to no timer
    bystander.Close();
    ASSERT_TRUE(waitFor([&] { return bystander.closed.load(); }));
    timer->Close();
}

// An event whose tick throws is closed after that tick; the shared timer and
// the other events on it go on.
TEST(NetTimer, ThrowingEventIsClosedAndTheOthersTickOn)
{
    CNTimer* timer = CNTimer::Create(10000);
    ASSERT_TRUE(timer);
    ThrowingEvent thrower;
    CountingEvent bystander;
    for (CountingEvent* ev : {static_cast<CountingEvent*>(&thrower), &bystander}) {
        ASSERT_EQ(timer->PushTimerEvent(ev), 0);
        ev->Start();
    }
    ASSERT_TRUE(waitFor([&] { return thrower.closed.load(); }));
    const int bystanderTicks = bystander.ticks.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_EQ(thrower.ticks.load(), 1);
    EXPECT_GT(bystander.ticks.load(), bystanderTicks);
    bystander.Close();
    ASSERT_TRUE(waitFor([&] { return bystander.closed.load(); }));
    timer->Close();
}

// A timer that ends takes the events it still holds with it: one whose
// Close was on its way still ends, one still open ends at once when closed.
TEST(NetTimer, EndingTimerLeavesItsEventsClosable)
{
    for (int round = 0; round < 20; ++round) {
        CNTimer* timer = CNTimer::Create(1000);
        ASSERT_TRUE(timer);
        ClosingEvent closing, open;
        ASSERT_EQ(timer->PushTimerEvent(&closing), 0);
        ASSERT_EQ(timer->PushTimerEvent(&open), 0);
        closing.Start();
        open.Start();
        closing.Close();
        timer->Close();
        ASSERT_TRUE(waitFor([&] { return closing.closed.load(); }));
        EXPECT_FALSE(open.closed.load());
        open.Close();
        ASSERT_TRUE(waitFor([&] { return open.closed.load(); }));
    }
}

// An event's id is its own among handlers' ids, and its notices carry it.
TEST(NetTimer, EventIdsAreHandlerIdsOfTheirOwn)
{
    IdHandler owner;
    std::vector<std::unique_ptr<ClosingEvent>> events;
    std::vector<std::unique_ptr<IdHandler>> handlers;
    std::set<long> ids{owner.GetID()};
    for (int i = 0; i < 50; ++i) {
        events.push_back(std::make_unique<ClosingEvent>());
        handlers.push_back(std::make_unique<IdHandler>());
        for (long id : {events.back()->GetID(), handlers.back()->GetID()}) {
            EXPECT_GT(id, 0);
            EXPECT_LT(id, 1L << 31);
            EXPECT_TRUE(ids.insert(id).second) << id;
        }
    }
    ClosingEvent& ev = *events.front();
    ASSERT_EQ(ev.Notify(owner.GetID(), 7, 0), 0);
    ASSERT_TRUE(waitFor([&] { return owner.lastMessage.load() == 7; }));
    EXPECT_EQ(owner.fromId.load(), ev.GetID());
    EXPECT_LT(ev.Notify(ev.GetID(), 7, 0), 0); // no queue behind an event's id
    for (auto& e : events) {
        e->Close(); // on no timer: ended at once
        EXPECT_TRUE(e->closed.load());
    }
}

TEST(MediaStreamReceiver, DriveRunsUntilStoppedAndRestarts)
{
    Pump p;
    p.stopAfter = 5;
    ASSERT_EQ(p.StartReceive(0, 1.0), 0);
    ASSERT_TRUE(waitFor([&] { return p.calls.load() >= 5 && !p.IsReceiving(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(p.calls.load(), 5);
    p.stopAfter = 8;
    p.StartReceive(0, 1.0);
    p.StartReceive(0, 1.0); // a second start adds no second drive
    ASSERT_TRUE(waitFor([&] { return p.calls.load() >= 8 && !p.IsReceiving(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(p.calls.load(), 8);
}

TEST(MediaStreamSender, SendsTextOnAttachedStream)
{
    CSockAcceptor acceptor;
    ASSERT_EQ(acceptor.Open(CSockAddrStorage("127.0.0.1", 0), false), 0);
    auto client = std::make_shared<CSockStream>();
    ASSERT_EQ(client->ConnectEx(CSockAddrStorage("127.0.0.1", localPort(acceptor)), true, 2000), 0);
    CSockStream served;
    ASSERT_TRUE(waitFor([&] { return acceptor.Accept(served, nullptr) == 0; }));
    auto* sender = new CMediaStreamSender();
    EXPECT_LT(sender->SendOtherData("x", 1), 0); // nothing attached
    ASSERT_EQ(sender->Attach(client), 0);
    ASSERT_EQ(sender->SendOtherData("RTSP/1.0 200 OK\r\n\r\n", 19), 0);
    std::string got;
    ASSERT_TRUE(waitFor([&] {
        char b[64];
        int n = served.Recv(b, sizeof(b));
        if (n > 0)
            got.append(b, static_cast<size_t>(n));
        return got.size() >= 19;
    }));
    EXPECT_EQ(got, "RTSP/1.0 200 OK\r\n\r\n");
    sender->Close(); // released: deleted on its reactor thread
}
