// The whole path: the sample host's RTSP port takes a WebSocket upgrade and
// serves a live channel to a WebSocket client in both '$' forms.
#include "support/MissingPeer.h"
#include "support/ServedHost.h"
#include "system/ChildProcess.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

namespace {

#if defined(FLUMEN_HOST_BINARY) && defined(FLUMEN_WS_CLIENT_SCRIPT)

// Runs a real host process and a Python WebSocket client against each other. The host is started
// once with this device description and shared by the suite; each test runs the client in one mode
// and turns its "name: value" output into a map to check. s_why is the shared switch: once it
// holds a reason, the following tests are skipped or failed in SetUp. The test that stops the host
// sets it, so tests that need the host have to run earlier.
const char* const servedDevice =
    R"({"Name": "Test Camera", "SerialNumber": "T0002", "Channels": [{"Name": "Avc", "Streams": ["h264_aac.mp4"]}]})";

// The split is at the first ": ", so "upgrade: HTTP/1.1 101 Switching Protocols" keeps its whole
// value. Lines without that mark are ignored, and a repeated name keeps its last value.
std::map<std::string, std::string> facts(const std::string& output)
{
    std::map<std::string, std::string> out;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(": ");
        if (colon != std::string::npos) {
            out[line.substr(0, colon)] = line.substr(colon + 2);
        }
    }
    return out;
}

class RtspWebSocketEndToEnd : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Leaves s_host null; the reason alone keeps the tests from using it.
        if (!Host::programAvailable("python3")) {
            s_why = "python3 missing";
            return;
        }
        s_host = new TestSupport::CServedHost();
        // The reason for a failed start goes straight into s_why. The host object stays until
        // TearDownTestSuite deletes it.
        if (!s_host->start(FLUMEN_HOST_BINARY, servedDevice, {"h264_aac.mp4"}, s_why)) {
            s_host->stop();
        }
    }
    static void TearDownTestSuite()
    {
        delete s_host;
        s_host = nullptr;
    }
    void SetUp() override
    {
        if (!s_why.empty()) {
            FLUMEN_SKIP_OR_FAIL() << s_why;
        }
    }
    void TearDown() override
    {
        std::string why;
        // Each test also checks that it left the host running well. The test that stops the host
        // has set s_why by now, so a stopped host is not asked again.
        if (s_why.empty() && s_host != nullptr && !IsSkipped()) {
            EXPECT_TRUE(s_host->healthy(why)) << why;
        }
    }

    static std::map<std::string, std::string> runClient(const std::string& mode, std::string& output)
    {
        // The program's result is not looked at. A client that fails shows up through missing or
        // wrong facts, which is why the checks print the full output.
        Host::runProgram({"python3", FLUMEN_WS_CLIENT_SCRIPT, std::to_string(s_host->port()),
                          s_host->password(), mode},
                         output, 60000);
        return facts(output);
    }

    static TestSupport::CServedHost* s_host;
    static std::string s_why;
};

TestSupport::CServedHost* RtspWebSocketEndToEnd::s_host = nullptr;
std::string RtspWebSocketEndToEnd::s_why;

TEST_F(RtspWebSocketEndToEnd, InterleavedRtpArrivesOnePacketPerFrame)
{
    std::string output;
    // Not const, because looking up a missing name with [] inserts an empty string. A comparison
    // with the expected text then fails instead of throwing.
    auto seen = runClient("rtp", output);
    EXPECT_EQ(seen["upgrade"], "HTTP/1.1 101 Switching Protocols") << output;
    EXPECT_EQ(seen["accept-ok"], "1") << output;
    EXPECT_EQ(seen["describe"], "RTSP/1.0 200 OK") << output;
    // Rules out zero pings, for which the equality on the next line would hold without proving
    // anything.
    EXPECT_NE(seen["pings"], "0") << output;
    EXPECT_EQ(seen["pongs"], seen["pings"]) << output;
    EXPECT_EQ(seen["setup"], "RTSP/1.0 200 OK") << output;
    EXPECT_EQ(seen["play"], "RTSP/1.0 200 OK") << output;
    // std::stoi throws on an empty string, so a missing count has to end the test here.
    ASSERT_FALSE(seen["media-frames"].empty()) << output;
    EXPECT_GE(std::stoi(seen["media-frames"]), 60) << output;
    // Comparing with the total, not with a fixed number, means that every media frame must have
    // passed the client's check.
    EXPECT_EQ(seen["one-packet-per-frame"], seen["media-frames"]) << output;
    EXPECT_EQ(seen["rtp-version-2"], seen["media-frames"]) << output;
    EXPECT_EQ(seen["close-echoed"], "1") << output;
}

TEST_F(RtspWebSocketEndToEnd, PrivatePackingArrivesWithFourByteLengths)
{
    std::string output;
    auto seen = runClient("private", output);
    EXPECT_EQ(seen["upgrade"], "HTTP/1.1 101 Switching Protocols") << output;
    EXPECT_EQ(seen["setup"], "RTSP/1.0 200 OK") << output;
    EXPECT_EQ(seen["play"], "RTSP/1.0 200 OK") << output;
    ASSERT_FALSE(seen["media-frames"].empty()) << output;
    EXPECT_GE(std::stoi(seen["media-frames"]), 60) << output;
    EXPECT_EQ(seen["one-packet-per-frame"], seen["media-frames"]) << output;
    EXPECT_EQ(seen["close-echoed"], "1") << output;
}

TEST_F(RtspWebSocketEndToEnd, HostEndsCleanlyAndNeverLogsThePassword)
{
    std::string output;
    // A session has to take place first, or the log would have nothing about one.
    runClient("rtp", output);
    // Stopped before the output is read, so that lines written during the shutdown are searched as
    // well.
    s_host->stop();
    std::string why;
    EXPECT_TRUE(s_host->healthy(why)) << why;
    const std::string log = s_host->output();
    // Shows that the log was really captured; an empty one would pass the password search below.
    EXPECT_NE(log.find("create CRtspWebsocketSession"), std::string::npos);
    EXPECT_EQ(log.find(s_host->password()), std::string::npos);
    s_why = "the host has stopped";
}

#endif

} // namespace
