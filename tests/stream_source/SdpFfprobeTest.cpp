// The SDP written from real frames of the test clips, read by ffprobe.
#include "support/MissingPeer.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Flumen/SdpMaker.h"
#include "support/Ffprobe.h"
#include "support/PrivateFrames.h"
#include "support/TestMedia.h"
#include "system/ChildProcess.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Ostrel::Flumen;

namespace {

struct Clip {
    const char* file;
    const char* videoCodec; // null: no video
    const char* audioCodec;
};

class SdpFromClip : public ::testing::TestWithParam<Clip> {};

// ffprobe's stream of a codec type, null when none.
const Json::Value* streamOf(const Json::Value& probe, const char* type)
{
    for (const Json::Value& s : probe["streams"])
        if (s["codec_type"].asString() == type)
            return &s;
    return nullptr;
}

using TestSupport::probeSdp;

} // namespace

TEST_P(SdpFromClip, FfprobeReadsCodecsAndRates)
{
    const Clip& clip = GetParam();
    const std::string path = TestSupport::testMediaFile(clip.file);
    if (path.empty() || !TestSupport::ffprobeAvailable())
        FLUMEN_SKIP_OR_FAIL() << "ffprobe or test media missing";
    std::vector<Corsa::CMediaFrame> frames;
    std::string error;
    ASSERT_TRUE(TestSupport::readMediaFrames(path, frames, error, 200)) << error;

    CSdpMaker maker;
    VideoEncodeInfo video;
    AudioEncodeInfo audio;
    audio.tracks[0].configured = 1;
    for (Corsa::CMediaFrame& f : frames) {
        if (f.getType() == 'I' && !video.valid) {
            ASSERT_EQ(maker.init_video_encode_info(f, video), 0);
        }
        if (f.getType() == 'A' && !audio.valid) {
            ASSERT_EQ(maker.init_audio_encode_info(f, audio), 0);
        }
    }
    ASSERT_EQ(maker.init(), 0);
    ASSERT_EQ(maker.init_live_range(), 0);
    if (clip.videoCodec) {
        ASSERT_EQ(video.valid, 1);
        ASSERT_EQ(maker.init_video_sdp(video), 0);
    }
    ASSERT_EQ(audio.valid, 1);
    ASSERT_EQ(maker.init_audio_sdp(audio), 0);
    // A description read from a file needs the address its RTP arrives at,
    // which an RTSP answer leaves to the session.
    ASSERT_EQ(maker.getSdpParser()->addConnectionToSession("127.0.0.1", 0, 0, "IN", 4), 0);
    const std::string sdp = maker.getSdpParser()->getStream();

    Json::Value source;
    ASSERT_TRUE(TestSupport::probeFile(path, source));
    TestSupport::CTempFolder dir("flumen-sdp");
    const std::string sdpFile = dir.file("stream.sdp");
    ASSERT_TRUE(TestSupport::writeFile(sdpFile, sdp));
    Json::Value probe;
    ASSERT_TRUE(probeSdp(sdpFile, probe)) << sdp;

    if (clip.videoCodec) {
        const Json::Value* v = streamOf(probe, "video");
        const Json::Value* sv = streamOf(source, "video");
        ASSERT_TRUE(v && sv) << sdp;
        EXPECT_EQ((*v)["codec_name"].asString(), clip.videoCodec);
        EXPECT_EQ(video.width, (*sv)["width"].asUInt());
        EXPECT_EQ(video.height, (*sv)["height"].asUInt());
    }
    const Json::Value* a = streamOf(probe, "audio");
    const Json::Value* sa = streamOf(source, "audio");
    ASSERT_TRUE(a && sa) << sdp;
    EXPECT_EQ((*a)["codec_name"].asString(), clip.audioCodec);
    EXPECT_EQ((*a)["sample_rate"].asString(), (*sa)["sample_rate"].asString()) << sdp;
    EXPECT_EQ((*a)["channels"].asInt(), (*sa)["channels"].asInt()) << sdp;
}

INSTANTIATE_TEST_SUITE_P(Clips, SdpFromClip,
                         ::testing::Values(Clip{"h264_aac.mp4", "h264", "aac"}, Clip{"h265_aac.mp4", "hevc", "aac"},
                                           Clip{"g711a.wav", nullptr, "pcm_alaw"},
                                           Clip{"g711u.wav", nullptr, "pcm_mulaw"}),
                         [](const ::testing::TestParamInfo<Clip>& info) {
                             std::string name = info.param.file;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });
