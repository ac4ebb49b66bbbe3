// hls.js in headless Chromium, on a page served from another origin (its
// script's own listener on another port), plays flumen-host's four live HLS
// forms with decoded frames, logging in with Digest through the browser;
// and the same page logs in to the WebRTC signalling server with a Digest
// answer it computes from the challenge it reads. The host allows that one
// origin, so every reply the page reads must name it with credentials.
#include "support/JsonLine.h"
#include "support/MissingPeer.h"
#include "support/ServedHost.h"
#include "system/ChildProcess.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

#ifdef FLUMEN_HOST_BINARY

TEST(CorsChromium, PageOfAnotherOriginPlaysLiveHlsAndLogsInToSignalling)
{
    const std::string browserDir = FLUMEN_BROWSER_DIR;
    const bool ready = Host::programAvailable("chromium") && Host::programAvailable("node") &&
                       std::ifstream(browserDir + "/node_modules/playwright-core/package.json").good() &&
                       std::ifstream(browserDir + "/node_modules/hls.js/package.json").good();
    if (!ready) FLUMEN_SKIP_OR_FAIL() << "chromium, node, playwright-core or hls.js (npm ci in tests/browser) missing";
    const int pagePort = TestSupport::freeTcpPort();
    const int signalling = TestSupport::freeTcpPort();
    ASSERT_GT(pagePort, 0);
    ASSERT_GT(signalling, 0);
    const std::string pageOrigin = "http://127.0.0.1:" + std::to_string(pagePort);
    TestSupport::CServedHost host;
    host.setExtraArgs({"--webrtc-port", std::to_string(signalling), "--rtc-port",
                       std::to_string(TestSupport::freeUdpPort()), "--cors-origins", pageOrigin});
    std::string why;
    if (!host.startSingleClipCamera(FLUMEN_HOST_BINARY, "CORSJS", why)) FLUMEN_SKIP_OR_FAIL() << why;

    const std::string hls = "http://127.0.0.1:" + std::to_string(host.hlsPort());
    const int seconds = 6;
    std::string output;
    const int rc = Host::runProgram(
        {"node", browserDir + "/hls_cors.js", "/usr/bin/chromium", std::to_string(pagePort), "admin", host.password(),
         std::to_string(seconds), "http://127.0.0.1:" + std::to_string(signalling) + "/webrtc/play/",
         "webrtc://127.0.0.1/live/ch1_0", hls + "/live/ch1_0.m3u8", hls + "/m4s/live/ch1_0.m3u8",
         hls + "/trunkedts/live/ch1_0.m3u8", hls + "/trunkedm4s/live/ch1_0.m3u8"},
        output, 150000);
    ASSERT_EQ(rc, 0) << output;
    Json::Value result;
    ASSERT_TRUE(TestSupport::lastJsonLine(output, result)) << output;
    ASSERT_FALSE(result.isMember("failure")) << output;
    ASSERT_EQ(result["runs"].size(), 4u) << output;
    for (const Json::Value& run : result["runs"]) {
        SCOPED_TRACE(run["url"].asString());
        EXPECT_TRUE(run["started"].asBool()) << output;
        EXPECT_GE(run["advanced"].asDouble(), seconds - 2.0) << output;
        EXPECT_GT(run["decodedFrames"].asInt(), 25) << output;
        EXPECT_EQ(run["fatal"].size(), 0u) << output;
        EXPECT_EQ(run["width"].asInt(), 640) << output;
    }
    const Json::Value& login = result["login"];
    EXPECT_EQ(login["firstStatus"].asInt(), 401) << output;
    EXPECT_EQ(login["challenge"].asString().rfind("Digest ", 0), 0u) << "the challenge is readable: " << output;
    EXPECT_EQ(login["status"].asInt(), 200) << output;
    EXPECT_TRUE(login["answered"].asBool()) << output;
    EXPECT_TRUE(host.healthy(why)) << why;
    if (testing::Test::HasFailure()) {
        host.stop();
        ADD_FAILURE() << "flumen-host said:\n" << host.output();
    }
}

#endif

} // namespace
