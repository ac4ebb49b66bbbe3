// flumen-host's RTMP server with its default token check: the tokenised
// play and publish URLs of its owner-only stream-urls file work with ffmpeg
// as often as needed while the host runs; plays and publishes without a
// token, with another stream's token or a forged one are refused.
#include "RtmpPeers.h"
#include "support/MissingPeer.h"
#include "support/ServedHost.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace RtmpServerTest;
using TestSupport::ProbePacket;

namespace {

#ifndef FLUMEN_HOST_BINARY
#define FLUMEN_HOST_BINARY ""
#endif

constexpr const char* clipName = "h264_aac.mp4";

class HostTokens : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_media = std::make_unique<TestSupport::CTempFolder>("rtmp-token-media");
        const std::string clip = TestSupport::testMediaFile(clipName);
        std::error_code ec;
        if (clip.empty() || !std::filesystem::copy_file(clip, s_media->file(clipName), ec)) return;
        s_host = std::make_unique<TestSupport::CServedHost>();
        s_host->setExtraArgs({"--media", s_media->path()});
        if (!s_host->startSingleClipCamera(FLUMEN_HOST_BINARY, "RTMP-TOKENS", s_why)) s_host.reset();
    }
    static void TearDownTestSuite()
    {
        if (s_host) s_host->stop();
        s_host.reset();
        s_media.reset();
    }
    void SetUp() override
    {
        if (std::string(FLUMEN_HOST_BINARY).empty() || !peersPresent())
            FLUMEN_SKIP_OR_FAIL() << "flumen-host, ffmpeg or ffprobe missing";
        ASSERT_TRUE(s_host) << s_why;
        m_prefix = "rtmp://127.0.0.1:" + std::to_string(s_host->rtmpPort()) + "/";
        m_play = s_host->streamUrl(m_prefix + "live/1;");
        m_publish = s_host->streamUrl(m_prefix + "live/pub;");
        ASSERT_FALSE(m_play.empty()) << "a tokenised play URL in stream-urls";
        ASSERT_FALSE(m_publish.empty()) << "a tokenised publish URL in stream-urls";
    }
    void TearDown() override
    {
        std::string why;
        if (s_host) {
            EXPECT_TRUE(s_host->healthy(why)) << why;
        }
    }
    static std::string tokenOf(const std::string& url) { return url.substr(url.rfind(";token=")); }

    static std::unique_ptr<TestSupport::CTempFolder> s_media;
    static std::unique_ptr<TestSupport::CServedHost> s_host;
    static std::string s_why;
    std::string m_prefix, m_play, m_publish;
};

std::unique_ptr<TestSupport::CTempFolder> HostTokens::s_media;
std::unique_ptr<TestSupport::CServedHost> HostTokens::s_host;
std::string HostTokens::s_why;

// ffmpeg reads 2 s of url into video and audio; true when it ended well.
bool played(const std::string& url, std::vector<ProbePacket>& video, std::vector<ProbePacket>& audio,
            std::string& log)
{
    TestSupport::CTempFolder out("rtmp-token-play");
    if (!run({"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-i", url, "-t", "2", "-c", "copy", "-f", "flv", "-y",
              out.file("play.flv")},
             log, 30000))
        return false;
    return packetsOf(out.file("play.flv"), video, audio);
}

// ffmpeg reads 2 s of url; true when it ended well with pictures.
bool plays(const std::string& url, std::string& log)
{
    std::vector<ProbePacket> video, audio;
    return played(url, video, audio, log) && video.size() > 30 && !audio.empty();
}

} // namespace

// The listed URLs outlive the library's one-use, one-minute tokens: each
// works again and again while the host runs.
TEST_F(HostTokens, FfmpegPlaysTheListedUrlRepeatedly)
{
    for (int i = 0; i < 2; ++i) {
        std::string log;
        EXPECT_TRUE(plays(m_play, log)) << "play " << i << ": " << log;
    }
}

// One player after another, each while the one before is still being
// taken down: every one starts with the GOP under way and gets the 2 s of
// pictures it asked for (the clip has 25 a second), with no gap in time.
// The pauses between them spread their starts over a GOP, so that some
// begin after a key frame the one before never saw.
TEST_F(HostTokens, PlayersInTurnGetTheirWholeStartWithNoHole)
{
    const std::string flv = s_host->streamUrl("http://127.0.0.1:" + std::to_string(s_host->flvPort()) + "/live/1.flv;");
    ASSERT_FALSE(flv.empty()) << "a tokenised HTTP-FLV URL in stream-urls";
    for (const std::string& url : {m_play, flv}) {
        const std::string kind = url.substr(0, url.find(':'));
        for (int i = 0; i < 6; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150 * i));
            std::vector<ProbePacket> video, audio;
            std::string log;
            ASSERT_TRUE(played(url, video, audio, log)) << kind << " play " << i << ": " << log;
            EXPECT_EQ(video.size(), 50u) << kind << " play " << i;
            ASSERT_FALSE(video.empty()) << kind << " play " << i;
            EXPECT_TRUE(video.front().key) << kind << " play " << i;
            for (size_t k = 1; k < video.size(); ++k)
                EXPECT_LT(video[k].ptsTime - video[k - 1].ptsTime, 0.1)
                    << kind << " play " << i << ": a hole after " << video[k - 1].ptsTime << " s";
        }
    }
}

TEST_F(HostTokens, PlaysAndPublishesWithoutTheirOwnTokenAreRefused)
{
    std::string forged = tokenOf(m_play);
    forged.back() = forged.back() == '0' ? '1' : '0';
    struct Case {
        std::string url;
        const char* why;
    };
    const Case plays_[] = {
        {m_prefix + "live/1", "no token"},
        {m_prefix + "live/1" + tokenOf(m_publish), "the publish URL's token"},
        {m_prefix + "live/1" + forged, "a forged tag"},
        {m_prefix + "live/1;token=00112233445566778899aabbccddeeff.00112233445566778899aabbccddeeff", "unknown token"},
    };
    for (const Case& c : plays_) {
        std::string log;
        EXPECT_FALSE(plays(c.url, log)) << c.why;
        EXPECT_NE(log.find("Server error: play refused: the stream token is missing or wrong"), std::string::npos)
            << c.why << ": " << log;
    }
    const Case publishes[] = {
        {m_prefix + "live/pub", "no token"},
        {m_prefix + "live/pub" + tokenOf(m_play), "the play URL's token"},
    };
    for (const Case& c : publishes) {
        std::string log;
        EXPECT_FALSE(run({"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-re", "-i",
                          TestSupport::testMediaFile(clipName), "-t", "2", "-c", "copy", "-f", "flv", c.url},
                         log, 30000))
            << c.why;
        EXPECT_NE(log.find("Server error: publish refused"), std::string::npos) << c.why << ": " << log;
    }
    std::string log;
    EXPECT_TRUE(plays(m_play, log)) << "the refusals leave the good URL working: " << log;
}

// The listed recordings URL ("vod/*"): with a recording's name for the "*"
// it plays that recording; its token opens no live stream and nothing
// below the folder.
TEST_F(HostTokens, ListedRecordingsUrlPlaysARecording)
{
    const std::string listed = s_host->streamUrl(m_prefix + "vod/*;");
    ASSERT_FALSE(listed.empty()) << "a tokenised recordings URL in stream-urls";
    const std::string token = tokenOf(listed);
    for (int i = 0; i < 2; ++i) {
        TestSupport::CTempFolder out("rtmp-token-vod");
        std::string log;
        ASSERT_TRUE(run({"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-rtmp_live", "recorded", "-i",
                         m_prefix + "vod/" + clipName + token, "-t", "2", "-c", "copy", "-f", "flv", "-y",
                         out.file("vod.flv")},
                        log, 30000))
            << "play " << i << ": " << log;
        std::vector<ProbePacket> video, audio;
        EXPECT_TRUE(packetsOf(out.file("vod.flv"), video, audio));
        EXPECT_GT(video.size(), 30u);
    }
    for (const std::string& path : {std::string("live/1"), std::string("vod/x/") + clipName}) {
        std::string log;
        EXPECT_FALSE(plays(m_prefix + path + token, log)) << path;
    }
    std::string log;
    EXPECT_FALSE(plays(m_prefix + "vod/" + clipName + tokenOf(m_play), log)) << "a live play's token";
}

// The listed publish URL is accepted and its stream is written as a recording.
TEST_F(HostTokens, FfmpegPublishesWithTheListedUrl)
{
    std::string log;
    ASSERT_TRUE(run({"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-re", "-i",
                     TestSupport::testMediaFile(clipName), "-t", "3", "-c", "copy", "-f", "flv", m_publish},
                    log, 30000))
        << log;
    EXPECT_TRUE(s_host->waitForOutput("pushed stream recorded as", 15000));
}

// Last, since it stops the host to read its whole log.
TEST_F(HostTokens, StreamUrlsAreOwnerOnlyAndStayOutOfTheLog)
{
    struct stat st{};
    ASSERT_EQ(stat(s_host->configFile("stream-urls").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string why;
    EXPECT_TRUE(s_host->healthy(why)) << why;
    s_host->stop();
    const std::string output = s_host->output();
    for (const std::string& url : {m_play, m_publish}) {
        const std::string token = tokenOf(url).substr(7);
        EXPECT_EQ(output.find(token.substr(0, token.find('.'))), std::string::npos) << "a token in the log";
    }
    s_host.reset();
}
