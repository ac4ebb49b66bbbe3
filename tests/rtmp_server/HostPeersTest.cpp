// flumen-host's RTMP server against real peers: ffmpeg and ffprobe play a
// channel and a recording (to its end, and after a seek), ffmpeg publishes
// into the host's sink, and nginx's RTMP module relays from and into the
// server.
#include "RtmpPeerHarness.h"
#include "RtmpPeers.h"
#include "support/MissingPeer.h"
#include "support/ServedHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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
constexpr const char* audioOnlyName = "g711a.wav";

// One host for the suite, on its own media folder (published streams are
// written there), plays and publishes without tokens.
class HostPeers : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_media = std::make_unique<TestSupport::CTempFolder>("rtmp-host-media");
        const std::string clip = TestSupport::testMediaFile(clipName);
        std::error_code ec;
        if (clip.empty() || !std::filesystem::copy_file(clip, s_media->file(clipName), ec)) return;
        // A recording the host has but a player cannot be given (audio alone).
        const std::string audioOnly = TestSupport::testMediaFile(audioOnlyName);
        if (audioOnly.empty() || !std::filesystem::copy_file(audioOnly, s_media->file(audioOnlyName), ec)) return;
        s_host = std::make_unique<TestSupport::CServedHost>();
        s_host->setExtraArgs({"--media", s_media->path(), "--rtmp-auth", "none"});
        if (!s_host->startSingleClipCamera(FLUMEN_HOST_BINARY, "RTMP-1", s_why)) s_host.reset();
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
            GTEST_SKIP() << "flumen-host, ffmpeg or ffprobe missing";
        ASSERT_TRUE(s_host) << s_why;
    }
    void TearDown() override
    {
        std::string why;
        if (s_host) {
            EXPECT_TRUE(s_host->healthy(why)) << why;
        }
    }
    std::string url(const std::string& path) const
    {
        return "rtmp://127.0.0.1:" + std::to_string(s_host->rtmpPort()) + "/" + path;
    }

    static std::unique_ptr<TestSupport::CTempFolder> s_media;
    static std::unique_ptr<TestSupport::CServedHost> s_host;
    static std::string s_why;
};

std::unique_ptr<TestSupport::CTempFolder> HostPeers::s_media;
std::unique_ptr<TestSupport::CServedHost> HostPeers::s_host;
std::string HostPeers::s_why;

// The clip's own packets.
void clipPackets(std::vector<ProbePacket>& video, std::vector<ProbePacket>& audio)
{
    ASSERT_TRUE(packetsOf(TestSupport::testMediaFile(clipName), video, audio));
}

} // namespace

// A live channel for 5 s: H.264 and AAC decode without errors, the first
// picture is a key frame, and the counts and times are the channel's pace.
TEST_F(HostPeers, FfmpegPlaysLiveChannel)
{
    TestSupport::CTempFolder out("rtmp-live");
    std::string log;
    ASSERT_TRUE(run({"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-i", url("live/1"), "-t", "5", "-c", "copy",
                     "-f", "flv", "-y", out.file("live.flv")},
                    log))
        << log;
    EXPECT_EQ(log.find("rror"), std::string::npos) << log;
    std::vector<ProbePacket> video, audio;
    ASSERT_TRUE(packetsOf(out.file("live.flv"), video, audio));
    // 25 pictures and about 47 AAC blocks a second.
    EXPECT_NEAR(static_cast<double>(video.size()), 125.0, 8.0);
    EXPECT_NEAR(static_cast<double>(audio.size()), 234.0, 16.0);
    ASSERT_FALSE(video.empty());
    EXPECT_TRUE(video.front().key);
    EXPECT_TRUE(rising(video));
    EXPECT_TRUE(rising(audio));
    for (size_t i = 1; i < video.size(); ++i)
        EXPECT_NEAR(video[i].ptsTime - video[i - 1].ptsTime, 0.040, 0.0015) << "picture " << i;
    EXPECT_GT(TestSupport::countDecodedFrames(out.file("live.flv"), "v:0"), 100);
    EXPECT_GT(TestSupport::countDecodedFrames(out.file("live.flv"), "a:0"), 200);
}

// The video frames (not sequence headers) among RTMP media tags.
static std::vector<RtmpPeer::FlvTag> videoFrames(const std::vector<RtmpPeer::FlvTag>& tags)
{
    std::vector<RtmpPeer::FlvTag> frames;
    for (const auto& t : tags)
        if (t.type == 9 && t.body.size() > 5 && t.body[1] == 1) frames.push_back(t);
    return frames;
}

// A player that comes while another plays starts with the GOP under way:
// right behind the sequence headers, the key frame the first player
// already has (not the channel's next one), then its frames without a hole.
TEST_F(HostPeers, ALaterPlayerStartsWithTheKeyFrameAnEarlierOneAlreadyHas)
{
    RtmpPeer::CPlayer first(s_host->rtmpPort(), "live", "1");
    ASSERT_TRUE(first.ok()) << first.failure();
    std::vector<RtmpPeer::FlvTag> had;
    // Inside a GOP: its key frame and two frames after it.
    auto insideGop = [&] {
        const auto frames = videoFrames(had);
        for (size_t i = 0; i + 2 < frames.size(); ++i)
            if (frames[i].body[0] == 0x17 && frames[i + 1].body[0] == 0x27 && frames[i + 2].body[0] == 0x27)
                return true;
        return false;
    };
    while (!insideGop()) ASSERT_TRUE(first.take(1, had)) << first.failure();
    std::vector<uint8_t> lastKey;
    for (const auto& t : videoFrames(had))
        if (t.body[0] == 0x17) lastKey = t.body;

    RtmpPeer::CPlayer later(s_host->rtmpPort(), "live", "1");
    ASSERT_TRUE(later.ok()) << later.failure();
    std::vector<RtmpPeer::FlvTag> got;
    while (videoFrames(got).size() < 5) ASSERT_TRUE(later.take(1, got)) << later.failure();
    ASSERT_FALSE(got.empty());
    bool header = false;
    for (const auto& t : got) {
        if (t.type != 9 || t.body.size() < 2) continue;
        if (t.body[1] == 0) header = true;
        else break;
    }
    EXPECT_TRUE(header) << "the sequence header comes before the first frame";
    const auto frames = videoFrames(got);
    EXPECT_EQ(frames[0].body[0], 0x17);
    EXPECT_TRUE(frames[0].body == lastKey) << "the later player starts with the key frame the first one has";
    for (size_t i = 1; i < frames.size(); ++i) {
        EXPECT_GE(frames[i].timestamp, frames[i - 1].timestamp) << i;
        EXPECT_LE(frames[i].timestamp - frames[i - 1].timestamp, 120u) << "a hole at " << i;
    }
}

// A recording plays to its end: every picture and block of the file, at
// the file's times, and the play ends with the stream (the connection is
// left to the player).
TEST_F(HostPeers, FfmpegPlaysRecordingToItsEnd)
{
    TestSupport::CTempFolder out("rtmp-vod");
    std::string log;
    ASSERT_TRUE(run({"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-rtmp_live", "recorded", "-i",
                     url(std::string("vod/") + clipName), "-c", "copy", "-f", "flv", "-y", out.file("vod.flv")},
                    log, 30000))
        << log;
    std::vector<ProbePacket> video, audio, clipVideo, clipAudio;
    ASSERT_TRUE(packetsOf(out.file("vod.flv"), video, audio));
    clipPackets(clipVideo, clipAudio);
    ASSERT_EQ(video.size(), clipVideo.size());
    for (size_t i = 0; i < video.size(); ++i) {
        EXPECT_NEAR(video[i].ptsTime, clipVideo[i].ptsTime, 0.002) << "picture " << i;
        EXPECT_EQ(video[i].key, clipVideo[i].key) << "picture " << i;
        // Key frames carry their parameter sets in band.
        if (!video[i].key) {
            EXPECT_EQ(video[i].size, clipVideo[i].size) << "picture " << i;
        }
    }
    EXPECT_NEAR(static_cast<double>(audio.size()), static_cast<double>(clipAudio.size()), 1.0);
}

// ffmpeg's RTMP seek: "seek" 2000 ms, and the stream goes on from the key
// frame there at the file's own times.
TEST_F(HostPeers, FfmpegSeeksInRecording)
{
    TestSupport::CTempFolder out("rtmp-seek");
    std::string log;
    ASSERT_TRUE(run({"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-rtmp_live", "recorded", "-ss", "2", "-i",
                     url(std::string("vod/") + clipName), "-copyts", "-c", "copy", "-f", "flv", "-y",
                     out.file("seek.flv")},
                    log, 30000))
        << log;
    std::vector<ProbePacket> video, audio;
    ASSERT_TRUE(packetsOf(out.file("seek.flv"), video, audio));
    ASSERT_FALSE(video.empty());
    EXPECT_TRUE(video.front().key);
    EXPECT_GE(video.front().ptsTime, 1.9);
    EXPECT_LT(video.front().ptsTime, 2.5);
    EXPECT_NEAR(static_cast<double>(video.size()), 50.0, 6.0);
}

// A published stream reaches the host's sink, which writes it as a
// recording that decodes and can be played back over RTMP.
TEST_F(HostPeers, FfmpegPublishIsRecordedAndPlaysBack)
{
    std::string log;
    ASSERT_TRUE(run({"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-re", "-i",
                     TestSupport::testMediaFile(clipName), "-c", "copy", "-f", "flv", url("live/pub")},
                    log, 30000))
        << log;
    ASSERT_TRUE(s_host->waitForOutput("pushed stream recorded as", 15000));
    std::string recording;
    for (const auto& entry : std::filesystem::directory_iterator(s_media->path()))
        if (entry.path().filename().string().rfind("ch0_", 0) == 0) recording = entry.path().filename().string();
    ASSERT_FALSE(recording.empty());
    std::vector<ProbePacket> video, audio, clipVideo, clipAudio;
    ASSERT_TRUE(packetsOf(s_media->file(recording), video, audio));
    clipPackets(clipVideo, clipAudio);
    EXPECT_EQ(video.size(), clipVideo.size()) << "every published picture is written";
    EXPECT_NEAR(static_cast<double>(audio.size()), static_cast<double>(clipAudio.size()), 2.0);
    EXPECT_EQ(TestSupport::countDecodedFrames(s_media->file(recording), "v:0"),
              static_cast<long>(clipVideo.size()));
    TestSupport::CTempFolder out("rtmp-pub");
    ASSERT_TRUE(run({"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-rtmp_live", "recorded", "-i",
                     url("vod/" + recording), "-c", "copy", "-f", "flv", "-y", out.file("back.flv")},
                    log, 30000))
        << log;
    std::vector<ProbePacket> backVideo, backAudio;
    ASSERT_TRUE(packetsOf(out.file("back.flv"), backVideo, backAudio));
    EXPECT_EQ(backVideo.size(), video.size());
}

// nginx pulls the channel from the server as a relay and ffprobe reads it
// from nginx.
TEST_F(HostPeers, NginxPullsFromServer)
{
    if (!nginxPresent()) FLUMEN_SKIP_OR_FAIL() << "nginx or its RTMP module missing";
    TestSupport::CTempFolder dir("rtmp-nginx-pull");
    CNginx nginx(dir, "pull rtmp://127.0.0.1:" + std::to_string(s_host->rtmpPort()) + "/live;");
    ASSERT_TRUE(nginx.ready()) << nginx.log();
    TestSupport::CTempFolder out("rtmp-nginx-pull-out");
    std::string log;
    ASSERT_TRUE(run({"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-i",
                     "rtmp://127.0.0.1:" + std::to_string(nginx.port()) + "/live/1", "-t", "4", "-c", "copy", "-f",
                     "flv", "-y", out.file("relay.flv")},
                    log, 40000))
        << log << nginx.log();
    std::vector<ProbePacket> video, audio;
    ASSERT_TRUE(packetsOf(out.file("relay.flv"), video, audio));
    EXPECT_GT(video.size(), 60u) << nginx.log();
    EXPECT_GT(audio.size(), 100u);
    EXPECT_TRUE(rising(video));
}

// nginx relays a stream ffmpeg publishes to it into the server ("push"),
// whose sink records it.
TEST_F(HostPeers, NginxPushesIntoServer)
{
    if (!nginxPresent()) FLUMEN_SKIP_OR_FAIL() << "nginx or its RTMP module missing";
    TestSupport::CTempFolder dir("rtmp-nginx-push");
    CNginx nginx(dir, "push rtmp://127.0.0.1:" + std::to_string(s_host->rtmpPort()) + "/live;");
    ASSERT_TRUE(nginx.ready()) << nginx.log();
    const auto before = std::filesystem::directory_iterator(s_media->path());
    size_t recordings = 0;
    for (const auto& entry : before) recordings += entry.path().filename().string().rfind("ch0_", 0) == 0;
    std::string log;
    ASSERT_TRUE(run({"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-re", "-i",
                     TestSupport::testMediaFile(clipName), "-c", "copy", "-f", "flv",
                     "rtmp://127.0.0.1:" + std::to_string(nginx.port()) + "/live/relayed"},
                    log, 30000))
        << log;
    nginx.stop();
    ASSERT_TRUE(s_host->waitForOutput("pushed stream recorded as", 15000)) << nginx.log();
    size_t after = 0;
    std::string newest;
    for (const auto& entry : std::filesystem::directory_iterator(s_media->path()))
        if (entry.path().filename().string().rfind("ch0_", 0) == 0) {
            ++after;
            if (entry.path().filename().string() > newest) newest = entry.path().filename().string();
        }
    EXPECT_EQ(after, recordings + 1);
    EXPECT_GT(TestSupport::countDecodedFrames(s_media->file(newest), "v:0"), 50);
}

namespace {

size_t occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The ch0_ recordings of the media folder.
std::vector<std::string> recordingsIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind("ch0_", 0) == 0) names.push_back(entry.path().filename().string());
    return names;
}

} // namespace

// A play of an application or stream the host does not have, or of one
// that fails once taken on, is answered with an error status before the
// close: ffmpeg shows the server's text instead of a bare input/output error.
TEST_F(HostPeers, RefusedPlaysTellThePlayerWhy)
{
    const struct {
        const char* path;
        const char* said;
    } cases[] = {
        {"nosuch/1", "Server error: no such"},
        {"live/99", "Server error: no such"},
        {"vod/missing.mp4", "Server error: no such"},
        {"vod/g711a.wav", "Server error: the stream cannot be played"},
    };
    for (const auto& c : cases) {
        std::string log;
        EXPECT_FALSE(run({"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-i", url(c.path), "-t", "1", "-f",
                          "null", "-"},
                         log, 30000))
            << c.path;
        EXPECT_NE(log.find(c.said), std::string::npos) << c.path << ": " << log;
    }
}

// A publish with G.711 audio, which the host's MP4 recordings cannot hold,
// fails the publisher (no silent exit 0) with the server's reason (not a
// broken pipe on its next write) and leaves no recording.
TEST_F(HostPeers, PublishTheHostCannotRecordFails)
{
    const size_t before = recordingsIn(s_media->path()).size();
    std::string log;
    EXPECT_FALSE(run({"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-re", "-i",
                      TestSupport::testMediaFile(clipName), "-t", "4", "-c:v", "copy", "-c:a", "pcm_alaw", "-ar",
                      "8000", "-ac", "1", "-f", "flv", url("live/pub")},
                     log, 30000))
        << log;
    EXPECT_NE(log.find("Server error: the server cannot record this stream"), std::string::npos) << log;
    EXPECT_EQ(log.find("Broken pipe"), std::string::npos) << log;
    EXPECT_TRUE(s_host->waitForOutput("NetStream.Publish.Failed", 15000));
    EXPECT_TRUE(s_host->waitForOutput("pushed stream left no recording", 15000));
    EXPECT_EQ(recordingsIn(s_media->path()).size(), before);
}

// MP3 audio is not carried: the recording keeps the video, and the log says
// once (not at every frame) that the audio was dropped.
TEST_F(HostPeers, PublishWithMp3AudioKeepsTheVideoAndSaysSoOnce)
{
    const std::vector<std::string> before = recordingsIn(s_media->path());
    const std::string dropped = "is not carried: its frames are dropped";
    const size_t saidBefore = occurrences(s_host->outputNow(), dropped);
    std::string log;
    ASSERT_TRUE(run({"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-re", "-i",
                     TestSupport::testMediaFile(clipName), "-t", "3", "-c:v", "copy", "-c:a", "libmp3lame", "-f",
                     "flv", url("live/pub")},
                    log, 30000))
        << log;
    std::string recording;
    for (int i = 0; i < 150 && recording.empty(); ++i) {
        for (const std::string& name : recordingsIn(s_media->path()))
            if (std::find(before.begin(), before.end(), name) == before.end()) recording = name;
        if (recording.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(recording.empty()) << "a new recording";
    std::vector<ProbePacket> video, audio;
    EXPECT_TRUE(packetsOf(s_media->file(recording), video, audio));
    EXPECT_GT(video.size(), 50u);
    EXPECT_TRUE(audio.empty());
    EXPECT_EQ(occurrences(s_host->outputNow(), dropped), saidBefore + 1);
    // The other tests count the folder's recordings.
    std::error_code ec;
    std::filesystem::remove(s_media->file(recording), ec);
}
