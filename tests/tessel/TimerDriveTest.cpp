#include "TesselTestUtil.h"

#include <gtest/gtest.h>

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
    int handle_close(CNetHandler*) override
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
