// Our two RTMP clients against our RTMP server: the push client publishes a
// clip into flumen-host, whose sink records it, and the pull client plays
// the recording back. H.265 goes this way too, as no real peer here carries
// H.265 over RTMP; what comes back is written with the test support and
// read by ffprobe.
#include "RtmpClientTestSupport.h"

#include "components/RtmpComponents.h"
#include "support/Ffprobe.h"
#include "support/MissingPeer.h"
#include "support/PrivateFrames.h"
#include "support/ServedHost.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>

using namespace RtmpClientTest;
namespace Msg = Ostrel::Flumen::RtmpClientMessage;

namespace {

// The names players give recordings: ffmpeg keeps the extension after
// "mp4:", our pull client (like librtmp) leaves it out.
TEST(RtmpVodName, AcceptsPrefixedNamesWithAndWithoutExtension)
{
    const std::pair<const char*, const char*> cases[] = {
        {"vod/a.mp4", "a.mp4"},         {"vod/mp4:a.mp4", "a.mp4"}, {"vod/mp4:a", "a.mp4"},
        {"vod/flv:a", "a.flv"},         {"vod/flv:a.flv", "a.flv"}, {"vod/a", "a"},
        {"vod/mp4:", ""},               {"vod/../x", ""},           {"vod/mp4:..", ""},
        {"live/1", ""},
    };
    for (const auto& [name, want] : cases) {
        std::string got;
        const bool ok = Host::parseRtmpVodName(name, got);
        EXPECT_EQ(ok, *want != '\0') << name;
        if (ok) {
            EXPECT_EQ(got, want) << name;
        }
    }
}

#ifdef FLUMEN_HOST_BINARY

// One host for the suite on a media folder of its own (the recordings of
// pushed streams land there), publishing and playing without tokens.
class RtmpRoundTrip : public ::testing::TestWithParam<std::pair<const char*, const char*>> {
protected:
    static void SetUpTestSuite()
    {
        s_media = std::make_unique<TestSupport::CTempFolder>("rtmp-roundtrip-media");
        const std::string clip = TestSupport::testMediaFile("h264_aac.mp4");
        std::error_code ec;
        if (clip.empty() || !std::filesystem::copy_file(clip, s_media->file("h264_aac.mp4"), ec)) {
            s_why = "test media missing";
            return;
        }
        s_host = std::make_unique<TestSupport::CServedHost>();
        s_host->setExtraArgs({"--media", s_media->path(), "--rtmp-auth", "none"});
        if (!s_host->startSingleClipCamera(FLUMEN_HOST_BINARY, "RTMP-RT", s_why))
            s_host.reset();
    }
    static void TearDownTestSuite()
    {
        if (s_host)
            s_host->stop();
        s_host.reset();
        s_media.reset();
    }
    void SetUp() override
    {
        if (!peersPresent())
            FLUMEN_SKIP_OR_FAIL() << "ffmpeg or ffprobe missing";
        if (!s_host)
            FLUMEN_SKIP_OR_FAIL() << s_why;
    }
    void TearDown() override
    {
        std::string why;
        if (s_host) {
            EXPECT_TRUE(s_host->healthy(why)) << why;
        }
    }
    static std::string url(const std::string& path)
    {
        return "rtmp://127.0.0.1:" + std::to_string(s_host->rtmpPort()) + "/" + path;
    }
    static std::set<std::string> recordings()
    {
        std::set<std::string> names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(s_media->path(), ec)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("ch0_", 0) == 0 && entry.path().extension() == ".mp4")
                names.insert(name);
        }
        return names;
    }
    // The recording that was not there before, once the sink has renamed it
    // into place.
    static std::string newRecording(const std::set<std::string>& before, int timeoutMs)
    {
        const auto start = Clock::now();
        while (msSince(start) < timeoutMs) {
            for (const std::string& name : recordings())
                if (!before.count(name))
                    return name;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "";
    }

    static std::unique_ptr<TestSupport::CTempFolder> s_media;
    static std::unique_ptr<TestSupport::CServedHost> s_host;
    static std::string s_why;
};

std::unique_ptr<TestSupport::CTempFolder> RtmpRoundTrip::s_media;
std::unique_ptr<TestSupport::CServedHost> RtmpRoundTrip::s_host;
std::string RtmpRoundTrip::s_why;

using RtmpRoundTripMissing = RtmpRoundTrip;

// Pushed, recorded, pulled back: every picture and key frame of the clip
// returns in its codec, decodes, and the audio is all there.
TEST_P(RtmpRoundTrip, PushedClipPullsBackFrameForFrame)
{
    const std::string clip = GetParam().first;
    const std::string codec = GetParam().second;
    std::vector<Corsa::CMediaFrame> frames;
    if (!loadClip(clip, frames))
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    size_t video = 0, keys = 0, audio = 0;
    for (const Corsa::CMediaFrame& f : frames) {
        video += f.getType() != 'A';
        keys += f.getType() == 'I';
        audio += f.getType() == 'A';
    }

    const std::set<std::string> before = recordings();
    std::string failure;
    ASSERT_TRUE(pushClip(url("live/roundtrip"), frames, failure)) << failure;
    const std::string recording = newRecording(before, 15000);
    ASSERT_FALSE(recording.empty()) << "no recording of the push";
    Json::Value info;
    ASSERT_TRUE(TestSupport::probeFile(s_media->file(recording), info));
    EXPECT_EQ(info["streams"][0]["codec_name"].asString(), codec) << recording;

    auto client = makePullClient();
    ASSERT_TRUE(client);
    COwner owner;
    CFrameSink sink;
    ASSERT_TRUE(startPull(*client, owner, sink, url("vod/" + recording)));
    // The recording plays to its end, which reaches the owner.
    ASSERT_TRUE(owner.waitFor(Msg::streamEnded, 30000)) << "video frames: " << sink.count(0);
    EXPECT_EQ(owner.count(Msg::failed), 0);
    EXPECT_EQ(client->close(), 0);
    EXPECT_EQ(sink.count(0), video);
    EXPECT_NEAR(static_cast<double>(sink.count(1)), static_cast<double>(audio), 2.0);

    TestSupport::CTempFolder out("rtmp-roundtrip");
    const std::string pulled = out.file("pulled.mp4");
    std::string error;
    ASSERT_TRUE(TestSupport::writeMediaFrames(sink.frames(), pulled, error)) << error;
    Json::Value pulledInfo;
    ASSERT_TRUE(TestSupport::probeFile(pulled, pulledInfo));
    std::set<std::string> codecs;
    for (const Json::Value& s : pulledInfo["streams"])
        codecs.insert(s["codec_name"].asString());
    EXPECT_TRUE(codecs.count(codec)) << pulledInfo.toStyledString();
    EXPECT_TRUE(codecs.count("aac")) << pulledInfo.toStyledString();
    TestSupport::ClipPacketCounts got;
    ASSERT_TRUE(TestSupport::countClipPackets(pulled, got));
    EXPECT_EQ(got.video, video);
    EXPECT_EQ(got.keys, keys);
    EXPECT_EQ(TestSupport::countDecodedFrames(pulled, "v:0"), static_cast<long>(video));
    EXPECT_GT(TestSupport::countDecodedFrames(pulled, "a:0"), static_cast<long>(audio) - 3);
}

// A recording the server does not have ends the pull as a failure, in
// the time of the server's answer rather than the keep-alive's.
TEST_F(RtmpRoundTripMissing, UnknownRecordingFailsThePull)
{
    auto client = makePullClient();
    ASSERT_TRUE(client);
    COwner owner;
    CFrameSink sink;
    const auto start = Clock::now();
    startPull(*client, owner, sink, url("vod/no-such-recording.mp4"));
    EXPECT_TRUE(owner.waitFor(Msg::failed, 15000));
    EXPECT_LT(msSince(start), 5000);
    EXPECT_EQ(sink.count(0), 0u);
    client->close();
}

INSTANTIATE_TEST_SUITE_P(Clips, RtmpRoundTrip,
                         ::testing::Values(std::make_pair("h264_aac.mp4", "h264"), std::make_pair("h265_aac.mp4", "hevc")),
                         [](const auto& info) { return std::string(info.param.second); });

#endif

} // namespace
