// Headless Chromium receives flumen-host's live channel as HTTP-FLV (a
// cross-origin fetch body) and as WebSocket-FLV (binary frames): the FLV
// layout holds and the tags keep coming at the channel's rate; and a player
// (mpegts.js through MediaSource) plays both in a <video> element.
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

bool lastJsonLine(const std::string& output, Json::Value& result)
{
    std::istringstream lines(output);
    std::string line, last;
    while (std::getline(lines, line))
        if (!line.empty() && line[0] == '{')
            last = line;
    Json::CharReaderBuilder reader;
    std::string errors;
    std::istringstream json(last);
    return Json::parseFromStream(reader, json, &result, &errors);
}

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

TEST(HttpFlvChromium, MpegtsJsPlaysOverHttpAndWebSocket)
{
    const std::string browserDir = FLUMEN_BROWSER_DIR;
    const bool ready = Host::programAvailable("chromium") && Host::programAvailable("node") &&
                       std::ifstream(browserDir + "/node_modules/playwright-core/package.json").good() &&
                       std::ifstream(browserDir + "/node_modules/mpegts.js/dist/mpegts.js").good();
    if (!ready)
        FLUMEN_SKIP_OR_FAIL() << "chromium, node, playwright-core or mpegts.js (npm ci in tests/browser) missing";
    TestSupport::CServedHost host;
    std::string why;
    if (!host.startSingleClipCamera(FLUMEN_HOST_BINARY, "FLVMPEGTS", why))
        FLUMEN_SKIP_OR_FAIL() << why;
    const int port = host.flvPort();
    const int seconds = 10;
    const std::string path = "127.0.0.1:" + std::to_string(port) + "/live/1.flv" +
                             host.streamToken("http://127.0.0.1:" + std::to_string(port) + "/live/1.flv;");
    std::string output;
    const int rc = Host::runProgram({"node", browserDir + "/httpflv_mpegts.js", "/usr/bin/chromium",
                                     std::to_string(seconds), "http://" + path, "ws://" + path},
                                    output, 120000);
    ASSERT_EQ(rc, 0) << output;
    Json::Value result;
    ASSERT_TRUE(lastJsonLine(output, result)) << output;
    ASSERT_FALSE(result.isMember("failure")) << output;
    ASSERT_EQ(result["runs"].size(), 2u) << output;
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
    EXPECT_TRUE(host.healthy(why)) << why;
    if (HasFailure()) {
        host.stop();
        ADD_FAILURE() << "flumen-host said:\n" << host.output();
    }
}

#endif

} // namespace
