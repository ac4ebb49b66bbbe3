// A callback that throws ends its own handler (one handle_close, no more
// callbacks) and never the reactor: other handlers are still served.
#include "TesselTestUtil.h"

#include "Tessel/PostTask.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace TesselTest;
using namespace Tessel;

namespace {

// A handler reading a loopback connection's served end; true once it has
// seen the client's bytes.
bool servesAnEcho()
{
    CSockAcceptor acceptor;
    CSockStream client, served;
    if (!openLoopbackPair(acceptor, client, served))
        return false;
    FuncHandler h;
    std::atomic<bool> seen{false};
    h.onInput = [&](int) {
        char buf[16];
        if (served.Recv(buf, sizeof buf) > 0)
            seen = true;
    };
    if (h.RegisterSock(&served, CNetHandler::MASK_READ, 0) != 0 || client.Send_n("x", 1, 1000000) != 1)
        return false;
    const bool ok = waitFor([&] { return seen.load(); }, 5000);
    h.RemoveSock(&served);
    h.closeAndWait();
    return ok;
}

TEST(ThrowingHandler, IsClosedOnceAndTheReactorServesOthers)
{
    // Each case makes one callback throw (set before anything can call it)
    // and then sets it off; the handler also has a socket, an idle time-out
    // and a timer that count every later call.
    struct Case {
        const char* name;
        std::function<void(FuncHandler&)> makeThrow;
        std::function<void(FuncHandler&, CSockStream& client)> fire;
    } cases[] = {
        {"input, std::exception",
         [](FuncHandler& h) { h.onInput = [](int) { throw std::runtime_error("Exceeded stackLimit"); }; },
         [](FuncHandler&, CSockStream& client) { client.Send_n("a", 1, 1000000); }},
        {"input, not a std::exception", [](FuncHandler& h) { h.onInput = [](int) { throw 7; }; },
         [](FuncHandler&, CSockStream& client) { client.Send_n("a", 1, 1000000); }},
        {"timer", [](FuncHandler& h) { h.onTimeout = [](long) { throw std::logic_error("timer"); }; },
         [](FuncHandler&, CSockStream&) {}},
        {"input timeout", [](FuncHandler& h) { h.onInputTimeout = [](int) { throw std::runtime_error("idle"); }; },
         [](FuncHandler&, CSockStream&) {}},
        {"message", [](FuncHandler& h) { h.onMessage = [](long, unsigned, long) { throw std::bad_alloc(); }; },
         [](FuncHandler& h, CSockStream&) { CNetHandler::NotifyFrom(0, h.GetID(), 1, 0); }},
        {"task", [](FuncHandler&) {},
         [](FuncHandler& h, CSockStream&) {
             PostTask(h.GetID(), [](CNetHandler*) { throw std::runtime_error("task"); });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSockAcceptor acceptor;
        CSockStream client, served;
        ASSERT_TRUE(openLoopbackPair(acceptor, client, served));
        FuncHandler h;
        std::atomic<int> calls{0};
        h.onInput = [&](int) {
            ++calls;
            char buf[16];
            served.Recv(buf, sizeof buf);
        };
        h.onTimeout = [&](long) { ++calls; };
        h.onInputTimeout = [&](int) { ++calls; };
        c.makeThrow(h);
        ASSERT_EQ(h.RegisterSock(&served, CNetHandler::MASK_READ, 50000), 0);
        ASSERT_GT(h.SetTimer(20000), 0);
        c.fire(h, client);
        ASSERT_TRUE(waitFor([&] { return h.closeCount.load() == 1; }, 5000));
        // Forgotten: its socket, timers and messages call it no more.
        const int before = calls.load();
        client.Send_n("b", 1, 1000000);
        EXPECT_LT(CNetHandler::NotifyFrom(0, h.GetID(), 2, 0), 0);
        EXPECT_LT(PostTask(h.GetID(), [](CNetHandler*) {}), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(calls.load(), before);
        EXPECT_EQ(h.closeCount.load(), 1);
        EXPECT_FALSE(h.overlapped.load());
        // Every reactor thread still serves: more handlers than threads.
        for (int i = 0; i < GetReactorThreadCount() + 1; ++i)
            EXPECT_TRUE(servesAnEcho()) << i;
    }
}

} // namespace
