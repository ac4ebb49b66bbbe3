/*
 * Exercises the URL service through its component interface: a registered source lists plain URLs,
 * getUrl hands them out with a token added, and verifyUrl accepts such a URL and strips the token
 * again. The fixture registers the sources, and the tests log in before they ask, because the
 * answer depends on the user current on the thread. A token has one use and holds only for the
 * URL, stream path or folder it was issued for. Tests that register a local lister replace it with
 * an empty proc before that lister goes out of scope.
 */
#include "AuthTestSupport.h"
#include "Component/Component.h"
#include "Flumen/IStreamUrlService.h"
#include "Manager/IUserManager.h"

#include <gtest/gtest.h>

using namespace Ostrel::Flumen;

namespace {

// Stands in for a server's source of URLs. It ignores protocol and type and records each channel
// it is asked for, so a test can check that the channel got through.
struct SourceLister {
    std::vector<std::string> urls{"rtsp://10.0.0.1/live/ch01", "rtsp://10.0.0.1/live/ch01/sub"};
    std::vector<int> channels;
    bool list(int protocol, int type, IStreamUrlService::StreamUrlOpt& option, std::vector<std::string>& out)
    {
        channels.push_back(option.channel);
        // Appends and does not assign, so entries the caller already had stay in front.
        out.insert(out.end(), urls.begin(), urls.end());
        return true;
    }
};

class StreamUrls : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The component must be initialised before its instance can be asked for, and the instance
        // must exist before sources are registered.
        initStreamUrlServiceComponent();
        service = Component::getComponentInstance<IStreamUrlService>(Component::ClassID::local,
                                                                     Component::ServerInfo::none);
        ASSERT_TRUE(service);
        IStreamUrlService::SourceProc proc(&SourceLister::list, &lister);
        ASSERT_TRUE(service->registerSourceProc(0, 0, proc));
        ASSERT_TRUE(service->registerSourceProc(0, 2, proc));
        // An empty proc is accepted as a registration but leaves type 1 without a source, so the
        // later request for {0, 1, 1} fails.
        ASSERT_TRUE(service->registerSourceProc(0, 1, IStreamUrlService::SourceProc()));
        // Protocol 4 and the types 3 and -1 are refused at registration, even with a usable proc.
        EXPECT_FALSE(service->registerSourceProc(4, 0, proc));
        EXPECT_FALSE(service->registerSourceProc(0, 3, proc));
        EXPECT_FALSE(service->registerSourceProc(0, -1, proc));
    }

    // Logs in and makes the user current on this thread, as a server
    // session does before it asks for URLs.
    Component::TComPtr<Manager::IUserManager> login(const char* user, const char* password)
    {
        Component::ServerInfo info{};
        info.userName = user;
        info.password = password;
        info.passwordType = "Plain";
        info.clientAddress = "192.0.2.7";
        auto manager = Component::getComponentInstance<Manager::IUserManager>(Component::ClassID::local, info);
        Component::CComponentHelper::setAsCurrentUser(manager.getClient());
        return manager;
    }

    bool getUrl(int protocol, int type, int channel, std::vector<std::string>& urls)
    {
        IStreamUrlService::StreamUrlOpt option;
        option.channel = channel;
        // Called directly so that the logged-in user stays current.
        return service.get()->getUrl(protocol, type, option, urls);
    }

    AuthTest::HostAccountsFixture host;
    SourceLister lister;
    Component::TComPtr<IStreamUrlService> service;
};

} // namespace

TEST_F(StreamUrls, RequestsThatFailAtOnce)
{
    auto session = login("viewer", "v1ew");
    ASSERT_TRUE(session);
    struct Case {
        int protocol, type, channel;
    };
    // In order: a protocol with no source, two types outside the range, the type with the empty
    // proc, and channel 0. The last two name registered sources, and are refused under the viewer
    // login.
    for (Case c : {Case{1, 0, 1}, Case{0, 3, 1}, Case{0, -1, 1}, Case{0, 1, 1}, Case{0, 0, 0}, Case{0, 2, 1},
                   Case{0, 0, 2}}) {
        // The seeded entry shows that a failed request leaves the caller's list untouched.
        std::vector<std::string> urls{"kept"};
        EXPECT_FALSE(getUrl(c.protocol, c.type, c.channel, urls)) << c.protocol << " " << c.type << " " << c.channel;
        EXPECT_EQ(urls, std::vector<std::string>{"kept"});
    }
}

TEST_F(StreamUrls, TokensAreIssuedCheckedAndBoundToTheirUrl)
{
    auto session = login("admin", "s3cret!pw");
    ASSERT_TRUE(session);
    std::vector<std::string> urls{"earlier"};
    ASSERT_TRUE(getUrl(0, 2, 5, urls));
    // One earlier entry plus the two listed URLs makes three, so the new ones sit at 1 and 2.
    ASSERT_EQ(urls.size(), 3u);
    EXPECT_EQ(urls[0], "earlier");
    EXPECT_EQ(lister.channels.back(), 5);
    // The marker ";token=" has 7 characters, so adding 7 to its position leaves the bare token. A
    // token is two parts joined by a dot, and the check below shows that both URLs of one request
    // share the first part.
    const std::string token1 = urls[1].substr(urls[1].find(";token=") + 7);
    const std::string token2 = urls[2].substr(urls[2].find(";token=") + 7);
    EXPECT_EQ(token1.substr(0, token1.find('.')), token2.substr(0, token2.find('.')));

    // verifyUrl rewrites its argument on success, cutting the token off, so each check works on
    // its own copy of the issued URL.
    std::string url = urls[1];
    EXPECT_TRUE(service->verifyUrl(url));
    EXPECT_EQ(url, lister.urls[0]);
    std::string again = urls[1];
    EXPECT_FALSE(service->verifyUrl(again)) << "the token had one use, and it is spent";

    struct Case {
        std::string url;
        const char* why;
    };
    const Case refused[] = {
        {"rtsp://10.0.0.1/live/ch02;token=" + token1, "token of another URL"},
        {lister.urls[0] + ";token=" + token1.substr(0, token1.find('.')), "token without its tag"},
        {lister.urls[0] + ";token=00112233445566778899aabbccddeeff.00", "unknown token"},
        {lister.urls[0], "no token"},
        {lister.urls[0] + ";token=", "empty token"},
        {lister.urls[0] + ";token=" + token1 + ";token=x", "the last token counts"},
    };
    for (const Case& c : refused) {
        std::string text = c.url;
        EXPECT_FALSE(service->verifyUrl(text)) << c.why;
        // A refusal must leave the text as it was, token included.
        EXPECT_EQ(text, c.url) << c.why;
    }
}

// RTMP and HTTP-FLV URLs: the token is bound to the path the server
// verifies ("live/1;token=..." for RTMP, the request target
// "/live/1.flv;token=..." for HTTP-FLV), not to the scheme and address.
TEST_F(StreamUrls, RtmpAndFlvTokensBindTheStreamPath)
{
    struct PathLister {
        std::string url;
        bool list(int, int, IStreamUrlService::StreamUrlOpt&, std::vector<std::string>& out)
        {
            out.push_back(url);
            return true;
        }
    };
    struct Case {
        int protocol;
        std::string url, prefix, seen;
        std::vector<std::string> refused;
    };
    // Cutting the prefix gives what the server verifies. The RTMP prefix ends after the slash and
    // leaves "live/1", while the HTTP-FLV prefix stops before it and leaves "/live/1.flv". That
    // slash matters: "live/1.flv" is among the refused paths.
    const Case cases[] = {
        {IStreamUrlService::protocolRtmp, "rtmp://10.0.0.1:1935/live/1", "rtmp://10.0.0.1:1935/", "live/1", {"live/2"}},
        {IStreamUrlService::protocolFlv, "http://10.0.0.1:8088/live/1.flv", "http://10.0.0.1:8088", "/live/1.flv",
         {"/live/2.flv", "live/1.flv", "/live/1/1.flv"}},
        {IStreamUrlService::protocolWebRtc, "webrtc://10.0.0.1/live/ch1_0", "webrtc://10.0.0.1/", "live/ch1_0",
         {"live/ch2_0", "/live/ch1_0", "webrtc://10.0.0.1/live/ch1_0"}},
    };
    for (const Case& c : cases) {
        PathLister lister{c.url};
        ASSERT_TRUE(service.get()->registerSourceProc(c.protocol, 0,
                                                      IStreamUrlService::SourceProc(&PathLister::list, &lister)));
        auto session = login("admin", "s3cret!pw");
        ASSERT_TRUE(session);
        std::vector<std::string> urls;
        ASSERT_TRUE(getUrl(c.protocol, 0, 1, urls)) << c.url;
        ASSERT_EQ(urls.size(), 1u);
        ASSERT_EQ(urls[0].rfind(c.prefix, 0), 0u) << urls[0];
        const std::string tokenPart = urls[0].substr(urls[0].find(";token="));
        // The wrong paths go first with the same token, and the right path must still pass
        // afterwards, so a refused attempt does not use the token up.
        for (const std::string& other : c.refused) {
            std::string text = other + tokenPart;
            EXPECT_FALSE(service.get()->verifyUrl(text)) << text;
        }
        std::string asServerSees = urls[0].substr(c.prefix.size());
        EXPECT_TRUE(service.get()->verifyUrl(asServerSees)) << c.url;
        EXPECT_EQ(asServerSees, c.seen);
        // The registered proc points at the lister of this loop pass, so it is replaced before
        // that lister is destroyed.
        ASSERT_TRUE(service.get()->registerSourceProc(c.protocol, 0, IStreamUrlService::SourceProc()));
    }
}

TEST_F(StreamUrls, NoTokenCentreNoUrls)
{
    auto session = login("admin", "s3cret!pw");
    ASSERT_TRUE(session);
    std::vector<std::string> urls;
    ASSERT_TRUE(getUrl(0, 0, 1, urls));
    // With the accounts gone, a token issued a moment ago no longer verifies, and the same request
    // that just succeeded fails and adds nothing, though the session object is still held.
    host.accounts.unregisterAll();
    std::string url = urls[0];
    EXPECT_FALSE(service->verifyUrl(url));
    std::vector<std::string> more;
    EXPECT_FALSE(getUrl(0, 0, 1, more));
    EXPECT_TRUE(more.empty());
}

// A listed "vod/*" URL: its token is good for any one name directly in that
// folder (the recordings, which come and go while the host runs) and for
// nothing else: not deeper, not a dot segment, not another folder.
TEST_F(StreamUrls, FolderUrlCoversEachNameDirectlyInIt)
{
    struct FolderLister {
        bool list(int, int, IStreamUrlService::StreamUrlOpt&, std::vector<std::string>& out)
        {
            out.push_back(std::string("rtmp://10.0.0.1:1935/vod/") + IStreamUrlService::anyName);
            return true;
        }
    } folder;
    const int rtmp = IStreamUrlService::protocolRtmp;
    ASSERT_TRUE(service.get()->registerSourceProc(rtmp, 1, IStreamUrlService::SourceProc(&FolderLister::list, &folder)));
    // Each token has one use here: a new one, from a new login, for every check.
    std::vector<Component::TComPtr<Manager::IUserManager>> sessions;
    // Returns only the ";token=..." tail, to be put behind any name under test. The sessions are
    // collected so that each login stays held until the test ends.
    auto tokenPart = [&] {
        sessions.push_back(login("admin", "s3cret!pw"));
        std::vector<std::string> urls;
        EXPECT_TRUE(getUrl(rtmp, 1, 1, urls));
        return urls.empty() ? std::string() : urls[0].substr(urls[0].find(";token="));
    };
    for (const char* name : {"vod/ch0_20260101120000.mp4", "vod/h264_aac.mp4"}) {
        std::string text = name + tokenPart();
        EXPECT_TRUE(service.get()->verifyUrl(text)) << name;
        EXPECT_EQ(text, name);
    }
    // These cover a deeper path, both dot segments, an empty name, the folder without its slash,
    // another folder, one that merely begins with the same letters ("vod2"), and "vod" further
    // down a path.
    for (const char* name : {"vod/a/b.mp4", "vod/..", "vod/.", "vod/", "vod", "live/1", "vod2/x.mp4", "live/vod/x"}) {
        std::string text = name + tokenPart();
        EXPECT_FALSE(service.get()->verifyUrl(text)) << name;
    }
    ASSERT_TRUE(service.get()->registerSourceProc(rtmp, 1, IStreamUrlService::SourceProc()));
}
