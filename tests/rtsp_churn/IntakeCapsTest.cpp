// The intake table on its own: deadlines counted from accept, the
// per-address cap, and slow connections making room for new ones.
#include "Rtsp/Server/RtspServiceLoader.h"
#include "Rtsp/Server/RtspSvr.h"
#include "Rtsp/Server/SessionManager.h"
#include "Rtsp/Server/SvrSessionBase.h"
#include "support/WaitForZero.h"
#include "support/WaitUntil.h"

#include "Corsa/RtspServiceTypes.h"
#include "Tessel/SockAcceptor.h"
#include "Tessel/SockStream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

// Accepted server sides of loop-back connections whose clients we drive.
struct Pairs {
    Pairs() { listener.Open(Tessel::CSockAddrStorage("127.0.0.1", 0)); }
    Memory::TSharedPtr<Tessel::CSockStream> connect(Memory::TSharedPtr<Tessel::CSockStream>& client)
    {
        Tessel::CSockAddrStorage address;
        listener.GetLocalAddr(address);
        client = std::make_shared<Tessel::CSockStream>();
        client->ConnectEx(address, true, 5000);
        auto server = std::make_shared<Tessel::CSockStream>();
        listener.Accept(*server);
        return server;
    }
    Tessel::CSockAcceptor listener;
};

using TestSupport::waitUntil;

class IntakeCaps : public testing::Test {
protected:
    void set(Corsa::rtsp_svr_config_t id, int32_t value) { ASSERT_EQ(service.setConfig(id, &value), 0) << id; }
    void TearDown() override
    {
        manager()->stop(true, false);
        set(Corsa::RtspSvrConfigMaxPendingConns, 256);
        set(Corsa::RtspSvrConfigMaxPendingPerAddress, 32);
        set(Corsa::RtspSvrConfigFirstRequestSeconds, 5);
    }
    CSessionManager* manager() { return service.rtspSvr()->sessionManager(); }

    CRtspServiceLoader service;
    Pairs pairs;
};

TEST_F(IntakeCaps, SettingsHaveTheirDefaultsAndRanges)
{
    struct Case {
        Corsa::rtsp_svr_config_t id;
        int32_t value;
    };
    const Case defaults[] = {{Corsa::RtspSvrConfigFirstRequestSeconds, 5},
                             {Corsa::RtspSvrConfigMaxPendingPerAddress, 32},
                             {Corsa::RtspSvrConfigMaxSessionsPerAddress, 256},
                             {Corsa::RtspSvrConfigIdleRequestSeconds, 10}};
    for (const Case& c : defaults) {
        int32_t value = -7;
        ASSERT_EQ(service.getConfig(c.id, &value), 0) << c.id;
        EXPECT_EQ(value, c.value) << c.id;
    }
    EXPECT_EQ(Corsa::RtspSvrConfigFirstRequestSeconds, 105);
    EXPECT_EQ(Corsa::RtspSvrConfigMaxPendingPerAddress, 106);
    EXPECT_EQ(Corsa::RtspSvrConfigMaxSessionsPerAddress, 107);
    EXPECT_EQ(Corsa::RtspSvrConfigIdleRequestSeconds, 108);
    for (int32_t bad : {0, -1, 3601}) {
        EXPECT_EQ(service.setConfig(Corsa::RtspSvrConfigFirstRequestSeconds, &bad), -1) << bad;
        EXPECT_EQ(service.setConfig(Corsa::RtspSvrConfigIdleRequestSeconds, &bad), -1) << bad;
    }
    EXPECT_EQ(effectiveMaxSessions(RtspSvrSessionConfig()), defaultMaxSessions);
}

// A byte every 200 ms would keep an idle timer from ever firing.
TEST_F(IntakeCaps, TheFirstRequestDeadlineCountsFromAcceptWhateverTrickles)
{
    set(Corsa::RtspSvrConfigFirstRequestSeconds, 1);
    Memory::TSharedPtr<Tessel::CSockStream> client;
    ASSERT_EQ(manager()->addNewConnect(pairs.connect(client)), 0);
    const auto start = std::chrono::steady_clock::now();
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() - start < std::chrono::seconds(6)) {
        if (client->Send("O", 1) < 0) {
            closed = true;
        }
        closed = closed || manager()->pendingCount() == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(closed);
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::milliseconds(3500)) << "a one-second deadline, checked every second";
}

TEST_F(IntakeCaps, ANewConnectionDisplacesTheOldestSlowOneOfItsAddress)
{
    set(Corsa::RtspSvrConfigMaxPendingPerAddress, 2);
    Memory::TSharedPtr<Tessel::CSockStream> clients[3];
    // The manager holds the only reference to each server side.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(manager()->addNewConnect(pairs.connect(clients[i])), 0);
    }
    // The first one shows it is slow: part of a request, no end.
    ASSERT_EQ(clients[0]->Send("OPT", 3), 3);
    ASSERT_TRUE(waitUntil([&] { return manager()->pendingCount() == 2; }, 2000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // let the reactor read the part
    ASSERT_EQ(manager()->addNewConnect(pairs.connect(clients[2])), 0);
    EXPECT_EQ(manager()->pendingCount(), 2u);
    EXPECT_EQ(manager()->waitingCount(), 0u) << "the slow one made room";
    // The displaced one is closed: its client reads the end.
    char byte = 0;
    EXPECT_TRUE(waitUntil([&] { return clients[0]->Recv(&byte, 1) < 0; }, 5000));
}

TEST_F(IntakeCaps, AFullTableHoldsNewConnectionsBackInsteadOfRefusingThem)
{
    set(Corsa::RtspSvrConfigMaxPendingConns, 1);
    Memory::TSharedPtr<Tessel::CSockStream> first;
    Memory::TSharedPtr<Tessel::CSockStream> second;
    ASSERT_EQ(manager()->addNewConnect(pairs.connect(first)), 0);
    ASSERT_EQ(manager()->addNewConnect(pairs.connect(second)), 0);
    EXPECT_EQ(manager()->pendingCount(), 1u);
    EXPECT_EQ(manager()->waitingCount(), 1u) << "young and silent: neither may be dropped yet";
    // Once the first has been silent a while, the one held back takes its place.
    EXPECT_TRUE(waitUntil([&] { return manager()->waitingCount() == 0; }, 4000));
    EXPECT_EQ(manager()->pendingCount(), 1u);
}

// Sends one request and reads until the reply head is complete or the
// server closes; what arrived.
std::string requestReply(Tessel::CSockStream& client, const std::string& request)
{
    client.Send(request.data(), request.size());
    std::string reply;
    waitUntil(
        [&] {
            char buffer[1024];
            const int got = client.Recv(buffer, sizeof(buffer));
            if (got > 0) {
                reply.append(buffer, static_cast<size_t>(got));
            }
            return got < 0 || reply.find("\r\n\r\n") != std::string::npos;
        },
        5000);
    return reply;
}

// A session over a cap is told so (503, its CSeq echoed) instead of a bare
// close; the total cap answers so however far the count is over it.
TEST_F(IntakeCaps, SessionsOverACapAreAnswered503)
{
    struct Case {
        const char* name;
        int32_t perAddress;
        int32_t totalRoom; // sessions the total cap leaves room for
        int firstRefused;  // index of the first connection over the cap
        int connections;
    };
    const Case cases[] = {
        {"per address", 1, 1000, 1, 3},
        {"in total, also far beyond it", 256, 0, 0, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned before = CSvrSessionBase::sessionCount();
        set(Corsa::RtspSvrConfigMaxSessionsPerAddress, c.perAddress);
        set(Corsa::RtspSvrConfigMaxConns, static_cast<int32_t>(before) + c.totalRoom);
        std::vector<Memory::TSharedPtr<Tessel::CSockStream>> clients(static_cast<size_t>(c.connections));
        for (int i = 0; i < c.connections; ++i) {
            ASSERT_EQ(manager()->addNewConnect(pairs.connect(clients[static_cast<size_t>(i)])), 0) << i;
            const std::string cseq = std::to_string(10 + i);
            const std::string reply =
                requestReply(*clients[static_cast<size_t>(i)], "OPTIONS * RTSP/1.0\r\nCSeq: " + cseq + "\r\n\r\n");
            const bool refused = i >= c.firstRefused;
            EXPECT_EQ(reply.rfind(refused ? "RTSP/1.0 503 Service Unavailable\r\n" : "RTSP/1.0 200 OK\r\n", 0), 0u)
                << i << ": " << reply;
            EXPECT_NE(reply.find("CSeq: " + cseq + "\r\n"), std::string::npos) << i << ": " << reply;
        }
        clients.clear();
        manager()->stop(true, true);
        set(Corsa::RtspSvrConfigMaxSessionsPerAddress, 256);
        set(Corsa::RtspSvrConfigMaxConns, -1);
    }
}

// Held back up to its limit, the listener stops accepting: the next
// connection waits in the kernel's backlog (no descriptor taken, no
// refusal) and is accepted once a place is free.
TEST_F(IntakeCaps, AFullHeldBackQueuePausesAcceptingUntilThereIsRoom)
{
    set(Corsa::RtspSvrConfigMaxPendingConns, 1);
    CSessionManager::Timing timing;
    timing.waitingLimit = 2;
    CRtspSvr* svr = CRtspSvr::create(timing);
    ASSERT_NE(svr, nullptr);
    ASSERT_EQ(svr->start(Tessel::CSockAddrStorage("127.0.0.1", 0)), 0);
    Tessel::CSockAddrStorage address;
    ASSERT_EQ(svr->getLocalAddr(address), 0);
    CSessionManager* table = svr->sessionManager();
    Memory::TSharedPtr<Tessel::CSockStream> clients[4];
    for (auto& client : clients) {
        client = std::make_shared<Tessel::CSockStream>();
        ASSERT_EQ(client->ConnectEx(address, true, 5000), 0);
    }
    EXPECT_TRUE(waitUntil([&] { return svr->acceptPaused() && table->waitingCount() == 2; }, 5000));
    EXPECT_EQ(table->pendingCount(), 1u);
    EXPECT_EQ(table->pendingCount() + table->waitingCount(), 3u) << "the fourth is not taken while paused";
    // The pending one becomes a session: a held-back one takes its place,
    // and the listener takes the fourth from the backlog.
    const std::string reply = requestReply(*clients[0], "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    EXPECT_EQ(reply.rfind("RTSP/1.0 200 OK\r\n", 0), 0u) << reply;
    EXPECT_TRUE(waitUntil(
        [&] { return table->sessionCount() == 1 && table->pendingCount() == 1 && table->waitingCount() == 2; }, 5000))
        << table->sessionCount() << " " << table->pendingCount() << " " << table->waitingCount();
    EXPECT_TRUE(svr->acceptPaused()) << "full again with the fourth";
    svr->stop(true, false);
    svr->Close();
}

} // namespace
