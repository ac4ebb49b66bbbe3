// The sample host's player page (host/web/player.html) at the address its
// start block prints, opened as a file:// URL in headless Chromium, so that
// every request it makes is cross-origin, plays channel 1 by each protocol
// it offers with the login or the token that the host hands out: decoded
// pictures keep coming for 6 s. HLS and WebRTC's signalling log in as the
// host asks: Digest by default, Basic with --hls-auth basic and
// --webrtc-auth basic; WebRTC also plays the tokenised URL without a login,
// and logs in with full ICE (--stun-server, coturn), where the page's
// candidate POSTs follow the offer.
#include "support/Coturn.h"
#include "support/JsonLine.h"
#include "support/MissingPeer.h"
#include "support/ServedHost.h"
#include "system/ChildProcess.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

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

// How the page's WebRTC gets in.
enum class RtcEntry {
    token, // the tokenised URL of stream-urls, no login
    login, // the URL of the start block with user= and password=
};

// One protocol of the page against a host started with extra words.
struct PageCase {
    const char* play; // the page's play= value
    const char* auth; // --hls-auth and --webrtc-auth; null: the host's default (Digest)
    RtcEntry rtc;
    bool fullIce = false; // the host runs full ICE with coturn as its STUN server
};

void PrintTo(const PageCase& c, std::ostream* out)
{
    *out << c.play << " --hls-auth/--webrtc-auth " << (c.auth ? c.auth : "(default)")
         << (c.rtc == RtcEntry::login ? ", WebRTC with the login" : ", WebRTC with the token")
         << (c.fullIce ? ", full ICE" : "");
}

class PlayerPage : public ::testing::TestWithParam<PageCase> {
protected:
    static void TearDownTestSuite() { s_hosts.clear(); }
    // The host of this login setting, started on first use. Null when it
    // did not start.
    static TestSupport::CServedHost* hostFor(const PageCase& c, std::string& why)
    {
        const std::string key = std::string(c.auth ? c.auth : "") + (c.fullIce ? "+ice" : "");
        auto served = std::find_if(s_hosts.begin(), s_hosts.end(), [&](const Served& s) { return s.key == key; });
        if (served == s_hosts.end()) {
            Served started{key, nullptr, std::make_unique<TestSupport::CServedHost>(), false, std::string()};
            std::vector<std::string> args;
            if (c.auth)
                args = {"--hls-auth", c.auth, "--webrtc-auth", c.auth};
            if (c.fullIce && TestSupport::CCoturn::available()) {
                started.coturn = std::make_unique<TestSupport::CCoturn>();
                args.insert(args.end(), {"--stun-server", "127.0.0.1:" + std::to_string(started.coturn->port())});
            }
            started.host->setExtraArgs(args);
            if (c.fullIce && !started.coturn)
                started.why = "coturn missing";
            else
                started.started = started.host->startSingleClipCamera(FLUMEN_HOST_BINARY, "PLAYERPAGE", started.why);
            served = s_hosts.insert(s_hosts.end(), std::move(started));
        }
        why = served->why;
        return served->started ? served->host.get() : nullptr;
    }
    // The page's address as the start block gives it, with the password and
    // the tokenised URLs of stream-urls added (the later values win; WebRTC
    // keeps the block's URL when it logs in); empty when the block has no
    // page line.
    static std::string pageUrl(TestSupport::CServedHost& host, RtcEntry rtc)
    {
        const std::string block = host.outputNow();
        const std::string label = "  Player page  ";
        const size_t at = block.find(label);
        if (at == std::string::npos) return std::string();
        const size_t from = at + label.size();
        const std::string page = block.substr(from, block.find(' ', from) - from);
        const std::string flvPath = "127.0.0.1:" + std::to_string(host.flvPort()) + "/live/1.flv";
        std::string url = page + "&password=" + fragmentValue(host.password()) +
                          "&flv=" + fragmentValue("http://" + flvPath + host.streamToken("http://" + flvPath + ";"));
        if (rtc == RtcEntry::token) url += "&url=" + fragmentValue(host.streamUrl("webrtc://127.0.0.1/live/ch1_0;"));
        return url;
    }

    struct Served {
        std::string key; // the login setting, "+ice" with full ICE
        std::unique_ptr<TestSupport::CCoturn> coturn; // outlives the host that asks it
        std::unique_ptr<TestSupport::CServedHost> host;
        bool started;
        std::string why;
    };
    static std::vector<Served> s_hosts;
};

std::vector<PlayerPage::Served> PlayerPage::s_hosts;

TEST_P(PlayerPage, PlaysChannelInChromium)
{
    const std::string browserDir = FLUMEN_BROWSER_DIR;
    const std::string webDir = FLUMEN_HOST_WEB_DIR;
    if (!Host::programAvailable("chromium") || !Host::programAvailable("node") ||
        !std::ifstream(browserDir + "/node_modules/playwright-core/package.json").good() ||
        !std::ifstream(webDir + "/node_modules/hls.js/dist/hls.min.js").good() ||
        !std::ifstream(webDir + "/node_modules/mpegts.js/dist/mpegts.js").good() ||
        !std::ifstream(webDir + "/node_modules/js-md5/build/md5-lite.min.js").good())
        FLUMEN_SKIP_OR_FAIL() << "chromium, node, playwright-core or the page's scripts (scripts/install-deps.sh) missing";
    std::string why;
    TestSupport::CServedHost* const host = hostFor(GetParam(), why);
    if (!host) FLUMEN_SKIP_OR_FAIL() << why;
    ASSERT_FALSE(host->streamToken("http://127.0.0.1:" + std::to_string(host->flvPort()) + "/live/1.flv;").empty());
    ASSERT_FALSE(host->streamUrl("webrtc://127.0.0.1/live/ch1_0;").empty());

    const std::string page = pageUrl(*host, GetParam().rtc);
    ASSERT_EQ(page.rfind("file://" + webDir + "/player.html#hls=http://127.0.0.1:", 0), 0u) << host->outputNow();
    if (GetParam().rtc == RtcEntry::login) {
        ASSERT_NE(page.find("&url=webrtc://127.0.0.1/live/ch1_0&user="), std::string::npos) << page;
    }
    std::string output;
    const int rc = Host::runProgram(
        {"node", browserDir + "/player_page.js", "/usr/bin/chromium", std::to_string(seconds), page, GetParam().play},
        output, 120000);
    ASSERT_EQ(rc, 0) << output;
    Json::Value result;
    ASSERT_TRUE(TestSupport::lastJsonLine(output, result)) << output;
    ASSERT_FALSE(result.isMember("failure")) << output;
    ASSERT_EQ(result["runs"].size(), 1u) << output;
    const Json::Value& run = result["runs"][0];
    EXPECT_EQ(run["selected"].asString(), GetParam().play) << output;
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
    // The password stays in the page: neither it nor the host prints it.
    EXPECT_EQ(run["state"].asString().find(host->password()), std::string::npos) << output;
    EXPECT_EQ(run["console"].toStyledString().find(host->password()), std::string::npos) << output;
    EXPECT_EQ(host->outputNow().find(host->password()), std::string::npos) << "the host printed the password";
    EXPECT_TRUE(host->healthy(why)) << why;
    if (testing::Test::HasFailure()) {
        host->stop();
        ADD_FAILURE() << "flumen-host said:\n" << host->output();
    }
}

INSTANTIATE_TEST_SUITE_P(Protocols, PlayerPage,
                         ::testing::Values(PageCase{"hls", nullptr, RtcEntry::token},
                                           PageCase{"hls-fmp4", nullptr, RtcEntry::token},
                                           PageCase{"flv", nullptr, RtcEntry::token},
                                           PageCase{"ws-flv", nullptr, RtcEntry::token},
                                           PageCase{"webrtc", nullptr, RtcEntry::token},
                                           PageCase{"webrtc", nullptr, RtcEntry::login},
                                           PageCase{"webrtc", nullptr, RtcEntry::login, true},
                                           PageCase{"hls", "basic", RtcEntry::token},
                                           PageCase{"webrtc", "basic", RtcEntry::login}),
                         [](const ::testing::TestParamInfo<PageCase>& info) {
                             std::string name;
                             for (const char* c = info.param.play; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             if (info.param.rtc == RtcEntry::login)
                                 name += "_login";
                             if (info.param.fullIce)
                                 name += "_fullice";
                             if (info.param.auth)
                                 name += std::string("_") + info.param.auth;
                             return name;
                         });

#endif

} // namespace
