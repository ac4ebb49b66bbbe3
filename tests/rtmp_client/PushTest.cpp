// The push client against real servers: nginx's RTMP module (read back by
// ffprobe and decoded by ffmpeg) and ffmpeg listening as the server, whose
// recording must hold every frame pushed.
#include "RtmpClientTestSupport.h"

#include "Flumen/RtmpPushClient.h"
#include "RtmpPeerHarness.h"
#include "support/Ffprobe.h"
#include "support/MissingPeer.h"
#include "support/ServedHost.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace RtmpClientTest;
using Ostrel::Flumen::CRtmpPushClient;
namespace Msg = Ostrel::Flumen::RtmpClientMessage;

namespace {

bool parseJson(const std::string& out, Json::Value& root)
{
    size_t start = out.find('{');
    if (start == std::string::npos)
        return false;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    return reader->parse(out.data() + start, out.data() + out.size(), &root, &errors);
}

} // namespace

TEST(RtmpPushClient, PublishesToNginxForFfprobeAndFfmpeg)
{
    if (!peersPresent() || !nginxPresent())
        FLUMEN_SKIP_OR_FAIL() << "ffmpeg, ffprobe, nginx or its modules missing";
    std::vector<Corsa::CMediaFrame> frames;
    if (!loadClip("h264_aac.mp4", frames))
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    TestSupport::CTempFolder dir("rtmp-push");
    CNginx nginx(dir, "application live { live on; }");
    ASSERT_TRUE(nginx.ready()) << nginx.log();
    const std::string url = "rtmp://127.0.0.1:" + std::to_string(nginx.port()) + "/live/s";
    // Both players wait at nginx until the stream is published; a live
    // stream keeps them after its publisher left, so they stop by count.
    Host::CChildProcess probe, decode;
    ASSERT_EQ(probe.start({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name:packet=codec_type,flags",
                           "-read_intervals", "%+#200", "-of", "json", url}),
              0);
    ASSERT_EQ(decode.start({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-i", url, "-t", "3", "-f",
                            "null", "-"}),
              0);
    // Both are players before the stream starts, or they would miss its start.
    const auto start = Clock::now();
    auto players = [&] {
        const std::string log = nginx.log();
        size_t n = 0;
        for (size_t at = log.find("play: name='s'"); at != std::string::npos; at = log.find("play: name='s'", at + 1))
            ++n;
        return n;
    };
    while (players() < 2 && msSince(start) < 20000)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(players(), 2u) << nginx.log();
    std::string failure;
    ASSERT_TRUE(pushClip(url, frames, failure)) << failure << nginx.log();
    ASSERT_TRUE(probe.wait(30000)) << probe.output();
    ASSERT_TRUE(decode.wait(30000)) << decode.output();
    EXPECT_EQ(decode.exitCode(), 0) << decode.output();
    EXPECT_EQ(decode.output(), "") << "ffmpeg decoded with errors";
    Json::Value root;
    ASSERT_TRUE(parseJson(probe.output(), root)) << probe.output();
    std::vector<std::string> codecs;
    for (const Json::Value& s : root["streams"])
        codecs.push_back(s["codec_name"].asString());
    EXPECT_NE(std::find(codecs.begin(), codecs.end(), "h264"), codecs.end()) << probe.output();
    EXPECT_NE(std::find(codecs.begin(), codecs.end(), "aac"), codecs.end()) << probe.output();
    size_t video = 0, audio = 0;
    for (const Json::Value& p : root["packets"]) {
        video += p["codec_type"].asString() == "video";
        audio += p["codec_type"].asString() == "audio";
    }
    EXPECT_GT(video, 50u);
    EXPECT_GT(audio, 50u);
    EXPECT_EQ(video + audio, 200u);
}

TEST(RtmpPushClient, FfmpegServerRecordsEveryFrame)
{
    if (!peersPresent())
        FLUMEN_SKIP_OR_FAIL() << "ffmpeg or ffprobe missing";
    std::vector<Corsa::CMediaFrame> frames;
    if (!loadClip("h264_aac.mp4", frames))
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    TestSupport::CTempFolder dir("rtmp-push");
    const int port = TestSupport::freeTcpPort();
    const std::string url = "rtmp://127.0.0.1:" + std::to_string(port) + "/live/s";
    const std::string out = dir.file("out.flv");
    Host::CChildProcess server;
    ASSERT_EQ(server.start({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-listen", "1", "-i", url,
                            "-c", "copy", "-y", out}),
              0);
    std::string failure;
    // ffmpeg listens once it has started: the first attempts may be refused.
    ASSERT_TRUE(pushClip(url, frames, failure, 50)) << failure << " ffmpeg running: " << server.running() << "\n"
                                                    << server.output();
    ASSERT_TRUE(server.wait(30000)) << server.output();
    EXPECT_EQ(server.exitCode(), 0) << server.output();

    std::vector<uint64_t> sent[2];
    size_t keys = 0;
    for (const auto& f : frames) {
        const bool isAudio = f.getType() == 'A';
        sent[isAudio ? 1 : 0].push_back(f.getPts());
        keys += f.getType() == 'I';
    }
    const char* tracks[2] = {"v:0", "a:0"};
    for (int t = 0; t < 2; ++t) {
        std::vector<TestSupport::ProbePacket> got;
        ASSERT_TRUE(TestSupport::probePackets(out, tracks[t], got)) << tracks[t];
        ASSERT_EQ(got.size(), sent[t].size()) << tracks[t];
        size_t gotKeys = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            gotKeys += got[i].key;
            const double want = static_cast<double>(sent[t][i] - sent[t][0]) / 1000.0;
            EXPECT_NEAR(got[i].ptsTime - got[0].ptsTime, want, 0.0011) << tracks[t] << " packet " << i;
        }
        if (t == 0) {
            EXPECT_EQ(gotKeys, keys);
        }
    }
    EXPECT_GT(TestSupport::countDecodedFrames(out, "v:0"), 0);
}

namespace {

// The AMF0 bytes of a number member: key, marker 0, big-endian double.
std::vector<uint8_t> amfNumberMember(const std::string& key, double value)
{
    std::vector<uint8_t> out{static_cast<uint8_t>(key.size() >> 8), static_cast<uint8_t>(key.size())};
    out.insert(out.end(), key.begin(), key.end());
    out.push_back(0);
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(bits >> shift));
    return out;
}

bool contains(const std::vector<uint8_t>& haystack, const std::vector<uint8_t>& needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

bool loadH265(std::vector<Corsa::CMediaFrame>& frames)
{
    if (!loadClip("h265_aac.mp4", frames)) return false;
    frames.resize(std::min<size_t>(frames.size(), 120));
    return true;
}

} // namespace

// The push client's Enhanced RTMP option on the wire, as the test server
// (the server codec behind a scripted publish) reads it (nginx's RTMP module
// relays no extended video tags, so it cannot be the reader here): with it the connect object lists the FourCCs "avc1" and "hvc1",
// an H.265 stream's metadata names the codec 1752589105 ("hvc1") and its
// video tags are in the extended form; without it none of that, codec id 12.
TEST(RtmpPushClient, EnhancedRtmpOptionReachesTheWire)
{
    std::vector<Corsa::CMediaFrame> frames;
    if (!loadH265(frames))
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    for (const bool enhanced : {true, false}) {
        COneConnectionServer server;
        std::string failure;
        const bool pushed = pushClip(server.url("live/s"), frames, failure, 1, enhanced);
        RtmpPeer::ServerResult result = server.result();
        ASSERT_TRUE(pushed) << failure;
        ASSERT_TRUE(result.published) << result.failure;
        Ostrel::Flumen::Variant& object = result.connectObject;
        ASSERT_EQ(object, Ostrel::Flumen::VariantType::VT_MAP);
        if (enhanced) {
            ASSERT_TRUE(object.HasKey("fourCcList"));
            Ostrel::Flumen::Variant& list = object["fourCcList"];
            ASSERT_EQ(list.MapSize(), 2u);
            EXPECT_EQ(static_cast<std::string>(list[0u]), "avc1");
            EXPECT_EQ(static_cast<std::string>(list[1u]), "hvc1");
        } else {
            EXPECT_FALSE(object.HasKey("fourCcList"));
        }
        ASSERT_FALSE(result.tags.empty());
        ASSERT_EQ(result.tags.front().type, 18) << "the metadata first";
        EXPECT_TRUE(contains(result.tags.front().body, amfNumberMember("videocodecid", enhanced ? 1752589105.0 : 12.0)))
            << "enhanced " << enhanced;
        expectH265Tags(result.tags, enhanced, 40);
    }
}
