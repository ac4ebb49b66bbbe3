/*
 * Turns test clips into private frames and checks them from several sides. One test reads the
 * header of each frame, one hands damaged copies of a good frame to the parser, and the
 * parameterised one writes the frames to a file and lets ffprobe count what decodes. The last test
 * goes through media frames instead and compares their stamps with their place in the stream. The
 * tests share no state: each reads its own clip, and skips or fails when the clip or a tool is
 * absent.
 */
#include "support/MissingPeer.h"
#include "media/PrivateFrameParser.h"
#include "support/Ffprobe.h"
#include "support/PrivateFrames.h"
#include "support/TestMedia.h"

#include <Corsa/OXFrame.h>

#include <gtest/gtest.h>

using namespace Host;
using TestSupport::testMediaFile;

namespace {

// The private frames made from a clip carry what a receiver reads from them:
// a valid header, the right type byte, the encode type and, for video, the
// picture size and frame rate; the trailer repeats the length.
TEST(PrivateFrames, HeadersDescribeTheClip)
{
    std::string clip = testMediaFile("h265_aac.mp4");
    if (clip.empty())
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    std::vector<Memory::CPacket> frames;
    std::string error;
    ASSERT_TRUE(TestSupport::readPrivateFrames(clip, frames, error, 200)) << error;
    ASSERT_EQ(frames.size(), 200u);

    int keys = 0, audio = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const uint8_t* p = frames[i].getBuffer();
        uint32_t size = static_cast<uint32_t>(frames[i].size());
        // Asserted before any field is read, because the checks below take the bytes to be a whole
        // frame.
        ASSERT_EQ(Corsa::COXFrame::CheckFrameHeadFlag(p, size, true), 0);
        Corsa::OXFrameHeader header;
        ASSERT_EQ(Corsa::COXFrame::ReadHeader(p, size, header), 0);
        EXPECT_EQ(header.totalLength, size);
        // One counter runs over audio and video together, from 0 in the order the frames were
        // read.
        EXPECT_EQ(header.sequence, i);
        // The four-character tag starts eight bytes before the end, so four more bytes follow it.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + size - 8), 4), "VAXO");
        if (header.type == Corsa::OXLayout::typeAudio) {
            ++audio;
            EXPECT_EQ(Corsa::COXFrame::GetFrameEnc(p, size), Corsa::OXAudioEncode::aac);
            continue;
        }
        ASSERT_TRUE(Corsa::OXLayout::isVideoType(header.type));
        // The comparison adds 1 or 0. A key picture has a type value of its own, which isVideoType
        // above must accept too.
        keys += header.type == Corsa::OXLayout::typeKeyVideo;
        Corsa::PVVideoInfo info;
        ASSERT_EQ(Corsa::COXFrame::get_frame_video_info(p, size, info), 0);
        EXPECT_EQ(info.width, 640);
        EXPECT_EQ(info.height, 360);
        EXPECT_EQ(info.frameRate, 25);
        EXPECT_EQ(info.encodeType, Corsa::OXVideoEncode::h265);
    }
    // Two key frames among the 200 show that the key type is also given to a later picture, not
    // just to the first.
    EXPECT_GE(keys, 2);
    EXPECT_GT(audio, 50);
}

TEST(PrivateFrames, ParserRefusesDamagedFrames)
{
    std::string clip = testMediaFile("h264_aac.mp4");
    if (clip.empty())
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    std::vector<Memory::CPacket> frames;
    std::string error;
    ASSERT_TRUE(TestSupport::readPrivateFrames(clip, frames, error, 10)) << error;
    CPrivateFrameParser parser;
    PrivateFrameView view;
    std::vector<uint8_t> good;
    // Keeps a copy of the first video key frame. Once good is filled, the test for emptiness comes
    // first and stops further parsing.
    for (const Memory::CPacket& f : frames)
        if (good.empty() && parser.parse(f.getBuffer(), f.size(), view) == 0 && view.key && isVideoCodec(view.codec))
            good.assign(f.getBuffer(), f.getBuffer() + f.size());
    ASSERT_FALSE(good.empty());
    // The untouched copy must parse, otherwise the refusals below would prove nothing about the
    // damage.
    ASSERT_EQ(parser.parse(good.data(), good.size(), view), 0) << parser.error();
    EXPECT_TRUE(view.key);
    EXPECT_EQ(view.codec, MediaCodec::h264);

    struct Damage {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Damage> cases;
    cases.push_back({"cut short", std::vector<uint8_t>(good.begin(), good.end() - 1)});
    cases.push_back({"header only", std::vector<uint8_t>(good.begin(), good.begin() + 24)});
    std::vector<uint8_t> magic = good;
    magic[0] = 'X';
    cases.push_back({"wrong magic", magic});
    std::vector<uint8_t> checksum = good;
    // Flipping one bit changes the byte whatever it held, for example 0x40 becomes 0x41, while the
    // length and the magic stay right.
    checksum[8] ^= 1;
    cases.push_back({"checksum", checksum});
    // Passes a length of 0 with a data pointer that may be null.
    cases.push_back({"empty", {}});
    for (const Damage& c : cases) {
        EXPECT_EQ(parser.parse(c.bytes.data(), c.bytes.size(), view), -1) << c.what;
        EXPECT_FALSE(parser.error().empty()) << c.what;
    }
}

// One trip through a file. The names steer the test: an output beginning with "both" is a
// container with audio and video, and a clip with ".wav" in its name is compared by length instead
// of by frame count.
struct RoundTripCase {
    const char* clip;
    const char* output;
    const char* track;     // ffprobe track to decode
    const char* forceFormat;
};

class PrivateFrameRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Clip -> private frames -> file -> ffprobe decodes every frame without error.
TEST_P(PrivateFrameRoundTrip, FfprobeDecodesTheWrittenFile)
{
    const RoundTripCase& c = GetParam();
    std::string clip = testMediaFile(c.clip);
    if (clip.empty() || !TestSupport::ffprobeAvailable())
        FLUMEN_SKIP_OR_FAIL() << "test media or ffprobe missing";
    std::vector<Memory::CPacket> frames;
    std::string error;
    ASSERT_TRUE(TestSupport::readPrivateFrames(clip, frames, error)) << error;

    // A container starts at the first video key frame; a raw stream takes all
    // frames of its kind.
    CPrivateFrameParser parser;
    bool video = std::string(c.track) == "v:0";
    bool container = std::string(c.output).rfind("both", 0) == 0;
    bool pcm = std::string(c.clip).find(".wav") != std::string::npos;
    std::vector<ElementaryFrame> elementary;
    // INT64_MIN stands for "no start found yet".
    int64_t startUs = INT64_MIN;
    for (const Memory::CPacket& f : frames) {
        ElementaryFrame e;
        ASSERT_EQ(parser.toElementary(f.getBuffer(), f.size(), e), 0) << parser.error();
        // For a raw stream the first frame of either kind sets the start; for a container it is
        // the first video key frame. With audio at 0 us and the first key frame at 40000 us, a
        // container starts at 40000 and the audio at 0 is not expected in it.
        if (startUs == INT64_MIN && (!container || (e.isVideo() && e.key)))
            startUs = e.ptsUs;
        elementary.push_back(e);
    }
    long expected = 0;
    int64_t samples = 0;
    // Needs a second pass, since the start is known only after the key frame is found. Frames are
    // picked by timestamp and not by position, so audio read before the key frame still counts if
    // its time is not earlier.
    for (const ElementaryFrame& e : elementary)
        if (video == e.isVideo() && e.ptsUs >= startUs) {
            ++expected;
            // G.711 stores a sample in one byte, so for the .wav clips the byte count is also the
            // sample count of a mono track.
            samples += static_cast<int64_t>(e.data.size());
        }

    TestSupport::CTempFolder folder;
    std::string out = folder.file(c.output);
    ASSERT_TRUE(TestSupport::writePrivateFrames(frames, out, error)) << error;
    if (pcm) {
        // Decoders cut raw samples their own way: the length must match.
        Json::Value probe;
        ASSERT_TRUE(TestSupport::probeFile(out, probe, c.forceFormat));
        if (std::string(c.forceFormat).empty()) {
            // At 8000 samples a second, 16000 bytes make 2.0 s. The tolerance of 0.05 s equals 400
            // samples.
            double seconds = std::stod(probe["format"].get("duration", "0").asString());
            EXPECT_NEAR(seconds, samples / 8000.0, 0.05) << out;
        } else {
            // Raw A-law has no header, so the file must be exactly as long as the payloads
            // together.
            EXPECT_EQ(std::stoll(probe["format"].get("size", "0").asString()), samples) << out;
        }
        EXPECT_GT(TestSupport::countDecodedFrames(out, c.track, c.forceFormat), 0) << out;
        return;
    }
    EXPECT_EQ(TestSupport::countDecodedFrames(out, c.track, c.forceFormat), expected) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Files, PrivateFrameRoundTrip,
    ::testing::Values(RoundTripCase{"h264_aac.mp4", "video.h264", "v:0", ""},
                      RoundTripCase{"h265_aac.mp4", "video.h265", "v:0", ""},
                      RoundTripCase{"h264_aac.mp4", "audio.aac", "a:0", ""},
                      RoundTripCase{"g711a.wav", "audio.alaw", "a:0", "alaw"},
                      RoundTripCase{"h264_aac.ts", "both.mp4", "v:0", ""},
                      RoundTripCase{"h264_aac.mp4", "both.ts", "a:0", ""},
                      RoundTripCase{"h265_aac.mp4", "both.ts", "v:0", ""},
                      RoundTripCase{"g711u.wav", "audio.wav", "a:0", ""}),
    [](const auto& info) {
        // GoogleTest takes only letters, digits and underscores here and needs unique names, so a
        // new case must differ in clip or output. "h264_aac.mp4" with "video.h264" becomes
        // "h264_aac_mp4_to_video_h264".
        std::string name = std::string(info.param.clip) + "_to_" + info.param.output;
        for (char& ch : name)
            if (ch == '.')
                ch = '_';
        return name;
    });

} // namespace

namespace {

// The media-frame form shares the private frame's bytes and carries its stamps.
TEST(PrivateFrames, MediaFramesCarryTheFrameStamps)
{
    std::string clip = testMediaFile("h264_aac.ts");
    if (clip.empty() || !TestSupport::ffprobeAvailable())
        FLUMEN_SKIP_OR_FAIL() << "test media or ffprobe missing";
    std::vector<Corsa::CMediaFrame> frames;
    std::string error;
    ASSERT_TRUE(TestSupport::readMediaFrames(clip, frames, error, 150)) << error;
    ASSERT_EQ(frames.size(), 150u);
    long video = 0;
    uint64_t lastVideoPts = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const Corsa::CMediaFrame& f = frames[i];
        EXPECT_EQ(f.getSequence(), static_cast<int32_t>(i));
        ASSERT_EQ(Corsa::COXFrame::CheckFrameHeadFlag(f.getBuffer(), static_cast<uint32_t>(f.size()), true), 0);
        if (f.getType() == 'A')
            continue;
        // The first picture must be a key frame and has no predecessor to compare with. Later ones
        // must have strictly rising stamps, so this needs a clip without reordered pictures.
        if (video++ == 0) {
            EXPECT_EQ(f.getType(), 'I');
        } else {
            EXPECT_GT(f.getPts(0), lastVideoPts);
        }
        lastVideoPts = f.getPts(0);
        // The stamp is in milliseconds and the UTC in seconds: a picture at 1500 must lie 1.5 s
        // after the start, within 2 ms.
        EXPECT_NEAR(f.getUtc(), TestSupport::defaultUtcStart + f.getPts(0) / 1000.0, 0.002);
    }
    TestSupport::CTempFolder folder;
    // All frames are handed over, audio included, yet the raw H.264 file must decode to exactly
    // the pictures counted in the loop.
    ASSERT_TRUE(TestSupport::writeMediaFrames(frames, folder.file("part.h264"), error)) << error;
    EXPECT_EQ(TestSupport::countDecodedFrames(folder.file("part.h264"), "v:0"), video);
}

} // namespace
