// Headless Chromium receives flumen-host's live channel as HTTP-FLV (a
// cross-origin fetch body) and as WebSocket-FLV (binary frames): the FLV
// layout holds and the tags keep coming at the channel's rate; and a player
// (mpegts.js through MediaSource) plays both in a <video> element.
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

// A served flumen-host whose channel a tests/browser script plays, given
// its HTTP-FLV and WebSocket-FLV URLs: the script's last JSON line.
struct BrowserRun {
    TestSupport::CServedHost host;
    std::string output;
    Json::Value result;
    int rc = -1;
    // Empty when the script ran, else what is missing.
    std::string run(const std::string& script, const std::string& needsModule, const char* tag, int seconds)
    {
        const std::string browserDir = FLUMEN_BROWSER_DIR;
        if (!Host::programAvailable("chromium") || !Host::programAvailable("node") ||
            !std::ifstream(browserDir + "/node_modules/playwright-core/package.json").good() ||
            !std::ifstream(browserDir + "/node_modules/" + needsModule).good())
            return "chromium, node, playwright-core or " + needsModule + " (npm ci in tests/browser) missing";
        std::string why;
        if (!host.startSingleClipCamera(FLUMEN_HOST_BINARY, tag, why)) return why;
        const int port = host.flvPort();
        const std::string path = "127.0.0.1:" + std::to_string(port) + "/live/1.flv" +
                                 host.streamToken("http://127.0.0.1:" + std::to_string(port) + "/live/1.flv;");
        rc = Host::runProgram({"node", browserDir + "/" + script, "/usr/bin/chromium", std::to_string(seconds),
                               "http://" + path, "ws://" + path},
                              output, 120000);
        if (rc == 0) lastJsonLine(output, result);
        return {};
    }
    // The script played both URLs (a failure says why otherwise).
    bool ranBoth()
    {
        if (rc != 0 || result.isNull() || result.isMember("failure") || result["runs"].size() != 2u) {
            ADD_FAILURE() << "the browser script did not play both URLs (exit " << rc << "):\n" << output;
            return false;
        }
        return true;
    }
    void finish()
    {
        std::string why;
        EXPECT_TRUE(host.healthy(why)) << why;
        if (!::testing::Test::HasFailure()) return;
        host.stop();
        ADD_FAILURE() << "flumen-host said:\n" << host.output();
    }
};

TEST(HttpFlvChromium, ReceivesFlvTagsOverFetchAndWebSocket)
{
    BrowserRun b;
    const std::string missing = b.run("httpflv_count.js", "playwright-core/package.json", "FLVJS", 6);
    if (!missing.empty()) FLUMEN_SKIP_OR_FAIL() << missing;
    if (!b.ranBoth()) return;
    const std::string& output = b.output;
    const Json::Value& result = b.result;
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
    b.finish();
}

TEST(HttpFlvChromium, MpegtsJsPlaysOverHttpAndWebSocket)
{
    BrowserRun b;
    const std::string missing = b.run("httpflv_mpegts.js", "mpegts.js/dist/mpegts.js", "FLVMPEGTS", 10);
    if (!missing.empty()) FLUMEN_SKIP_OR_FAIL() << missing;
    if (!b.ranBoth()) return;
    const std::string& output = b.output;
    const Json::Value& result = b.result;
    for (const Json::Value& run : result["runs"]) {
        SCOPED_TRACE(run["url"].asString());
        ASSERT_TRUE(run["supported"].asBool()) << output;
        EXPECT_TRUE(run["started"].asBool()) << output;
        EXPECT_EQ(run["errors"].size(), 0u) << output;
        EXPECT_EQ(run["mediaError"].asInt(), 0) << output;
        // Decoded pictures, not only bytes: 25 frames a second for 10 s.
        EXPECT_GT(run["frames"].asInt(), 50) << output;
        EXPECT_GT(run["advanced"].asDouble(), 3.0) << output;
        EXPECT_GT(run["width"].asInt(), 0) << output;
    }
    b.finish();
}

#endif

} // namespace
