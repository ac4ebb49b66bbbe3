#include "Tool/MsgNotifier.h"

#include "NetTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

struct Collector {
    std::mutex mutex;
    std::vector<int> codes;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::string name;
    std::function<void(int)> hook;

    void onEvent(const void* record, int length, RelayUserInfo user)
    {
        if (inside.fetch_add(1) != 0) overlapped = true;
        int32_t code;
        std::memcpy(&code, record, sizeof code);
        EXPECT_EQ(length, 136);
        const auto* bytes = static_cast<const uint8_t*>(record);
        for (int i = 4; i < length; ++i) EXPECT_EQ(bytes[i], 0);
        {
            std::lock_guard<std::mutex> g(mutex);
            codes.push_back(code);
            name = user.name;
        }
        if (hook) hook(code);
        inside.fetch_sub(1);
    }
    size_t count()
    {
        std::lock_guard<std::mutex> g(mutex);
        return codes.size();
    }
};

CMsgNotifier* makeNotifier(Collector& c)
{
    auto* n = new CMsgNotifier();
    CMsgNotifier::Config cfg;
    cfg.user.name = "relay-test";
    cfg.user.value64 = 7;
    cfg.eventProc = RelayEventProc(&Collector::onEvent, &c);
    n->init(cfg);
    return n;
}

} // namespace

TEST(RelayNotifier, EventsFromTwoThreadsArriveOneAtATimeInOrder)
{
    Collector c;
    CMsgNotifier* n = makeNotifier(c);
    constexpr int perThread = 300;
    Tessel::CNetHandler::NotifyFrom(0, n->GetID(), CMsgNotifier::msgEvent + 1, 5); // not an event: ignored
    std::thread a([&] {
        for (int i = 0; i < perThread; ++i) n->notify(10000 + i);
    });
    std::thread b([&] {
        for (int i = 0; i < perThread; ++i) n->notify(20000 + i);
    });
    a.join();
    b.join();
    ASSERT_TRUE(NetTest::waitFor([&] { return c.count() == 2 * perThread; }));
    EXPECT_FALSE(c.overlapped.load());
    int lastA = -1, lastB = -1;
    for (int code : c.codes) {
        int& last = code < 20000 ? lastA : lastB;
        EXPECT_GT(code, last);
        last = code;
    }
    EXPECT_EQ(c.name, "relay-test");
    n->close();
}

TEST(RelayNotifier, AnEventPostedJustBeforeCloseIsDropped)
{
    Collector c;
    CMsgNotifier* n = makeNotifier(c);
    std::atomic<bool> inFirst{false}, secondPosted{false};
    // The first event holds the notifier's reactor turn while the second is
    // posted; it then closes the notifier, so the second finds no procedure.
    c.hook = [&](int code) {
        if (code != 1) return;
        inFirst = true;
        NetTest::waitFor([&] { return secondPosted.load(); });
        n->close();
    };
    n->notify(1);
    ASSERT_TRUE(NetTest::waitFor([&] { return inFirst.load(); }));
    n->notify(2);
    secondPosted = true;
    ASSERT_TRUE(NetTest::waitFor([&] { return c.inside.load() == 0 && c.count() == 1; }));
    // Nothing more arrives: give the reactor a round trip to prove it.
    Collector probe;
    CMsgNotifier* other = makeNotifier(probe);
    other->notify(3);
    ASSERT_TRUE(NetTest::waitFor([&] { return probe.count() == 1; }));
    other->close();
    EXPECT_EQ(c.codes, std::vector<int>{1});
}
