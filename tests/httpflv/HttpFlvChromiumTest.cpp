// Headless Chromium receives flumen-host's live channel as HTTP-FLV (a
// cross-origin fetch body) and as WebSocket-FLV (binary frames): the FLV
// layout holds and the tags keep coming at the channel's rate.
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

TEST(HttpFlvChromium, ReceivesFlvTagsOverFetchAndWebSocket)
{
    const std::string browserDir = FLUMEN_BROWSER_DIR;
    const bool ready = Host::programAvailable("chromium") && Host::programAvailable("node") &&
                       std::ifstream(browserDir + "/node_modules/playwright-core/package.json").good();
    if (!ready)
        FLUMEN_SKIP_OR_FAIL() << "chromium, node or playwright-core (npm ci in tests/browser) missing";
    TestSupport::CServedHost host;
    std::string why;
    if (!host.startSingleClipCamera(FLUMEN_HOST_BINARY, "FLVJS", why))
        FLUMEN_SKIP_OR_FAIL() << why;
    const int port = host.flvPort();
    const int seconds = 6;
    const std::string path = "127.0.0.1:" + std::to_string(port) + "/live/1.flv" +
                             host.streamToken("http://127.0.0.1:" + std::to_string(port) + "/live/1.flv;");
    std::string output;
    const int rc = Host::runProgram({"node", browserDir + "/httpflv_count.js", "/usr/bin/chromium",
                                     std::to_string(seconds), "http://" + path, "ws://" + path},
                                    output, 90000);
    ASSERT_EQ(rc, 0) << output;
    Json::Value result;
    ASSERT_TRUE(lastJsonLine(output, result)) << output;
    ASSERT_FALSE(result.isMember("failure")) << output;
    ASSERT_EQ(result["runs"].size(), 2u) << output;
    for (const Json::Value& run : result["runs"]) {
        SCOPED_TRACE(run["url"].asString());
        EXPECT_FALSE(run.isMember("failure")) << output;
        EXPECT_TRUE(run["header"].asBool()) << output;
        EXPECT_EQ(run["errors"].asInt(), 0) << output;
        EXPECT_EQ(run["script"].asInt(), 1) << output;
        // 25 frames a second: at least 50 within the run, from a key frame on.
        EXPECT_GE(run["video"].asInt(), 50) << output;
        EXPECT_GE(run["keys"].asInt(), 1) << output;
        EXPECT_GE(run["audio"].asInt(), 50) << output;
    }
    EXPECT_EQ(result["runs"][0]["status"].asInt(), 200) << output;
    EXPECT_EQ(result["runs"][0]["contentType"].asString(), "video/x-flv") << output;
    EXPECT_GE(result["runs"][1]["binaryFrames"].asInt(), 50) << output;
    EXPECT_TRUE(host.healthy(why)) << why;
    if (HasFailure()) {
        host.stop();
        ADD_FAILURE() << "flumen-host said:\n" << host.output();
    }
}

#endif

} // namespace
