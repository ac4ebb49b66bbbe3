// The C host program (capi_pull.c) pulling through the function interface
// from real servers: gst-rtsp-server (Debian's python3) and flumen-host.
#include "support/MissingPeer.h"
#include "GstRtspServer.h"

#include "support/ServedHost.h"
#include "support/TestMedia.h"
#include "system/ChildProcess.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ApiTest::CGstRtspServer;
using ApiTest::gstServerAvailable;

// Runs the C program; its exit code, with its output in `output`.
int runPull(const std::vector<std::string>& args, std::string& output)
{
    std::vector<std::string> argv = {CAPI_PULL_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return Host::runProgram(argv, output, 120000);
}

class ApiPullGst : public testing::TestWithParam<int> {};

// Interleaved TCP (0) and UDP (1): statuses 2 4 6 4 in that order, frames
// while playing and after resuming, nothing after stream_close.
TEST_P(ApiPullGst, PlaysPausesAndClosesInOrder)
{
    if (!gstServerAvailable())
        FLUMEN_SKIP_OR_FAIL() << "gst-rtsp-server for python3 missing";
    std::string clip = TestSupport::testMediaFile("h264_aac.mp4");
    if (clip.empty())
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    CGstRtspServer server;
    std::string why;
    ASSERT_TRUE(server.start(clip, why)) << why;
    std::string output;
    int rc = runPull({server.url(), std::to_string(GetParam())}, output);
    EXPECT_EQ(rc, 0) << output;
    EXPECT_NE(output.find("statuses: 2 4 6 4\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("runtime error:"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Transports, ApiPullGst, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? std::string("InterleavedTcp") : std::string("Udp");
                         });

// An SRTP stream (gst-rtsp-server, each stream keyed apart) over UDP: a C
// host that registered the key exchanges through their C entry point plays
// it like any other; one that did not is refused at DESCRIBE.
TEST(ApiPullGstSrtp, KeyExchangesRegisteredFromC)
{
    if (!gstServerAvailable())
        FLUMEN_SKIP_OR_FAIL() << "gst-rtsp-server for python3 missing";
    std::string clip = TestSupport::testMediaFile("h264_aac.mp4");
    if (clip.empty())
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    CGstRtspServer server;
    std::string why;
    ASSERT_TRUE(server.start(clip, why, {"--srtp", "--udp-only"})) << why;
    std::string output;
    int rc = runPull({"--srtp", server.url(), "1"}, output);
    EXPECT_EQ(rc, 0) << output;
    EXPECT_NE(output.find("statuses: 2 4 6 4\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("runtime error:"), std::string::npos) << output;

    rc = runPull({server.url(), "1"}, output);
    EXPECT_NE(rc, 0) << output;
    EXPECT_NE(output.find("FAILED: no ready status"), std::string::npos) << output;
    EXPECT_NE(output.find("statuses: 1\n"), std::string::npos) << output;
}

#ifdef FLUMEN_HOST_BINARY

// Our own server, with the Digest login the sample host demands given
// through set_authorization.
TEST(ApiPullServedHost, PlaysPausesAndClosesWithLogin)
{
    TestSupport::CServedHost host;
    std::string why;
    if (!host.startSingleClipCamera(FLUMEN_HOST_BINARY, "T0004", why))
        FLUMEN_SKIP_OR_FAIL() << why;
    std::string output;
    int rc = runPull({host.url(1, 0, false), "0", "admin", host.password()}, output);
    EXPECT_EQ(rc, 0) << output;
    EXPECT_NE(output.find("statuses: 2 4 6 4\n"), std::string::npos) << output;
    EXPECT_TRUE(host.healthy(why)) << why;
}

// A wrong password ends with the authorisation status, not with frames.
TEST(ApiPullServedHost, WrongPasswordReportsAuthorisation)
{
    TestSupport::CServedHost host;
    std::string why;
    if (!host.startSingleClipCamera(FLUMEN_HOST_BINARY, "T0005", why))
        FLUMEN_SKIP_OR_FAIL() << why;
    std::string output;
    int rc = runPull({host.url(1, 0, false), "0", "admin", "not-the-password"}, output);
    EXPECT_NE(rc, 0) << output;
    EXPECT_NE(output.find("FAILED: no ready status"), std::string::npos) << output;
    // 401 after the credentials: authorisation refused (3) or a failure (1).
    bool refused = output.find("statuses: 3") != std::string::npos || output.find("statuses: 1") != std::string::npos;
    EXPECT_TRUE(refused) << output;
}

#endif

} // namespace
