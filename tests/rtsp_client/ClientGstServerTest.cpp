// The client against a real server (gst-rtsp-server): a whole clip pulled
// over TCP interleaved, with and without authentication, keep-alive with a
// short server time-out, and a server that stops answering.
#include "support/MissingPeer.h"
#include "ClientTestSupport.h"

#include "Rtsp/Client/RtspClientDefs.h"

#include "support/Ffprobe.h"
#include "support/TestMedia.h"

#include "Corsa/OXFrame.h"

#include <gtest/gtest.h>

using namespace ClientTest;
using namespace Ostrel::Flumen;

namespace {

class GstServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!CGstServer::available())
            FLUMEN_SKIP_OR_FAIL() << "python3-gi with gst-rtsp-server missing";
        clip = TestSupport::testMediaFile(clipName());
        if (clip.empty())
            FLUMEN_SKIP_OR_FAIL() << "test media missing";
        if (!TestSupport::ffprobeAvailable() || !TestSupport::countClipPackets(clip, counts))
            FLUMEN_SKIP_OR_FAIL() << "ffprobe missing";
    }

    void TearDown() override
    {
        if (client)
            client->close();
        EXPECT_TRUE(CTestClient::waitAllGone(10s));
        server.reset();
    }

    virtual std::string clipName() const { return "h264_aac.mp4"; }

    bool startServer(const std::vector<std::string>& args = {})
    {
        server = std::make_unique<CGstServer>(clip, args);
        return server->running();
    }

    CTestClient* start(const std::string& url, std::function<void(CTestClient&)> configure = {})
    {
        client = new CTestClient();
        if (configure)
            configure(*client);
        EXPECT_EQ(client->init(url.c_str(), owner.GetID(), -1, false, CTestClient::MsgProc()), 0);
        return client;
    }

    // READY, frame procedures on both tracks, then PLAY.
    void playAll()
    {
        ASSERT_TRUE(owner.waitFor(MSG_RTSP_READY, 20s));
        ASSERT_EQ(client->attachDataProc(0, RtspClientDataProc(&CFrameCollector::onFrame, &frames)), 0);
        ASSERT_EQ(client->attachDataProc(1, RtspClientDataProc(&CFrameCollector::onFrame, &frames)), 0);
        ASSERT_EQ(client->play(-1), 0);
        ASSERT_TRUE(owner.waitFor(MSG_RTSP_PLAY, 20s));
    }

    // The whole clip, or as much as arrives in generous time.
    void waitClip()
    {
        EXPECT_TRUE(frames.waitCount(0, counts.video, 30s));
        EXPECT_TRUE(frames.waitCount(1, counts.audio > 3 ? counts.audio - 3 : 0, 10s));
        std::this_thread::sleep_for(500ms); // anything extra would show now
    }

    std::string clip;
    TestSupport::ClipPacketCounts counts;
    std::unique_ptr<CGstServer> server;
    COwner owner;
    CFrameCollector frames;
    CTestClient* client = nullptr;
};

void expectClipFrames(CFrameCollector& frames, const TestSupport::ClipPacketCounts& counts)
{
    auto video = frames.frames(0);
    auto audio = frames.frames(1);
    size_t keys = 0;
    for (auto& f : video) {
        EXPECT_EQ(Corsa::COXFrame::CheckFrameHeadFlag(f.getBuffer(), static_cast<uint32_t>(f.size()), true), 0);
        ASSERT_TRUE(f.getType() == 'I' || f.getType() == 'P') << f.getType();
        keys += f.getType() == 'I';
    }
    for (auto& f : audio) {
        EXPECT_EQ(Corsa::COXFrame::CheckFrameHeadFlag(f.getBuffer(), static_cast<uint32_t>(f.size()), true), 0);
        EXPECT_EQ(f.getType(), 'A');
    }
    EXPECT_EQ(video.size(), counts.video);
    EXPECT_EQ(keys, counts.keys);
    // The server may leave out the encoder's priming blocks at the start.
    EXPECT_NEAR(static_cast<double>(audio.size()), static_cast<double>(counts.audio), 3.0);
    ASSERT_FALSE(video.empty());
    EXPECT_EQ(video.front().getType(), 'I');
}

TEST_F(GstServerTest, PullsTheWholeClipOverTcp)
{
    ASSERT_TRUE(startServer());
    start(server->url());
    playAll();
    waitClip();
    expectClipFrames(frames, counts);
    EXPECT_EQ(owner.count(MSG_RTSP_FAIL), 0);
}

struct AuthCase {
    const char* scheme;
    bool inUrl;
};

class GstAuth : public GstServerTest, public ::testing::WithParamInterface<AuthCase> {};

TEST_P(GstAuth, RightPasswordPlaysWrongOneFails)
{
    ASSERT_TRUE(startServer({"--auth", GetParam().scheme, "--user", "viewer", "--password", "s3cret"}));
    if (GetParam().inUrl)
        start(server->url("viewer:s3cret@"));
    else
        start(server->url(), [](CTestClient& c) { c.setAuthrization("viewer", "s3cret"); });
    playAll();
    waitClip();
    expectClipFrames(frames, counts);
    client->close();
    client = nullptr;

    COwner second;
    auto* wrong = new CTestClient();
    wrong->setAuthrization("viewer", "wrong");
    ASSERT_EQ(wrong->init(server->url().c_str(), second.GetID(), -1, false, CTestClient::MsgProc()), 0);
    long code = 0;
    EXPECT_TRUE(second.waitFor(MSG_RTSP_FAIL, 20s, &code));
    EXPECT_EQ(code, static_cast<long>(rtspStatusCode(401)));
    EXPECT_EQ(wrong->getErrorCode(), rtspClientCause(401));
    EXPECT_FALSE(second.waitFor(MSG_RTSP_READY, 10ms));
    wrong->close();
}

INSTANTIATE_TEST_SUITE_P(Schemes, GstAuth,
                         ::testing::Values(AuthCase{"basic", false}, AuthCase{"digest", false},
                                           AuthCase{"digest", true}),
                         [](const ::testing::TestParamInfo<AuthCase>& info) {
                             return std::string(info.param.scheme) + (info.param.inUrl ? "InUrl" : "");
                         });

class GstKeepAlive : public GstServerTest {
protected:
    std::string clipName() const override { return "default.mp4"; }
};

TEST_F(GstKeepAlive, ShortServerTimeoutKeepsTheSessionAndSilenceEndsIt)
{
    ASSERT_TRUE(startServer({"--timeout", "3"}));
    start(server->url(), [](CTestClient& c) { c.settings().limit_alive_interval = false; });
    playAll();
    // Well past the server's time-out: still streaming, nothing failed.
    std::this_thread::sleep_for(6s);
    size_t before = frames.frames(0).size();
    EXPECT_TRUE(frames.waitCount(0, before + 10, 5s));
    EXPECT_EQ(owner.count(MSG_RTSP_FAIL), 0);

    server->freeze();
    auto frozenAt = std::chrono::steady_clock::now();
    long code = 0;
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_FAIL, 15s, &code));
    // Within the keep-alive time (3 s) and one check period.
    EXPECT_LT(std::chrono::steady_clock::now() - frozenAt, 8s);
    EXPECT_EQ(code, static_cast<long>(rtspCodeTimeout));
    EXPECT_EQ(client->getErrorCode(), rtspClientCause(408, 1));
}

TEST_F(GstKeepAlive, VanishedServerIsARemoteClose)
{
    ASSERT_TRUE(startServer());
    start(server->url());
    playAll();
    EXPECT_TRUE(frames.waitCount(0, 5, 10s));
    server->kill();
    long code = 0;
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_FAIL, 15s, &code));
    EXPECT_EQ(code, static_cast<long>(rtspCodeSendFailed));
    EXPECT_EQ(client->getErrorCode(), rtspClientCause(601, 3));
}

} // namespace
