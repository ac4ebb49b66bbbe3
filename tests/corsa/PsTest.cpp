/*
 * Checks the program stream muxer and demuxer against each other and against ffmpeg. Source frames
 * come from a clip that ffmpeg remuxes to a transport stream and our TS demuxer splits. One test
 * muxes those frames, lets ffprobe and ffmpeg judge the file, then demuxes it again; another
 * demuxes a file that ffmpeg wrote. The remaining tests build their frames in memory, for G.711
 * audio and for damaged or oversized input. Demuxers are flushed before their frames are compared,
 * since the last frame has no successor to show where it ends.
 */
#include "support/MissingPeer.h"
#include "Corsa/Ps/PsDemuxer.h"
#include "Corsa/Ps/PsMuxer.h"
#include "Corsa/Ts/TsDemuxer.h"
#include "TsTestSupport.h"

#include <gtest/gtest.h>

using namespace Corsa;

namespace {

struct OwnedFrame {
    EsCodec codec;
    bool key;
    int64_t pts;
    std::vector<uint8_t> data;
};

// Copies the bytes out of the callback's view, so collected frames do not depend on the demuxer's
// buffers.
OwnedFrame own(const EsFrame& f)
{
    return {f.codec, f.key, f.pts, std::vector<uint8_t>(f.data.begin(), f.data.end())};
}

// Frames of a clip, by way of ffmpeg's TS muxer and our TS demuxer (which the
// TS tests hold against ffprobe).
std::vector<OwnedFrame> clipFrames(const std::string& clip, const TsTest::TempDir& tmp, bool withAudio = true)
{
    // The file stays in tmp after the return. The test of ffmpeg's program stream reads it again
    // under this name, so both must use the same directory.
    const std::string ts = tmp.file("source.ts");
    TsTest::run("ffmpeg -nostdin -v error -y -i '" + TsTest::mediaDir() + "/" + clip + "' -c copy " +
                    (withAudio ? "" : "-an ") + "-f mpegts '" + ts + "'",
                tmp);
    std::vector<OwnedFrame> frames;
    CTsDemuxer d([&](const EsFrame& f) { frames.push_back(own(f)); });
    d.input(TsTest::readFile(ts));
    d.flush();
    return frames;
}

// Feeds the stream in pieces of step bytes, the last one shorter: 5000 bytes with step 2048 go in
// as 2048, 2048 and 904. The error count is the number of failed calls, the flush included, not
// the number of damaged places. A step of 0 would never end.
std::vector<OwnedFrame> demuxPs(const std::vector<uint8_t>& bytes, size_t step, int* errors = nullptr)
{
    std::vector<OwnedFrame> frames;
    CPsDemuxer d([&](const EsFrame& f) { frames.push_back(own(f)); });
    int bad = 0;
    for (size_t i = 0; i < bytes.size(); i += step)
        bad += d.input(std::span(bytes.data() + i, std::min(step, bytes.size() - i))) < 0;
    bad += d.flush() < 0;
    if (errors)
        *errors = bad;
    return frames;
}

// ffmpeg's TS muxer puts an access unit delimiter in front of each picture.
std::vector<uint8_t> withoutDelimiter(const OwnedFrame& f)
{
    const auto& d = f.data;
    if (d.size() > 6 && d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 1) {
        // The delimiter is unit type 9 in H.264 and 35 in H.265, where the type sits one bit
        // higher: 0x46 >> 1 is 35.
        const bool aud = f.codec == EsCodec::h264 ? (d[4] & 0x1F) == 9 : ((d[4] >> 1) & 0x3F) == 35;
        if (aud) {
            // Looks for the next start code, in its three-byte or four-byte form, and keeps it.
            // With 00 00 00 01 09 F0 00 00 00 01 65, index 5 fails, index 6 matches, and the
            // result starts at the second start code. If there is no further unit, the frame comes
            // back whole.
            for (size_t i = 5; i + 3 < d.size(); ++i)
                if (d[i] == 0 && d[i + 1] == 0 && (d[i + 2] == 1 || (d[i + 2] == 0 && d[i + 3] == 1)))
                    return std::vector<uint8_t>(d.begin() + long(i), d.end());
        }
    }
    return d;
}

}  // namespace

class PsClip : public ::testing::TestWithParam<const char*> {};

TEST_P(PsClip, OurProgramStreamDecodesWithFfmpegAndDemuxesBack)
{
    if (!TsTest::haveProgram("ffmpeg") || !TsTest::haveProgram("ffprobe") || !TsTest::haveMedia(GetParam()))
        FLUMEN_SKIP_OR_FAIL() << "ffmpeg or test media missing";
    TsTest::TempDir tmp;
    const auto frames = clipFrames(GetParam(), tmp);
    ASSERT_GT(frames.size(), 100u);
    // Either kind may come first in the clip, but one of the first two frames has to be video.
    const EsCodec video = isVideoCodec(frames[0].codec) ? frames[0].codec : frames[1].codec;

    CPsMuxer m;
    ASSERT_EQ(m.setStreams(video, EsCodec::aac), 0);
    std::vector<uint8_t> ps;
    // Counted from the source frames, to be held against what ffprobe finds in the muxed file.
    size_t videoFrames = 0, keys = 0;
    for (const auto& f : frames) {
        ASSERT_EQ(m.writeFrame({f.codec, f.key, f.pts, -1, f.data}, ps), 0);
        if (isVideoCodec(f.codec)) {
            ++videoFrames;
            keys += f.key;
        }
    }
    const std::string file = tmp.file("ours.ps");
    ASSERT_TRUE(TsTest::writeFile(file, ps));
    std::string err;
    const auto packets = TsTest::probePackets(file, tmp, &err);
    EXPECT_EQ(err, "");
    const auto streams = TsTest::probeStreams(file, tmp);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0], std::string(video == EsCodec::h265 ? "hevc" : "h264") + ",video");
    EXPECT_EQ(streams[1], "aac,audio");
    size_t v = 0, a = 0, k = 0;
    // The stream order was checked above: index 0 is video, so anything else counts as audio.
    for (const auto& p : packets) {
        (p.stream == 0 ? v : a)++;
        k += p.stream == 0 && p.key;
    }
    EXPECT_EQ(v, videoFrames);
    EXPECT_EQ(a, frames.size() - videoFrames);
    EXPECT_EQ(k, keys);
    EXPECT_NEAR(TsTest::probeDuration(file, tmp), 4.0, 0.15);
    EXPECT_EQ(TsTest::decodeErrors(file, tmp), "");

    // Seven bytes is less than the 14 bytes of an MPEG-2 pack header, so with the small step
    // headers are split across input calls.
    for (size_t step : {size_t(1316), size_t(7)}) {
        int errors = 0;
        const auto back = demuxPs(ps, step, &errors);
        EXPECT_EQ(errors, 0);
        // Video and audio interleave differently after demuxing; compare per kind.
        std::vector<const OwnedFrame*> want[2], got[2];
        for (const auto& f : frames)
            want[isVideoCodec(f.codec)].push_back(&f);
        // The bool serves as the index: 0 holds audio, 1 holds video. The entries point into
        // frames and back, which must stay unchanged while they are in use.
        for (const auto& f : back)
            got[isVideoCodec(f.codec)].push_back(&f);
        for (int kind = 0; kind < 2; ++kind) {
            ASSERT_EQ(got[kind].size(), want[kind].size()) << "kind " << kind << " step " << step;
            for (size_t i = 0; i < got[kind].size(); ++i) {
                EXPECT_EQ(got[kind][i]->pts, want[kind][i]->pts) << i;
                EXPECT_EQ(got[kind][i]->key, want[kind][i]->key) << i;
                // Comparing inside EXPECT_TRUE makes a mismatch print the frame number instead of
                // the bytes of both frames.
                EXPECT_TRUE(got[kind][i]->data == want[kind][i]->data) << "kind " << kind << " frame " << i;
            }
        }
    }
}

// ffmpeg's own program streams pack several pictures into one PES and split
// others; our demuxer re-cuts them into the source's frames.
TEST_P(PsClip, FfmpegProgramStreamDemuxesIntoTheSourceFrames)
{
    if (!TsTest::haveProgram("ffmpeg") || !TsTest::haveMedia(GetParam()))
        FLUMEN_SKIP_OR_FAIL() << "ffmpeg or test media missing";
    TsTest::TempDir tmp;
    const auto source = clipFrames(GetParam(), tmp, false);
    ASSERT_GT(source.size(), 50u);
    const std::string file = tmp.file("ffmpeg.ps");
    // From the Annex-B copy clipFrames left behind (an MP4 gives length-prefixed units).
    ASSERT_EQ(TsTest::run("ffmpeg -nostdin -v error -y -i '" + tmp.file("source.ts") +
                              "' -an -c copy -f vob '" + file + "'",
                          tmp)
                  .status,
              0);
    int errors = 0;
    const auto frames = demuxPs(TsTest::readFile(file), 2048, &errors);
    EXPECT_EQ(errors, 0);
    ASSERT_EQ(frames.size(), source.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].codec, source[i].codec);
        EXPECT_EQ(frames[i].key, source[i].key) << i;
        // Only distances from the first frame are compared, so a constant offset between the two
        // files' clocks does not matter.
        EXPECT_EQ(frames[i].pts - frames[0].pts, source[i].pts - source[0].pts) << i;
        EXPECT_TRUE(withoutDelimiter(frames[i]) == withoutDelimiter(source[i])) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Clips, PsClip, ::testing::Values("h264_aac.mp4", "h265_aac.mp4"));

// ffmpeg 5.1 has no mapping for the G.711 stream types, so only our own
// demuxer reads this one.
TEST(PsMuxer, G711StreamRoundTrips)
{
    CPsMuxer m;
    ASSERT_EQ(m.setStreams(EsCodec::none, EsCodec::g711a), 0);
    std::vector<uint8_t> ps;
    // 320 samples at 8 kHz last 40 ms, which is the 3600 ticks of the 90 kHz clock between frames.
    std::vector<uint8_t> pcm(320);
    for (int i = 0; i < 50; ++i) {
        for (size_t k = 0; k < pcm.size(); ++k)
            pcm[k] = uint8_t(0xD5 ^ (k * 7 + size_t(i)));
        ASSERT_EQ(m.writeFrame({EsCodec::g711a, true, int64_t(i) * 3600, -1, pcm}, ps), 0);
    }
    const auto back = demuxPs(ps, 100);
    ASSERT_EQ(back.size(), 50u);
    EXPECT_EQ(back[49].pts, 49 * 3600);
    // After the loop pcm still holds the bytes of frame 49, so it can be compared with the last
    // frame directly.
    EXPECT_EQ(back[49].data, pcm);
}

TEST(PsDemuxer, BadInputIsAnErrorAndGoodBytesAfterItStillDecode)
{
    CPsMuxer m;
    m.setStreams(EsCodec::h264, EsCodec::none);
    // The filler 0x33 cannot form a start code inside the unit. 0x65 is an H.264 IDR slice, and
    // the leading 1 bit of 0x88 says that it begins at macroblock 0, so each copy is a picture of
    // its own.
    std::vector<uint8_t> au(3000, 0x33);
    au[0] = 0, au[1] = 0, au[2] = 0, au[3] = 1, au[4] = 0x65, au[5] = 0x88;
    std::vector<uint8_t> good;
    m.writeFrame({EsCodec::h264, true, 0, -1, au}, good);
    m.writeFrame({EsCodec::h264, true, 3600, -1, au}, good);

    std::vector<std::vector<uint8_t>> bad;
    bad.push_back(std::vector<uint8_t>(500, 0xAB));                         // garbage
    bad.push_back({0x00, 0x00, 0x01, 0xE0, 0x00, 0x03, 0x40, 0x00, 0x00});  // MPEG-1 style header
    bad.push_back({0x00, 0x00, 0x01, 0xBA, 0x00});                          // bad pack marker, then cut
    bad.push_back({0x00, 0x00, 0x01, 0x42});                                // not a system start code
    for (const auto& b : bad) {
        std::vector<OwnedFrame> frames;
        CPsDemuxer d([&](const EsFrame& f) { frames.push_back(own(f)); });
        std::vector<uint8_t> stream = b;
        stream.insert(stream.end(), good.begin(), good.end());
        // One call carries both the bad and the good bytes. It reports the error, yet it must also
        // go on to the good part, because both frames are expected afterwards.
        EXPECT_EQ(d.input(stream), -1);
        d.flush();
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[1].pts, 3600);
        EXPECT_EQ(frames[1].data, au);
    }
    // A picture above the size limit is dropped with an error.
    CPsDemuxer d;
    d.setMaxFrameSize(1000);
    // Each picture has 3000 bytes, three times the limit set here.
    EXPECT_EQ(d.input(good), -1);
}
