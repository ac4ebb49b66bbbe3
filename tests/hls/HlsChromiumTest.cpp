// hls.js in headless Chromium plays flumen-host's live H.264 + AAC over
// HTTP and HTTPS with Digest login (whole and streamed segments, TS and fMP4): the player keeps time with the stream,
// raises no fatal error and never stalls once it has started.
#include "support/JsonLine.h"
#include "support/MissingPeer.h"
#include "support/ServedHost.h"
#include "system/ChildProcess.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

#ifdef FLUMEN_HOST_BINARY

using TestSupport::lastJsonLine;

// hls.js plays the live playlists of paths over HTTP and HTTPS for 15 s.
void expectHlsJsPlays(const std::string& serial, const std::string& path)
{
    const std::string browserDir = FLUMEN_BROWSER_DIR;
    const bool ready = Host::programAvailable("chromium") && Host::programAvailable("node") &&
                       std::ifstream(browserDir + "/node_modules/playwright-core/package.json").good() &&
                       std::ifstream(browserDir + "/node_modules/hls.js/package.json").good();
    if (!ready) FLUMEN_SKIP_OR_FAIL() << "chromium, node, playwright-core or hls.js (npm ci in tests/browser) missing";
    TestSupport::CServedHost host;
    std::string why;
    if (!host.startSingleClipCamera(FLUMEN_HOST_BINARY, serial, why)) FLUMEN_SKIP_OR_FAIL() << why;

    const int seconds = 15;
    const std::string plain = "http://127.0.0.1:" + std::to_string(host.hlsPort()) + path;
    const std::string tls = "https://127.0.0.1:" + std::to_string(host.hlsTlsPort()) + path;
    std::string output;
    const int rc = Host::runProgram({"node", browserDir + "/hls_live.js", "/usr/bin/chromium", host.tlsIdentityPath(),
                                     "admin", host.password(), std::to_string(seconds), plain, tls},
                                    output, 120000);
    ASSERT_EQ(rc, 0) << output;
    Json::Value result;
    ASSERT_TRUE(lastJsonLine(output, result)) << output;
    ASSERT_FALSE(result.isMember("failure")) << output;
    ASSERT_EQ(result["runs"].size(), 2u) << output;
    for (const Json::Value& run : result["runs"]) {
        SCOPED_TRACE(run["url"].asString());
        EXPECT_TRUE(run["started"].asBool()) << output;
        EXPECT_GE(run["advanced"].asDouble(), 10.0) << output;
        EXPECT_EQ(run["fatal"].size(), 0u) << output;
        EXPECT_EQ(run["stalls"].asInt(), 0) << output;
        EXPECT_EQ(run["mediaError"].asInt(), 0) << output;
        EXPECT_EQ(run["width"].asInt(), 640) << output;
        EXPECT_EQ(run["height"].asInt(), 360) << output;
    }
    EXPECT_TRUE(host.healthy(why)) << why;
    if (testing::Test::HasFailure()) {
        host.stop();
        ADD_FAILURE() << "flumen-host said:\n" << host.output();
    }
}

TEST(HlsChromium, HlsJsPlaysLiveStreamOverHttpAndHttps) { expectHlsJsPlays("HLSJS", "/live/ch1_0.m3u8"); }

TEST(HlsChromium, HlsJsPlaysFmp4LiveStream) { expectHlsJsPlays("HLSM4S", "/m4s/live/ch1_0.m3u8"); }

// Segments fetched while they are produced, in chunked replies.
TEST(HlsChromium, HlsJsPlaysStreamedTsAndFmp4)
{
    expectHlsJsPlays("HLSTRK", "/trunkedts/live/ch1_0.m3u8");
    if (testing::Test::HasFatalFailure() || testing::Test::IsSkipped()) return;
    expectHlsJsPlays("HLSTRKM4S", "/trunkedm4s/live/ch1_0.m3u8");
}

#endif

} // namespace
