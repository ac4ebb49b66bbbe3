// The signalling server in this process: idle connections are closed by the
// idle time-out, and connections beyond the session cap are refused.
#include "Tessel/SockAddr.h"
#include "Tessel/SockStream.h"
#include "WebRtc/Server/Signalling/WebrtcSigSvr.h"
#include "support/ServedHost.h"
#include "support/WaitForZero.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

bool waitFor(const std::function<bool()>& done, int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(WebrtcSigSvr, IdleConnectionsAreClosedAndTheCapHolds)
{
    CWebrtcSigSvr& server = CWebrtcSigSvr::instance();
    Json::Value config(Json::objectValue);
    config["IdleTimeoutMs"] = 1500;
    config["MaxSessions"] = 1200;
    ASSERT_TRUE(server.setConfig(config));
    int port = TestSupport::freeTcpPort();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(server.startSvr(port));
    std::vector<std::unique_ptr<Tessel::CSockStream>> clients;
    for (int i = 0; i < 1000; ++i) {
        auto c = std::make_unique<Tessel::CSockStream>();
        ASSERT_EQ(c->ConnectEx(Tessel::CSockAddrStorage("127.0.0.1", static_cast<unsigned short>(port)), true, 2000), 0)
            << i;
        clients.push_back(std::move(c));
    }
    ASSERT_TRUE(waitFor([&] { return server.sessionCount() >= 1000; }, 10000)) << server.sessionCount();
    // Nobody sends anything: every one of them goes after the idle time.
    EXPECT_TRUE(waitFor([&] { return server.sessionCount() == 0; }, 15000)) << server.sessionCount();
    clients.clear();

    // A cap of two: the third connection is closed at once.
    config["MaxSessions"] = 2;
    config["IdleTimeoutMs"] = 30000;
    server.setConfig(config);
    for (int i = 0; i < 3; ++i) {
        auto c = std::make_unique<Tessel::CSockStream>();
        ASSERT_EQ(c->ConnectEx(Tessel::CSockAddrStorage("127.0.0.1", static_cast<unsigned short>(port)), true, 2000), 0);
        clients.push_back(std::move(c));
    }
    ASSERT_TRUE(waitFor([&] { return server.sessionCount() == 2; }, 5000));
    char byte;
    bool closed = waitFor([&] { return clients[2]->Recv(&byte, 1) < 0; }, 5000);
    EXPECT_TRUE(closed);
    server.stopSvr(true);
    EXPECT_TRUE(waitFor([&] { return server.sessionCount() == 0; }, 5000));
}

} // namespace
