// flumen-host's own stream URLs: made for one of its accounts without a
// password (only inside the host's scope), their tokens kept while the host
// runs, and each bound to its own path.
#include "AuthTestSupport.h"
#include "Component/Component.h"
#include "Flumen/IStreamUrlService.h"
#include "Manager/IUserManager.h"
#include "app/StreamUrls.h"

#include <gtest/gtest.h>

#include <set>

using namespace Ostrel::Flumen;

namespace {

// Lists stream URLs for an account and hands them to the stream URL service in the form a server
// would, so that making and checking a token are tested together.
class HostStreamUrls : public ::testing::Test {
protected:
    void SetUp() override
    {
        initStreamUrlServiceComponent();
        service = Component::getComponentInstance<IStreamUrlService>(Component::ClassID::local,
                                                                     Component::ServerInfo::none);
        ASSERT_TRUE(service);
        // Pairs of channel and number of streams: channel 1 has two, channel 2 has one. The
        // expected lists below follow from this.
        plan.channels = {{1, 2}, {2, 1}};
        plan.rtmpPort = 1935;
        plan.flvPort = 8088;
        plan.flvsPort = 8449;
    }
    // What a server hands verifyUrl: RTMP and WebRTC "app/stream;token=...", HTTP-FLV the target.
    static std::string asServerSees(const std::string& url)
    {
        const size_t path = url.find('/', url.find("://") + 3);
        const bool bare = url.rfind("rtmp://", 0) == 0 || url.rfind("webrtc://", 0) == 0;
        return bare ? url.substr(path + 1) : url.substr(path);
    }
    // Takes the text by value, so whatever verifyUrl does to its argument, the caller's URL stays
    // as listed for the next round.
    bool verify(std::string text) { return service.get()->verifyUrl(text); }

    AuthTest::HostAccountsFixture host;
    Component::TComPtr<IStreamUrlService> service;
    Host::StreamUrlPlan plan;
};

// Asks for a user manager with the host's own login type and no password. The result is null
// unless a CHostLogin scope for this same user is open.
Component::TComPtr<Manager::IUserManager> hostSelfLogin(const char* user)
{
    Component::ServerInfo info{};
    info.userName = user;
    info.passwordType = Host::CHostLogin::hostLoginType;
    info.clientAddress = "127.0.0.1";
    return Component::getComponentInstance<Manager::IUserManager>(Component::ClassID::local, info);
}

} // namespace

TEST_F(HostStreamUrls, EveryStreamIsListedAndItsTokenStaysGood)
{
    std::vector<std::string> urls;
    std::string why;
    ASSERT_TRUE(Host::makeStreamUrls(plan, "admin", host.accounts.tokenCenter(), urls, why)) << why;
    // Five RTMP URLs, then four schemes for each of the three streams, make 17. A channel's first
    // stream is named by the channel alone ("live/1"), its second with an added "/1" ("live/1/1").
    const std::vector<std::string> expected = {
        "rtmp://127.0.0.1:1935/live/1",        "rtmp://127.0.0.1:1935/live/1/1",  "rtmp://127.0.0.1:1935/live/2",
        "rtmp://127.0.0.1:1935/live/pub",      "rtmp://127.0.0.1:1935/vod/*",
        "http://127.0.0.1:8088/live/1.flv",    "http://127.0.0.1:8088/live/1/1.flv",
        "ws://127.0.0.1:8088/live/1.flv",      "ws://127.0.0.1:8088/live/1/1.flv", "https://127.0.0.1:8449/live/1.flv",
        "https://127.0.0.1:8449/live/1/1.flv", "wss://127.0.0.1:8449/live/1.flv",  "wss://127.0.0.1:8449/live/1/1.flv",
        "http://127.0.0.1:8088/live/2.flv",    "ws://127.0.0.1:8088/live/2.flv",   "https://127.0.0.1:8449/live/2.flv",
        "wss://127.0.0.1:8449/live/2.flv",
    };
    std::vector<std::string> bare;
    for (const std::string& url : urls) {
        ASSERT_NE(url.find(";token="), std::string::npos) << url;
        bare.push_back(url.substr(0, url.find(";token=")));
    }
    // The sets ignore order, and would also hide a URL listed twice; the size check that follows
    // catches that.
    EXPECT_EQ(std::set<std::string>(bare.begin(), bare.end()), std::set<std::string>(expected.begin(), expected.end()));
    ASSERT_EQ(bare.size(), expected.size());
    EXPECT_EQ(bare.front(), "rtmp://127.0.0.1:1935/live/1") << "the README's grep -m1 '^rtmp://' plays channel 1";
    // The library's own tokens work once; the host's listed ones again and again.
    for (int round = 0; round < 3; ++round)
        for (const std::string& url : urls)
            EXPECT_TRUE(verify(asServerSees(url))) << url << " round " << round;
    // A listed token on another stream's path is refused.
    const std::string rtmpToken = urls[0].substr(urls[0].find(";token="));
    // The first URL is channel 1 over RTMP. Its token fails for another channel, for the
    // publishing path, and even for the same channel's FLV path, since it is bound to the path and
    // not to the channel.
    EXPECT_FALSE(verify("live/2" + rtmpToken));
    EXPECT_FALSE(verify("live/pub" + rtmpToken));
    EXPECT_FALSE(verify("/live/1.flv" + rtmpToken));
    // The recordings' token: any recording, again and again; nothing else.
    std::string vod;
    for (const std::string& url : urls)
        if (url.rfind("rtmp://127.0.0.1:1935/vod/", 0) == 0) vod = url.substr(url.find(";token="));
    ASSERT_FALSE(vod.empty());
    for (int round = 0; round < 2; ++round)
        EXPECT_TRUE(verify("vod/ch0_20260101120000.mp4" + vod)) << "round " << round;
    EXPECT_FALSE(verify("live/1" + vod));
    EXPECT_FALSE(verify("vod/1/x.mp4" + vod));
    EXPECT_FALSE(verify("vod/x.mp4" + rtmpToken)) << "a live token opens no recording";
}

TEST_F(HostStreamUrls, TokensOffListsBareUrlsAndRightsLimitWhatIsListed)
{
    plan.rtmpTokens = false;
    // A port of 0 takes that protocol out of the list, leaving only RTMP here.
    plan.flvPort = plan.flvsPort = 0;
    std::vector<std::string> urls;
    std::string why;
    ASSERT_TRUE(Host::makeStreamUrls(plan, "admin", host.accounts.tokenCenter(), urls, why)) << why;
    // One fewer than the five RTMP URLs that the same plan gives with tokens.
    EXPECT_EQ(urls.size(), 4u);
    for (const std::string& url : urls)
        EXPECT_EQ(url.find(";token="), std::string::npos) << url;

    // "viewer" may watch channel 1 only, and play back nothing: no recordings URL.
    plan.rtmpTokens = true;
    // Emptied before each call so that the counts and the final emptiness check speak of that call
    // alone.
    urls.clear();
    ASSERT_TRUE(Host::makeStreamUrls(plan, "viewer", host.accounts.tokenCenter(), urls, why)) << why;
    for (const std::string& url : urls)
        EXPECT_EQ(url.find("/live/2"), std::string::npos) << url;
    // Of the five RTMP URLs, the one for channel 2 and the one for recordings fall away for this
    // account.
    EXPECT_EQ(urls.size(), 3u);
    urls.clear();
    // An unknown account makes the whole call fail, and no partial list is left in the output.
    EXPECT_FALSE(Host::makeStreamUrls(plan, "nobody", host.accounts.tokenCenter(), urls, why));
    EXPECT_TRUE(urls.empty());
}

TEST_F(HostStreamUrls, TheHostsOwnLoginHoldsOnlyInsideItsScope)
{
    EXPECT_FALSE(hostSelfLogin("admin")) << "outside a scope the record is an ordinary (failing) login";
    {
        // The scope lasts as long as this object, and covers only the account it names. The block
        // ends it, so the same login that worked inside must fail right after.
        Host::CHostLogin self("viewer");
        EXPECT_FALSE(hostSelfLogin("admin")) << "the scope names another account";
        EXPECT_FALSE(hostSelfLogin("nobody"));
        auto session = hostSelfLogin("viewer");
        ASSERT_TRUE(session);
        Component::ServerInfo info{};
        // Reads the user name back from the session, to show that the login belongs to the account
        // of the scope and not merely that some session came back.
        ASSERT_TRUE(session.getClient()->getServerInfo(info));
        EXPECT_STREQ(info.userName, "viewer");
    }
    EXPECT_FALSE(hostSelfLogin("viewer"));
}

TEST_F(HostStreamUrls, WebRtcUrlsComeLastAndTheirTokensBindTheStreamPath)
{
    plan.rtmpPort = plan.flvPort = plan.flvsPort = 0;
    plan.webrtc = true;
    std::vector<std::string> urls;
    std::string why;
    ASSERT_TRUE(Host::makeStreamUrls(plan, "admin", host.accounts.tokenCenter(), urls, why)) << why;
    ASSERT_EQ(urls.size(), 3u);
    // WebRTC names carry channel and stream, with streams counted from 0: channel 1's two streams
    // are ch1_0 and ch1_1. Here the order is compared too, entry by entry.
    const std::vector<std::string> expected = {"webrtc://127.0.0.1/live/ch1_0", "webrtc://127.0.0.1/live/ch1_1",
                                               "webrtc://127.0.0.1/live/ch2_0"};
    for (size_t i = 0; i < urls.size(); ++i) {
        EXPECT_EQ(urls[i].substr(0, urls[i].find(";token=")), expected[i]);
        for (int round = 0; round < 2; ++round)
            EXPECT_TRUE(verify(asServerSees(urls[i]))) << "the signalling server checks the stream path";
    }
    const std::string token = urls[0].substr(urls[0].find(";token="));
    // The token of ch1_0 opens neither another channel nor "live/1", which is the RTMP name for
    // the same channel.
    EXPECT_FALSE(verify("live/ch2_0" + token));
    EXPECT_FALSE(verify("live/1" + token));

    // With RTMP back beside WebRTC, the first and last entries show the order between protocols.
    // Only WebRTC tokens are switched off, so the last URL must end right after its path.
    plan.rtmpPort = 1935;
    plan.webrtcTokens = false;
    urls.clear();
    ASSERT_TRUE(Host::makeStreamUrls(plan, "admin", host.accounts.tokenCenter(), urls, why)) << why;
    EXPECT_EQ(urls.front().rfind("rtmp://", 0), 0u);
    EXPECT_EQ(urls.back(), "webrtc://127.0.0.1/live/ch2_0") << "without logins WebRTC URLs go bare, last";
}
