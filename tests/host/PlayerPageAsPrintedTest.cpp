// The page lines of the sample host's start block opened as printed, in
// headless Chromium from a file:// URL (another origin than the servers',
// as users open it): each shows what to add to the address (a password, the
// tokenised FLV URL) instead of a bare refusal, and tells a wrong password
// from a missing one. WebRTC with ICE-lite plays without Chromium's
// loopback flag; with full ICE and Chromium's default mDNS candidates the
// page says why nothing can play and what to do.
#include "support/Coturn.h"
#include "support/JsonLine.h"
#include "support/MissingPeer.h"
#include "support/ServedHost.h"
#include "system/ChildProcess.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

#if defined(FLUMEN_HOST_BINARY) && defined(FLUMEN_BROWSER_DIR) && defined(FLUMEN_HOST_WEB_DIR)

// Whatever the browser tests need; empty when all is there.
std::string missingBrowserParts()
{
    const std::string browserDir = FLUMEN_BROWSER_DIR;
    const std::string webDir = FLUMEN_HOST_WEB_DIR;
    if (!Host::programAvailable("chromium") || !Host::programAvailable("node") ||
        !std::ifstream(browserDir + "/node_modules/playwright-core/package.json").good() ||
        !std::ifstream(webDir + "/node_modules/hls.js/dist/hls.min.js").good() ||
        !std::ifstream(webDir + "/node_modules/mpegts.js/dist/mpegts.js").good() ||
        !std::ifstream(webDir + "/node_modules/js-md5/build/md5-lite.min.js").good())
        return "chromium, node, playwright-core or the page's scripts (scripts/install-deps.sh) missing";
    return std::string();
}

// The address of a labelled line of the block ("Player page", "WebRTC
// page"), as printed up to the hint after it; empty when there is none.
std::string printedPage(const std::string& block, const std::string& label)
{
    const std::string start = "  " + label + "  ";
    const size_t at = block.find(start);
    if (at == std::string::npos) return std::string();
    const size_t from = at + start.size();
    return block.substr(from, block.find_first_of(" \n", from) - from);
}

// What the page shows first at that address: pictures or its own line.
bool openInChromium(const std::string& page, const std::string& play, const std::vector<std::string>& flags,
                    Json::Value& seen, std::string& output)
{
    std::vector<std::string> args = {"node", std::string(FLUMEN_BROWSER_DIR) + "/player_page_as_printed.js",
                                     "/usr/bin/chromium", page, play};
    args.insert(args.end(), flags.begin(), flags.end());
    return Host::runProgram(args, output, 120000) == 0 && TestSupport::lastJsonLine(output, seen) &&
           !seen.isMember("failure");
}

class PlayerPageAsPrinted : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_host = std::make_unique<TestSupport::CServedHost>();
        if (!s_host->startSingleClipCamera(FLUMEN_HOST_BINARY, "ASPRINTED", s_why)) s_host.reset();
    }
    static void TearDownTestSuite() { s_host.reset(); }
    void SetUp() override
    {
        const std::string missing = missingBrowserParts();
        if (!missing.empty()) FLUMEN_SKIP_OR_FAIL() << missing;
        if (!s_host) FLUMEN_SKIP_OR_FAIL() << s_why;
    }
    void TearDown() override
    {
        std::string why;
        if (s_host) {
            EXPECT_TRUE(s_host->healthy(why)) << why;
        }
    }
    static std::unique_ptr<TestSupport::CServedHost> s_host;
    static std::string s_why;
};

std::unique_ptr<TestSupport::CServedHost> PlayerPageAsPrinted::s_host;
std::string PlayerPageAsPrinted::s_why;

TEST_F(PlayerPageAsPrinted, EachLineSaysWhatToAddNotABareRefusal)
{
    struct Case {
        const char* line;  // the block's label
        const char* play;  // the page's protocol
        const char* added; // what the user added to the printed address
        const char* shown; // a line the page shows
    };
    const std::string noPassword = "the server asks for a password, and the address gives none (add &password=PW)";
    const std::string wrong = "the login was refused: wrong user or password";
    const std::string noToken = "(answer 403): the stream token is missing or wrong: add the tokenised URL (a line of "
                                "<config>/stream-urls) as &flv=";
    const std::vector<std::pair<Case, std::string>> cases = {
        {{"Player page", "hls", ""}, "HLS: manifestLoadError (answer 401): " + noPassword},
        {{"Player page", "hls-fmp4", ""}, "HLS: manifestLoadError (answer 401): " + noPassword},
        {{"Player page", "flv", ""}, noToken},
        {{"Player page", "webrtc", ""}, "WebRTC: signalling answered 401: " + noPassword},
        {{"WebRTC page", "webrtc", ""}, "WebRTC: signalling answered 401: " + noPassword},
        {{"Player page", "hls", "&password=wrong"}, "HLS: manifestLoadError (answer 401): " + wrong},
        {{"WebRTC page", "webrtc", "&password=wrong"}, "WebRTC: signalling answered 401: " + wrong},
    };
    const std::string block = s_host->outputNow();
    for (const auto& [c, shown] : cases) {
        SCOPED_TRACE(std::string(c.line) + " " + c.play + " " + c.added);
        const std::string page = printedPage(block, c.line);
        ASSERT_EQ(page.rfind("file://" + std::string(FLUMEN_HOST_WEB_DIR) + "/player.html#", 0), 0u) << block;
        Json::Value seen;
        std::string output;
        ASSERT_TRUE(openInChromium(page + c.added, c.play, {}, seen, output)) << output;
        EXPECT_EQ(seen["selected"].asString(), c.play) << output;
        EXPECT_EQ(seen["frames"].asInt(), 0) << output;
        EXPECT_NE(seen["state"].asString().find(shown + "\n"), std::string::npos) << output;
    }
    EXPECT_EQ(s_host->outputNow().find(s_host->password()), std::string::npos) << "the host printed the password";
}

// ICE-lite (the host's default): the browser's own candidates do not
// matter, so Chromium plays without --allow-loopback-in-peer-connection.
TEST_F(PlayerPageAsPrinted, IceLitePlaysWithoutChromiumsLoopbackFlag)
{
    const std::string page = printedPage(s_host->outputNow(), "WebRTC page");
    ASSERT_FALSE(page.empty());
    Json::Value seen;
    std::string output;
    ASSERT_TRUE(openInChromium(page + "&password=" + s_host->password(), "webrtc", {}, seen, output)) << output;
    EXPECT_GT(seen["frames"].asInt(), 0) << output;
    std::istringstream state(seen["state"].asString());
    for (std::string line; std::getline(state, line);)
        EXPECT_EQ(line.rfind("ice: ", 0), 0u) << output;
}

// Full ICE with Chromium's defaults: its host candidates are mDNS names,
// which the host drops; the page says so and what to change.
TEST(PlayerPageFullIce, MdnsCandidatesGetAHint)
{
    const std::string missing = missingBrowserParts();
    if (!missing.empty()) FLUMEN_SKIP_OR_FAIL() << missing;
    if (!TestSupport::CCoturn::available()) FLUMEN_SKIP_OR_FAIL() << "coturn missing";
    TestSupport::CCoturn coturn;
    TestSupport::CServedHost host;
    host.setExtraArgs({"--stun-server", "127.0.0.1:" + std::to_string(coturn.port())});
    std::string why;
    if (!host.startSingleClipCamera(FLUMEN_HOST_BINARY, "MDNSICE", why)) FLUMEN_SKIP_OR_FAIL() << why;
    const std::string page = printedPage(host.outputNow(), "WebRTC page");
    ASSERT_FALSE(page.empty());
    Json::Value seen;
    std::string output;
    ASSERT_TRUE(openInChromium(page + "&password=" + host.password(), "webrtc", {}, seen, output)) << output;
    EXPECT_EQ(seen["frames"].asInt(), 0) << output;
    EXPECT_NE(seen["state"].asString().find(
                  "WebRTC: the browser gave only mDNS (.local) candidates, which the host cannot use: start Chromium "
                  "with --disable-features=WebRtcHideLocalIpsWithMdns, or the host without --stun-server (ICE-lite)\n"),
              std::string::npos)
        << output;
    EXPECT_TRUE(host.healthy(why)) << why;
}

#endif

} // namespace
