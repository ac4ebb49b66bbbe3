// Each HTTP server takes the origins text the way it takes its other
// settings and refuses one that is not a list of origins, keeping what it
// had: a page is never let in by a setting that could not be read.
#include "Component/Component.h"
#include "Flumen/HttpFlvSvr.h"
#include "Http/Hls/Server/HlsConfig.h"
#include "Http/HttpOx/Server/HpvConfig.h"
#include "WebRtc/Server/Signalling/WebrtcSigSvr.h"

#include <json/value.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace Ostrel::Flumen;

// Shared by all four tests. Each entry breaks one rule: a scheme other than http or https, a path
// after the host, the word null, and a port above 65535, the highest a TCP port can be.
const char* const refused[] = {"ftp://app.test", "http://app.test/page", "null", "http://app.test:99999"};

TEST(CorsSettings, HlsKeepsItsOriginsOnARefusal)
{
    // The instance is shared by the whole process, so the "*" expected below holds only while no
    // earlier code has changed it. The reset() near the end puts the wildcard back.
    CHlsConfig& config = *CHlsConfig::instance();
    std::string text;
    ASSERT_EQ(config.getConfig(HlsConfigCorsOrigins, &text), 0);
    EXPECT_EQ(text, "*");
    std::string named = "http://app.test:9000";
    // No length goes with the pointer, so the end of the text can be found only by its terminating
    // zero.
    ASSERT_EQ(config.setConfig(HlsConfigCorsOrigins, named.data()), 0);
    for (const char* bad : refused) {
        std::string value = bad;
        EXPECT_EQ(config.setConfig(HlsConfigCorsOrigins, value.data()), -1) << bad;
    }
    ASSERT_EQ(config.getConfig(HlsConfigCorsOrigins, &text), 0);
    EXPECT_EQ(text, named);
    // The text and the parsed list are read separately, because a refusal must leave both as they
    // were, not just the string.
    EXPECT_EQ(config.view().cors.namedOrigins(), std::vector<std::string>{named});
    EXPECT_FALSE(config.view().cors.anyOrigin());
    config.reset();
    EXPECT_TRUE(config.view().cors.anyOrigin());
}

TEST(CorsSettings, HttpFlvTakesATerminatedListOnly)
{
    initFlumenHttpFlvSvrComponent();
    auto svr = Component::createComponentObject<IHttpFlvSvr>(nullptr, Component::ClassID::local);
    ASSERT_TRUE(svr);
    HttpFlvCorsOrigins cors;
    ASSERT_TRUE(svr->getConfig(HttpflvSvrConfigCorsOrigins, &cors, sizeof cors));
    EXPECT_STREQ(cors.origins, "*");
    std::strcpy(cors.origins, "http://app.test:9000, https://b.test");
    ASSERT_TRUE(svr->setConfig(HttpflvSvrConfigCorsOrigins, &cors, sizeof cors));
    for (const char* bad : refused) {
        HttpFlvCorsOrigins wrong;
        std::strcpy(wrong.origins, bad);
        EXPECT_FALSE(svr->setConfig(HttpflvSvrConfigCorsOrigins, &wrong, sizeof wrong)) << bad;
    }
    HttpFlvCorsOrigins unterminated;
    // Every byte of the array is filled, so there is no terminating zero inside it and reading it
    // as a C string would run past its end.
    std::memset(unterminated.origins, '*', sizeof unterminated.origins);
    EXPECT_FALSE(svr->setConfig(HttpflvSvrConfigCorsOrigins, &unterminated, sizeof unterminated));
    // The origins are the ones accepted above; only the size is one byte short, so the refusal can
    // come from nothing but the size.
    EXPECT_FALSE(svr->setConfig(HttpflvSvrConfigCorsOrigins, &cors, sizeof cors - 1));
    HttpFlvCorsOrigins now;
    ASSERT_TRUE(svr->getConfig(HttpflvSvrConfigCorsOrigins, &now, sizeof now));
    EXPECT_STREQ(now.origins, "http://app.test:9000, https://b.test");
}

TEST(CorsSettings, PrivateHttpTakesATerminatedListOnly)
{
    CHttpOxConfig& config = CHttpOxConfig::instance();
    char named[] = "http://app.test:9000";
    // sizeof counts the terminating zero, and the loop below adds 1 to size() for the same reason:
    // the length given must cover the terminator.
    ASSERT_TRUE(config.setConfig(HttpOxSvrConfigCorsOrigins, named, sizeof named));
    for (const char* bad : refused) {
        std::string value = bad;
        EXPECT_FALSE(config.setConfig(HttpOxSvrConfigCorsOrigins, value.data(), static_cast<int>(value.size() + 1)))
            << bad;
    }
    char unterminated[] = {'*', '*'};
    EXPECT_FALSE(config.setConfig(HttpOxSvrConfigCorsOrigins, unterminated, sizeof unterminated));
    std::string text;
    ASSERT_TRUE(config.getConfig(HttpOxSvrConfigCorsOrigins, &text));
    EXPECT_EQ(text, named);
    EXPECT_EQ(config.copySvrConfig().cors.namedOrigins(), std::vector<std::string>{named});
    // Puts the wildcard into the shared instance, so the named origin does not stay behind for
    // tests that run later in this process.
    char any[] = "*";
    ASSERT_TRUE(config.setConfig(HttpOxSvrConfigCorsOrigins, any, sizeof any));
}

TEST(CorsSettings, SignallingRefusesTheWholeChange)
{
    CWebrtcSigSvr& server = CWebrtcSigSvr::instance();
    for (const char* bad : refused) {
        Json::Value config(Json::objectValue);
        config["CorsOrigins"] = bad;
        EXPECT_FALSE(server.setConfig(config)) << bad;
    }
    // A JSON number under the right key is refused by its type, before any question of what
    // origins it could name.
    Json::Value notText(Json::objectValue);
    notText["CorsOrigins"] = 7;
    EXPECT_FALSE(server.setConfig(notText));
    Json::Value good(Json::objectValue);
    good["CorsOrigins"] = "*";
    EXPECT_TRUE(server.setConfig(good));
}

} // namespace
