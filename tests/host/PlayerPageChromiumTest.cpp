// The sample host's player page (host/web/player.html) at the address its
// start block prints, opened as a file:// URL in headless Chromium, so that
// every request it makes is cross-origin, plays channel 1 by each protocol
// it offers with the login or the token that the host hands out: decoded
// pictures keep coming for 6 s.
#include "support/JsonLine.h"
#include "support/MissingPeer.h"
#include "support/ServedHost.h"
#include "system/ChildProcess.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

#if defined(FLUMEN_HOST_BINARY) && defined(FLUMEN_BROWSER_DIR) && defined(FLUMEN_HOST_WEB_DIR)

constexpr int seconds = 6;

// A fragment value with everything but letters and digits percent-encoded.
std::string fragmentValue(const std::string& text)
{
    std::string out;
    char hex[4];
    for (unsigned char c : text) {
        if (std::isalnum(c)) {
            out += static_cast<char>(c);
            continue;
        }
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        out += hex;
    }
    return out;
}

class PlayerPage : public ::testing::TestWithParam<const char*> {
protected:
    static void SetUpTestSuite()
    {
        s_host = new TestSupport::CServedHost();
        // HLS takes the page's Basic login; WebRTC plays a tokenised URL.
        s_host->setExtraArgs({"--hls-auth", "basic"});
        s_started = s_host->startSingleClipCamera(FLUMEN_HOST_BINARY, "PLAYERPAGE", s_why);
    }
    static void TearDownTestSuite()
    {
        delete s_host;
        s_host = nullptr;
    }
    // The page's address as the start block gives it, with the password and
    // the tokenised URLs of stream-urls added (the later values win); empty
    // when the block has no page line.
    static std::string pageUrl()
    {
        const std::string block = s_host->outputNow();
        const std::string label = "  Player page  ";
        const size_t at = block.find(label);
        if (at == std::string::npos) return std::string();
        const size_t from = at + label.size();
        const std::string page = block.substr(from, block.find(' ', from) - from);
        const std::string flvPath = "127.0.0.1:" + std::to_string(s_host->flvPort()) + "/live/1.flv";
        return page + "&password=" + fragmentValue(s_host->password()) +
               "&flv=" + fragmentValue("http://" + flvPath + s_host->streamToken("http://" + flvPath + ";")) +
               "&url=" + fragmentValue(s_host->streamUrl("webrtc://127.0.0.1/live/ch1_0;"));
    }

    static TestSupport::CServedHost* s_host;
    static bool s_started;
    static std::string s_why;
};

TestSupport::CServedHost* PlayerPage::s_host = nullptr;
bool PlayerPage::s_started = false;
std::string PlayerPage::s_why;

TEST_P(PlayerPage, PlaysChannelInChromium)
{
    const std::string browserDir = FLUMEN_BROWSER_DIR;
    const std::string webDir = FLUMEN_HOST_WEB_DIR;
    if (!Host::programAvailable("chromium") || !Host::programAvailable("node") ||
        !std::ifstream(browserDir + "/node_modules/playwright-core/package.json").good() ||
        !std::ifstream(webDir + "/node_modules/hls.js/dist/hls.min.js").good() ||
        !std::ifstream(webDir + "/node_modules/mpegts.js/dist/mpegts.js").good())
        FLUMEN_SKIP_OR_FAIL() << "chromium, node, playwright-core or the page's players (scripts/install-deps.sh) missing";
    if (!s_started) FLUMEN_SKIP_OR_FAIL() << s_why;
    ASSERT_FALSE(s_host->streamToken("http://127.0.0.1:" + std::to_string(s_host->flvPort()) + "/live/1.flv;").empty());
    ASSERT_FALSE(s_host->streamUrl("webrtc://127.0.0.1/live/ch1_0;").empty());

    const std::string page = pageUrl();
    ASSERT_EQ(page.rfind("file://" + webDir + "/player.html#hls=http://127.0.0.1:", 0), 0u) << s_host->outputNow();
    std::string output;
    const int rc = Host::runProgram(
        {"node", browserDir + "/player_page.js", "/usr/bin/chromium", std::to_string(seconds), page, GetParam()},
        output, 120000);
    ASSERT_EQ(rc, 0) << output;
    Json::Value result;
    ASSERT_TRUE(TestSupport::lastJsonLine(output, result)) << output;
    ASSERT_FALSE(result.isMember("failure")) << output;
    ASSERT_EQ(result["runs"].size(), 1u) << output;
    const Json::Value& run = result["runs"][0];
    EXPECT_EQ(run["selected"].asString(), GetParam()) << output;
    EXPECT_TRUE(run["started"].asBool()) << output;
    // 25 pictures a second: most of them decoded over the whole run, and
    // the element's clock kept pace.
    EXPECT_GE(run["frames"].asInt(), seconds * 25 * 3 / 4) << output;
    EXPECT_GE(run["advanced"].asDouble(), seconds * 0.75) << output;
    EXPECT_EQ(run["width"].asInt(), 640) << output;
    // The page says nothing but the ICE states of a good run.
    std::istringstream state(run["state"].asString());
    for (std::string line; std::getline(state, line);)
        EXPECT_EQ(line.rfind("ice: ", 0), 0u) << output;
    std::string why;
    EXPECT_TRUE(s_host->healthy(why)) << why;
    if (testing::Test::HasFailure()) {
        s_host->stop();
        ADD_FAILURE() << "flumen-host said:\n" << s_host->output();
    }
}

INSTANTIATE_TEST_SUITE_P(Protocols, PlayerPage, ::testing::Values("hls", "hls-fmp4", "flv", "ws-flv", "webrtc"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name;
                             for (const char* c = info.param; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

#endif

} // namespace
