#include "support/MissingPeer.h"
#include "support/ServedHost.h"
#include "support/TestMedia.h"
#include "system/ChildProcess.h"

#include <Tessel/SockAddr.h>
#include <Tessel/SockStream.h>

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace {

#ifdef FLUMEN_HOST_BINARY

using TestSupport::freeTcpPort;

bool acceptsConnections(int port)
{
    Tessel::CSockStream peer;
    return peer.ConnectEx(Tessel::CSockAddrStorage("127.0.0.1", static_cast<unsigned short>(port)), true, 10000) == 0;
}

// flumen-host starts with nothing but --media (and a port), says what it
// serves, listens for RTSP, and stops with exit code 0 on SIGINT and SIGTERM.
TEST(HostProgram, StartsAndStopsCleanlyOnSignals)
{
    std::string media = TestSupport::testMediaDir();
    if (TestSupport::testMediaFile("default.mp4").empty())
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    for (int signalNumber : {SIGINT, SIGTERM}) {
        TestSupport::CTempFolder config;
        const int port = freeTcpPort();
        ASSERT_GT(port, 0);
        Host::CChildProcess host;
        ASSERT_EQ(host.start({FLUMEN_HOST_BINARY, "--media", media, "--config", config.path(), "--rtsp-port",
                              std::to_string(port), "--rtsps-port", std::to_string(freeTcpPort())}),
                  0);
        ASSERT_TRUE(host.waitForOutput("running", 60000)) << host.output();
        const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/cam/realmonitor?channel=1&subtype=0";
        EXPECT_NE(host.output().find(url), std::string::npos) << host.output();
        EXPECT_TRUE(acceptsConnections(port)) << host.output();
        EXPECT_NE(host.output().find("channel 1"), std::string::npos) << host.output();
        EXPECT_NE(host.output().find("default.mp4"), std::string::npos) << host.output();
        // The first start names the file with the administrator password,
        // never the password; the log lists what was registered, accounts
        // included.
        EXPECT_NE(host.output().find("initial-admin-password"), std::string::npos) << host.output();
        std::string password;
        ASSERT_TRUE(TestSupport::readFile(config.file("initial-admin-password"), password));
        password = password.substr(0, password.find('\n'));
        ASSERT_FALSE(password.empty());
        EXPECT_EQ(host.output().find(password), std::string::npos) << host.output();
        for (const char* name : {"ConfigManager", "Vantor", "WebApp", "UserManager2", "SecurityUnit::TokenCenter"})
            EXPECT_NE(host.output().find(name), std::string::npos) << name << "\n" << host.output();
        ASSERT_EQ(host.signal(signalNumber), 0);
        ASSERT_TRUE(host.wait(60000)) << host.output();
        EXPECT_EQ(host.exitCode(), 0) << host.output();
        EXPECT_NE(host.output().find("stopped"), std::string::npos) << host.output();
    }
}

TEST(HostProgram, RefusesBadArguments)
{
    TestSupport::CTempFolder folder;
    std::string output;
    EXPECT_EQ(Host::runProgram({FLUMEN_HOST_BINARY}, output), 2);
    EXPECT_NE(output.find("usage"), std::string::npos) << output;
    for (const char* port : {"0", "65536", "85x", ""}) {
        EXPECT_EQ(Host::runProgram({FLUMEN_HOST_BINARY, "--media", folder.path(), "--rtsp-port", port}, output), 2)
            << port;
        EXPECT_NE(output.find("--rtsp-port"), std::string::npos) << output;
    }
    // A media folder without default.mp4: a clear error, no hang.
    EXPECT_EQ(Host::runProgram({FLUMEN_HOST_BINARY, "--media", folder.path(), "--config", folder.file("c")}, output), 1);
    EXPECT_NE(output.find("default.mp4"), std::string::npos) << output;
}

#endif

} // namespace
