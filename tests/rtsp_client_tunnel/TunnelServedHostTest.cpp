// A live pull through the tunnel from our own server (the sample host, with
// Digest), over plain TCP and over TLS with and without a trusted identity.
#include "support/MissingPeer.h"
#include "TunnelTestSupport.h"

#include "Rtsp/Client/RtspClientDefs.h"

#include "support/ServedHost.h"

#include <gtest/gtest.h>

using namespace TunnelTest;
using namespace Ostrel::Flumen;

namespace {

#ifdef FLUMEN_HOST_BINARY

// Pulls live media through the tunnel from one sample host that is started once and shared by the
// whole suite. Each test creates its own client, chooses plain TCP or TLS through the URL and the
// init arguments, and then either calls pullSeconds or waits for the expected failure. If the host
// did not start, the stored reason makes every test skip. After each test the client is closed and
// waited for, and the host must still be healthy, so a test that harms it is the one that fails.
class TunnelServedHost : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_host = new TestSupport::CServedHost();
        s_host->startSingleClipCamera(FLUMEN_HOST_BINARY, "T0004", s_why);
    }
    static void TearDownTestSuite()
    {
        delete s_host;
        s_host = nullptr;
    }
    void SetUp() override
    {
        if (!s_why.empty())
            FLUMEN_SKIP_OR_FAIL() << s_why;
    }
    void TearDown() override
    {
        if (client)
            client->close();
        EXPECT_TRUE(CTunnelClient::waitAllGone(15s));
        std::string why;
        // A skipped test may have no running host to ask.
        if (!IsSkipped()) {
            EXPECT_TRUE(s_host->healthy(why)) << why;
        }
    }

    static std::string tlsUrl(const std::string& password)
    {
        return "rtsps://admin:" + password + "@127.0.0.1:" + std::to_string(s_host->tlsPort()) +
               "/cam/realmonitor?channel=1&subtype=0";
    }

    // READY, frame procedures on both tracks, PLAY, then a few seconds of media.
    void pullSeconds(int seconds)
    {
        ASSERT_TRUE(owner.waitFor(MSG_RTSP_READY, 20s));
        ASSERT_EQ(client->attachDataProc(0, RtspClientDataProc(&CFrameCounter::onFrame, &frames)), 0);
        ASSERT_EQ(client->attachDataProc(1, RtspClientDataProc(&CFrameCounter::onFrame, &frames)), 0);
        ASSERT_EQ(client->play(-1), 0);
        ASSERT_TRUE(owner.waitFor(MSG_RTSP_PLAY, 20s));
        // The clip runs at 25 frames a second, live.
        const size_t video = static_cast<size_t>(25 * seconds);
        // For 3 seconds this means 75 frames within 22 seconds; the wide limit allows for a slow
        // start, since a live source cannot catch up.
        EXPECT_TRUE(frames.waitCount(0, video, std::chrono::seconds(seconds * 4 + 10))) << frames.count(0);
        EXPECT_GE(frames.keyFrames(0), 1u);
        EXPECT_TRUE(frames.waitCount(1, 10, 10s)) << frames.count(1);
        EXPECT_EQ(owner.count(MSG_RTSP_FAIL), 0);
    }

    // Static because the suite's set-up and tear-down run without a fixture object.
    static TestSupport::CServedHost* s_host;
    static std::string s_why;
    // Declared before the client's use so that they outlive it.
    COwner owner;
    CFrameCounter frames;
    CTextLog texts;
    CTunnelClient* client = nullptr;
};

TestSupport::CServedHost* TunnelServedHost::s_host = nullptr;
std::string TunnelServedHost::s_why;

TEST_F(TunnelServedHost, PullsLiveWithDigest)
{
    client = new CTunnelClient();
    ASSERT_EQ(client->init(s_host->url(1, 0, true).c_str(), owner.GetID(), 0, false, CTunnelClient::MsgProc()), 0);
    pullSeconds(3);
}

TEST_F(TunnelServedHost, WrongPasswordIsRefused)
{
    client = new CTunnelClient();
    std::string url = s_host->url(1, 0, false);
    // The URL was asked for without credentials, so the wrong ones can go in right behind "//".
    url.insert(url.find("//") + 2, "admin:not-the-password@");
    ASSERT_EQ(client->init(url.c_str(), owner.GetID(), 0, false, CTunnelClient::MsgProc()), 0);
    long code = 0;
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_FAIL, 20s, &code));
    // init succeeded; the refusal arrives as a failure message that carries the RTSP status 401,
    // and READY must not have come before it.
    EXPECT_EQ(code, static_cast<long>(rtspStatusCode(401)));
    EXPECT_EQ(owner.count(MSG_RTSP_READY), 0);
}

TEST_F(TunnelServedHost, PullsOverTlsTrustingTheHostsIdentity)
{
    client = new CTunnelClient();
    std::string pem = s_host->tlsIdentityPath();
    // Verification stays on here. The host's identity file is what makes its self-signed
    // certificate acceptable.
    ASSERT_EQ(client->init(tlsUrl(s_host->password()).c_str(), owner.GetID(), 3, {}, pem.data(), false,
                           CTunnelClient::MsgProc(&CTextLog::onText, &texts)),
              0);
    pullSeconds(2);
    // Track URLs under an rtsps:// base are used as they are, not joined twice.
    int setups = 0;
    for (const std::string& text : texts.texts()) {
        // Comparing at position 0 only makes this a prefix test, so other logged requests and
        // answers are passed over.
        if (text.rfind("SETUP ", 0) != 0)
            continue;
        ++setups;
        const std::string line = text.substr(0, text.find("\r\n"));
        EXPECT_EQ(line.find("rtsps://", 1), line.find("rtsps://")) << line;
        EXPECT_NE(line.find("/trackID="), std::string::npos) << line;
    }
    // One SETUP for the video track and one for the audio track; this also proves that the loop
    // found something to check.
    EXPECT_EQ(setups, 2);
}

TEST_F(TunnelServedHost, PullsOverTlsWithVerificationTurnedOff)
{
    client = new CTunnelClient();
    // Has to be set before init, which starts the connection.
    client->settings().tls_no_verify = true;
    ASSERT_EQ(client->init(tlsUrl(s_host->password()).c_str(), owner.GetID(), 8, {}, nullptr, false,
                           CTunnelClient::MsgProc()),
              0);
    pullSeconds(2);
}

TEST_F(TunnelServedHost, UntrustedTlsIdentityFailsTheConnect)
{
    // The system store does not know the host's self-signed identity.
    client = new CTunnelClient();
    // The same call as with verification turned off, without that setting, so the failure can only
    // come from the check of the certificate.
    ASSERT_EQ(client->init(tlsUrl(s_host->password()).c_str(), owner.GetID(), 8, {}, nullptr, false,
                           CTunnelClient::MsgProc()),
              0);
    long code = 0;
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_FAIL, 20s, &code));
    EXPECT_EQ(code, static_cast<long>(rtspCodeConnectFailed));
    EXPECT_EQ(owner.count(MSG_RTSP_READY), 0);
}

#endif

} // namespace
