// The shared RTSP multicast stream as clients see it: two ffmpeg clients ask
// the sample host for the same channel over udp_multicast and decode it from
// one sender; the channel goes when the last of them has left.

#include "support/MissingPeer.h"
#include "support/LoopbackMulticast.h"
#include "MulticastTestSupport.h"

#include "Tessel/SockAddr.h"
#include "support/Ffprobe.h"
#include "support/ServedHost.h"
#include "system/ChildProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <thread>

using namespace MulticastTest;

namespace {

#ifdef FLUMEN_HOST_BINARY

using TestSupport::freeTcpPort;

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Runs the host as a child process and judges the sharing by its log. The texts searched for at
// the end must match the host's log messages word for word, so rewording a message there breaks
// this test.
TEST(RtspMulticastServer, TwoClientsShareOneSender)
{
    REQUIRE_LOOPBACK_MULTICAST();
    if (!TestSupport::ffmpegAvailable()) FLUMEN_SKIP_OR_FAIL() << "ffmpeg missing";
    if (TestSupport::testMediaFile("h264_aac.mp4").empty()) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    TestSupport::CTempFolder config("rtsp-multicast");
    const std::string description = R"({"Name": "Test Camera", "SerialNumber": "T0002", "Channels": [
        {"Name": "Avc", "Streams": ["h264_aac.mp4"]}]})";
    ASSERT_TRUE(TestSupport::writeFile(config.file("device.json"), description));
    int port = freeTcpPort();
    ASSERT_GT(port, 0);
    Host::CChildProcess host;
    // Each listener gets a port that was free a moment before, so the host does not depend on its
    // default ports being unused.
    ASSERT_EQ(0, host.start({FLUMEN_HOST_BINARY, "--media", TestSupport::testMediaDir(), "--config", config.path(),
                             "--device", config.file("device.json"), "--rtsp-port", std::to_string(port),
                             "--rtsps-port", std::to_string(freeTcpPort()), "--log-level", "info", "--hls-port",
                             std::to_string(TestSupport::freeTcpPortPair()), "--hls-tls-port",
                             std::to_string(TestSupport::freeTcpPortPair()), "--flv-port",
                             std::to_string(freeTcpPort()), "--flvs-port", std::to_string(freeTcpPort()),
                             "--rtmp-port", std::to_string(freeTcpPort()), "--http-port", std::to_string(freeTcpPort()),
                             "--webrtc-port", std::to_string(freeTcpPort()), "--webrtcs-port",
                             std::to_string(freeTcpPort()), "--rtc-port", std::to_string(TestSupport::freeUdpPort())}));
    // The password file is read only after this, once the host reports that it is running.
    ASSERT_TRUE(host.waitForOutput("running", 60000)) << host.output();
    std::string password;
    ASSERT_TRUE(TestSupport::readFile(config.file("initial-admin-password"), password));
    // Cuts the line end off, which would otherwise land in the URL. Without a newline find() gives
    // npos and the whole text is kept.
    password = password.substr(0, password.find('\n'));

    // unicast=false is what asks for multicast; channel 1 with subtype 0 is the single stream of
    // the device description above.
    std::string url = "rtsp://admin:" + password + "@127.0.0.1:" + std::to_string(port) +
                      "/cam/realmonitor?channel=1&subtype=0&unicast=false";
    auto client = [&](const std::string& log) {
        // The URL stands in single quotes because the shell would take its & as the end of the
        // command. If ffmpeg hangs, timeout ends it after 60 seconds with a nonzero status, so the
        // client counts as failed.
        std::string cmd = "timeout 60 ffmpeg -hide_banner -nostdin -v error -rtsp_transport udp_multicast -i '" + url +
                          "' -t 4 -f null - 2>" + log;
        return std::system(cmd.c_str());
    };
    int rc1 = -1, rc2 = -1;
    // Atomic because the main thread polls it while the clients run. The plain rc1 and rc2 are
    // read only after the joins.
    std::atomic<int> done{0};
    std::thread first([&] {
        rc1 = client(config.file("first.log"));
        ++done;
    });
    std::thread second([&] {
        // The second joins while the first plays.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        rc2 = client(config.file("second.log"));
        ++done;
    });
    // The host's output is read all the time so that its log never fills the pipe.
    while (done < 2) host.waitForOutput("\x01 never printed", 100);
    first.join();
    second.join();
    std::string log1, log2;
    TestSupport::readFile(config.file("first.log"), log1);
    TestSupport::readFile(config.file("second.log"), log2);
    EXPECT_EQ(0, rc1) << log1;
    EXPECT_EQ(0, rc2) << log2;

    // One channel for both, gone once both have left.
    ASSERT_TRUE(host.waitForOutput("destroy CRtspMulticastChannel", 20000)) << host.output();
    const std::string& out = host.output();
    // Counted on the whole output, since waiting for the text shows only that it came at least
    // once.
    EXPECT_EQ(1u, count(out, "destroy CRtspMulticastChannel"));
    // The clip's video and audio make 2; a sender for each client would make 4.
    EXPECT_EQ(2u, count(out, "rtsp multicast bind success (start_port")) << "one socket per media, not per client";
    host.signal(SIGTERM);
    host.wait(60000);
}

#endif

} // namespace
