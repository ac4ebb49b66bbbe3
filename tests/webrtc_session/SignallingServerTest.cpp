// The signalling server in this process: idle connections are closed by the
// idle time-out, and a connection beyond the session cap makes the oldest
// silent one give way.
#include "Tessel/SockAcceptor.h"
#include "Tessel/SockAddr.h"
#include "Tessel/SockStream.h"
#include "WebRtc/Server/Signalling/WebrtcSigSvr.h"
#include "support/ServedHost.h"
#include "support/WaitForZero.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

using TestSupport::waitUntil;

TEST(WebrtcSigSvr, IdleConnectionsAreClosedAndTheCapHolds)
{
    CWebrtcSigSvr& server = CWebrtcSigSvr::instance();
    Json::Value config(Json::objectValue);
    config["IdleTimeoutMs"] = 1500;
    config["MaxSessions"] = 1200;
    config["MaxPendingPerAddress"] = 2000; // all from one address here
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
    ASSERT_TRUE(waitUntil([&] { return server.sessionCount() >= 1000; }, 10000)) << server.sessionCount();
    // Nobody sends anything: every one of them goes after the idle time.
    EXPECT_TRUE(waitUntil([&] { return server.sessionCount() == 0; }, 15000)) << server.sessionCount();
    clients.clear();

    // A cap of two: the third connection is taken and the oldest one still
    // without a request is closed for it, rather than the newcomer refused.
    config["MaxSessions"] = 2;
    config["IdleTimeoutMs"] = 30000;
    server.setConfig(config);
    for (int i = 0; i < 3; ++i) {
        auto c = std::make_unique<Tessel::CSockStream>();
        ASSERT_EQ(c->ConnectEx(Tessel::CSockAddrStorage("127.0.0.1", static_cast<unsigned short>(port)), true, 2000), 0);
        clients.push_back(std::move(c));
    }
    ASSERT_TRUE(waitUntil([&] { return server.sessionCount() == 2; }, 5000));
    char byte;
    bool closed = waitUntil([&] { return clients[0]->Recv(&byte, 1) < 0; }, 5000);
    EXPECT_TRUE(closed);
    EXPECT_EQ(clients[2]->Recv(&byte, 1), 0) << "the newest stays open";
    server.stopSvr(true);
    EXPECT_TRUE(waitUntil([&] { return server.sessionCount() == 0; }, 5000));
}

// A request dribbled a byte at a time is closed by the deadline counted
// from accept (the idle time-out alone would never fire).
TEST(WebrtcSigSvr, AFirstRequestIsDueByItsDeadlineWhateverTrickles)
{
    CWebrtcSigSvr& server = CWebrtcSigSvr::instance();
    Json::Value config(Json::objectValue);
    config["IdleTimeoutMs"] = 30000;
    config["MaxSessions"] = 16;
    config["FirstRequestSeconds"] = 1;
    ASSERT_TRUE(server.setConfig(config));
    int port = TestSupport::freeTcpPort();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(server.startSvr(port));
    Tessel::CSockStream client;
    ASSERT_EQ(client.ConnectEx(Tessel::CSockAddrStorage("127.0.0.1", static_cast<unsigned short>(port)), true, 2000), 0);
    const std::string text = "POST /webrtc/play HTTP/1.1\r\nX-Slow: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    bool closed = false;
    for (size_t i = 0; i < text.size() && !closed; ++i) {
        char byte = 0;
        closed = client.Send(&text[i], 1) < 0 || client.Recv(&byte, 1) < 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(closed) << "still open after " << text.size() << " bytes at 10 a second";
    config["FirstRequestSeconds"] = 5;
    server.setConfig(config);
    server.stopSvr(true);
    EXPECT_TRUE(waitUntil([&] { return server.sessionCount() == 0; }, 5000));
}

} // namespace

namespace {

TEST(WebrtcSigSvr, ProbeClaimsSignallingRequestsByTheirRequestLine)
{
    struct Case {
        std::string bytes;
        int answer;
    } cases[] = {
        {"POST /webrtc/play/ HTTP/1.1\r\nHost: x\r\n\r\n", 0},
        {"POST /webrtc/play/ HTTP/1.1\r\nHost: x\r\n", -2},
        {"POST /web", -2},
        {"P", -2},
        {"GET /webrtc/play/ HTTP/1.1\r\n\r\n", -1},
        {"OPTIONS /webrtc/play/ HTTP/1.1\r\n\r\n", -1},
        {"POST /other HTTP/1.1\r\nReferer: http://h/webrtc/play/\r\n\r\n", -1},
        {"", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CWebrtcSigSvr::probe(c.bytes.data(), static_cast<int>(c.bytes.size())), c.answer) << c.bytes;
}

// A connection the web server hands over with the first part of a request:
// the session frames the rest from its own reads and answers.
TEST(WebrtcSigSvr, HandedOverConnectionFinishesItsRequest)
{
    Tessel::CSockAcceptor acceptor;
    int port = TestSupport::freeTcpPort();
    ASSERT_EQ(0, acceptor.Open(Tessel::CSockAddrStorage("127.0.0.1", static_cast<unsigned short>(port))));
    Tessel::CSockStream client;
    ASSERT_EQ(0, client.ConnectEx(Tessel::CSockAddrStorage("127.0.0.1", static_cast<unsigned short>(port)), true, 2000));
    auto stream = std::make_shared<Tessel::CSockStream>();
    ASSERT_TRUE(waitUntil([&] { return acceptor.Accept(*stream) == 0; }, 3000));
    Memory::TSharedPtr<Tessel::CSock> accepted = stream;
    const std::string first = "OPTIONS /webrtc/play/ HTTP/1.1\r\nHost: x\r\n";
    ASSERT_EQ(0, CWebrtcSigSvr::instance().AddNewWebConnect(accepted, first.data(), static_cast<int>(first.size())));
    client.Send_n("\r\n", 2, 1000000);
    std::string reply;
    char buf[1024];
    ASSERT_TRUE(waitUntil([&] {
        int n = client.Recv(buf, sizeof buf);
        if (n > 0) reply.append(buf, static_cast<size_t>(n));
        return reply.find("\r\n\r\n") != std::string::npos;
    }, 5000)) << reply;
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
    CWebrtcSigSvr::instance().stopSvr(true);
}

} // namespace
