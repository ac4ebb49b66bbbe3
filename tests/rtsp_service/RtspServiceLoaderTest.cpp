/*
 * Exercises CRtspServiceLoader with real sockets: settings go in through setConfig, start and stop
 * calls act on a port, and the outcome is read back from the CRtspSvr that the service holds. The
 * address comes from the settings and the port from the start call, so the tests that need a
 * listener set the address first. A usable port is found by binding a throwaway listener, closing
 * it and handing the number to the service.
 */
#include "Rtsp/Server/RtspServiceLoader.h"
#include "Rtsp/Server/RtspSvr.h"
#include "Rtsp/Server/SessionManager.h"

#include "Tessel/SockAddr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include <unistd.h>

using namespace Ostrel::Flumen;

namespace {

// A loopback address of this process alone (all of 127/8 is loopback). The
// service is closed and reopened on one port; on 127.0.0.1 another test's
// connection or probe could take that port in the gap and fail the reopen.
std::string privateLoopback()
{
    // Both octets stay within 1 to 250, and a pair repeats only after 62500 pids. Pid 1234 gives
    // 127.235.5.1.
    const int pid = static_cast<int>(::getpid());
    return "127." + std::to_string(1 + pid % 250) + "." + std::to_string(1 + (pid / 250) % 250) + ".1";
}

// Returns 0 when no probe can be created or none of the 256 candidates binds, so callers check for
// a port above 0.
int freePort()
{
    CRtspSvr* probe = CRtspSvr::create();
    if (probe == nullptr) {
        return 0;
    }
    // Below the ephemeral range, where no listener another test binds to the
    // wildcard address with port 0 can take it while the service restarts.
    int port = 0;
    std::mt19937 random{std::random_device{}()};
    for (int attempt = 0; attempt < 256 && port == 0; ++attempt) {
        const int candidate = 10000 + static_cast<int>(random() % 10000);
        if (probe->start(Tessel::CSockAddrStorage(privateLoopback().c_str(), static_cast<unsigned short>(candidate))) ==
            0) {
            port = candidate;
        }
        // Runs after a successful bind too: the probe has to let go of the port before the service
        // can listen on it.
        probe->stop(true, false);
    }
    probe->Close();
    return port;
}

// Must return void because of ASSERT_EQ, which leaves only this helper on failure; the calling
// test carries on.
void setListenAddr(CRtspServiceLoader& service, const char* v4, const char* v6)
{
    ListenAddrConfig addr;
    std::strcpy(addr.addrv4, v4);
    std::strcpy(addr.addrv6, v6);
    ASSERT_EQ(service.setConfig(Corsa::RtspSvrConfigListenAddr, &addr), 0);
}

int listeningPort(CRtspServiceLoader& service)
{
    Tessel::CSockAddrStorage bound;
    return service.rtspSvr()->getLocalAddr(bound) == 0 ? bound.GetPort() : -1;
}

} // namespace

TEST(RtspServiceLoader, StartsStopsAndRestartsOnTheKeptPort)
{
    CRtspServiceLoader service;
    ASSERT_NE(service.rtspSvr(), nullptr);
    EXPECT_EQ(service.port(), 554);
    setListenAddr(service, privateLoopback().c_str(), "");
    const int port = freePort();
    ASSERT_GT(port, 0);

    ASSERT_EQ(service.startRtspSvr(port), 0);
    EXPECT_EQ(service.port(), port);
    EXPECT_EQ(listeningPort(service), port);
    EXPECT_TRUE(service.hasListener(IRtspService::listenerRtsp));

    // No port, or one out of range: the kept port again.
    for (int none : {0, 70000, -3}) {
        // The service is already listening here, so these starts must also succeed over a running
        // listener.
        EXPECT_EQ(service.start(none), 0) << none;
        EXPECT_EQ(listeningPort(service), port) << none;
    }
    EXPECT_EQ(service.restartRtspSvr(0), 0);
    EXPECT_EQ(listeningPort(service), port);

    service.stopRtspSvr(false, false);
    EXPECT_FALSE(service.rtspSvr()->isStarted());
    EXPECT_EQ(service.startRtspSvr(port), 0);
    EXPECT_TRUE(service.rtspSvr()->isStarted());
    service.stopRtspSvr(true, false);
}

TEST(RtspServiceLoader, TakenPortFailsAndLeavesTheListenerStopped)
{
    CRtspSvr* holder = CRtspSvr::create();
    // Port 0 lets the kernel choose, and the holder keeps listening, so the port is certainly
    // taken when the service tries it.
    ASSERT_EQ(holder->start(Tessel::CSockAddrStorage("127.0.0.1", 0)), 0);
    Tessel::CSockAddrStorage bound;
    ASSERT_EQ(holder->getLocalAddr(bound), 0);

    CRtspServiceLoader service;
    setListenAddr(service, "127.0.0.1", "");
    EXPECT_EQ(service.startRtspSvr(bound.GetPort()), -1);
    EXPECT_FALSE(service.rtspSvr()->isStarted());

    holder->stop(true, false);
    holder->Close();
}

TEST(RtspServiceLoader, NoListenAddressStartsWithoutListening)
{
    CRtspServiceLoader service;
    setListenAddr(service, "", "");
    EXPECT_EQ(service.startRtspSvr(0), 0);
    EXPECT_FALSE(service.rtspSvr()->isStarted());
}

TEST(RtspServiceLoader, PublishedSettingsReachTheSessionManager)
{
    CRtspServiceLoader service;
    int32_t maxConns = 7;
    ASSERT_EQ(service.setConfig(Corsa::RtspSvrConfigMaxConns, &maxConns), 0);
    EXPECT_EQ(service.rtspSvr()->sessionManager()->config().maxConns, 7);
    uint8_t needRtcp = 0;
    ASSERT_EQ(service.setConfig(Corsa::RtspSvrConfigNeedRtcp, &needRtcp), 0);
    // The write of 0 succeeded, yet the listener still holds 1: this id is stored without being
    // published, unlike the connection limit above.
    EXPECT_EQ(service.rtspSvr()->sessionManager()->config().needRtcp, 1);
}

TEST(RtspServiceLoader, UrlAliasChecksItsArguments)
{
    CRtspServiceLoader service;
    EXPECT_EQ(service.addUrlAlias(1, 0, "/front"), 0);
    EXPECT_EQ(service.addUrlAlias(-1, 0, "/front"), -1);
    EXPECT_EQ(service.addUrlAlias(1, -1, "/front"), -1);
    EXPECT_EQ(service.addUrlAlias(1, 0, nullptr), -1);
}
