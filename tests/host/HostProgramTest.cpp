#include "support/TestMedia.h"
#include "system/ChildProcess.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

#ifdef FLUMEN_HOST_BINARY

// flumen-host starts with nothing but --media, says what it serves, and
// stops with exit code 0 on SIGINT and on SIGTERM.
TEST(HostProgram, StartsAndStopsCleanlyOnSignals)
{
    std::string media = TestSupport::testMediaDir();
    if (TestSupport::testMediaFile("default.mp4").empty())
        GTEST_SKIP() << "test media missing";
    for (int signalNumber : {SIGINT, SIGTERM}) {
        TestSupport::CTempFolder config;
        Host::CChildProcess host;
        ASSERT_EQ(host.start({FLUMEN_HOST_BINARY, "--media", media, "--config", config.path()}), 0);
        ASSERT_TRUE(host.waitForOutput("running", 60000)) << host.output();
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
    // A media folder without default.mp4: a clear error, no hang.
    EXPECT_EQ(Host::runProgram({FLUMEN_HOST_BINARY, "--media", folder.path(), "--config", folder.file("c")}, output), 1);
    EXPECT_NE(output.find("default.mp4"), std::string::npos) << output;
}

#endif

} // namespace
