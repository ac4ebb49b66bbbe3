/*
 * Checks the TS muxer with real clips, with made-up frames and with input it must refuse. For a
 * clip, ffmpeg writes a TS, our demuxer turns it into owned frames, and those go through the
 * muxer, which also yields the offset of each key frame. The result is probed and decoded whole,
 * then cut at those offsets and decoded piece by piece, and at last demuxed and compared with the
 * frames that went in. The made-up stream is walked packet by packet to follow the continuity
 * counters and the PCR. The clip tests need ffmpeg, ffprobe and the media files.
 */
#include "support/MissingPeer.h"
#include "Corsa/Ts/TsDemuxer.h"
#include "Corsa/Ts/TsMuxer.h"
#include "TsTestSupport.h"

#include <gtest/gtest.h>

using namespace Corsa;

namespace {

// Holds its own copy of the bytes, so a frame can be kept after the demuxer's callback has
// returned.
struct OwnedFrame {
    EsCodec codec;
    bool key;
    int64_t pts;
    std::vector<uint8_t> data;
};

std::vector<OwnedFrame> demuxFile(const std::string& path)
{
    std::vector<OwnedFrame> frames;
    CTsDemuxer d([&](const EsFrame& f) {
        frames.push_back({f.codec, f.key, f.pts, std::vector<uint8_t>(f.data.begin(), f.data.end())});
    });
    d.input(TsTest::readFile(path));
    d.flush();
    return frames;
}

struct MuxResult {
    std::vector<uint8_t> bytes;
    std::vector<size_t> keyOffsets;  // where each key frame's packets begin
};

// Runs all frames through one muxer, so counters carry on from frame to frame. writeFrame appends
// to r.bytes, so the size just before the call is where the frame's first packet will land; noting
// it after the call would point at the next frame.
MuxResult mux(const std::vector<OwnedFrame>& frames, EsCodec video, EsCodec audio)
{
    CTsMuxer m;
    EXPECT_EQ(m.setStreams(video, audio), 0);
    MuxResult r;
    for (const auto& f : frames) {
        // The codec is checked as well as the flag, because audio frames can be marked as key too.
        if (isVideoCodec(f.codec) && f.key)
            r.keyOffsets.push_back(r.bytes.size());
        EXPECT_EQ(m.writeFrame({f.codec, f.key, f.pts, -1, f.data}, r.bytes), 0);
    }
    return r;
}

// Expects video as stream 0 and audio as stream 1. A failed ASSERT leaves only this helper, and
// the calling test goes on.
void expectCleanTs(const std::string& file, const char* videoName, size_t videoFrames, size_t audioFrames,
                   size_t keyFrames, double duration, const TsTest::TempDir& tmp)
{
    std::string err;
    const auto packets = TsTest::probePackets(file, tmp, &err);
    EXPECT_EQ(err, "");
    const auto streams = TsTest::probeStreams(file, tmp);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0], std::string(videoName) + ",video");
    EXPECT_EQ(streams[1], "aac,audio");
    size_t v = 0, a = 0, k = 0;
    // Whatever is not stream 0 counts as audio, which holds because exactly two streams were
    // asserted above.
    for (const auto& p : packets) {
        (p.stream == 0 ? v : a)++;
        if (p.stream == 0 && p.key)
            ++k;
    }
    EXPECT_EQ(v, videoFrames);
    EXPECT_EQ(a, audioFrames);
    EXPECT_EQ(k, keyFrames);
    // The length is compared loosely because a TS has no duration field, and the probe has to work
    // it out from timestamps.
    EXPECT_NEAR(TsTest::probeDuration(file, tmp), duration, 0.15);
    EXPECT_EQ(TsTest::decodeErrors(file, tmp), "");
}

size_t countKeys(const std::vector<OwnedFrame>& frames)
{
    size_t k = 0;
    for (const auto& f : frames)
        k += isVideoCodec(f.codec) && f.key;
    return k;
}

size_t countVideo(const std::vector<OwnedFrame>& frames)
{
    size_t k = 0;
    for (const auto& f : frames)
        k += isVideoCodec(f.codec);
    return k;
}

// A PID has 13 bits: the low five of byte 1, then all of byte 2. The mask drops the three flag
// bits, so 0x41 0x00 gives 0x100.
uint16_t pidOf(const uint8_t* p) { return uint16_t(((p[1] & 0x1F) << 8) | p[2]); }

}  // namespace

class TsMuxerClip : public ::testing::TestWithParam<const char*> {};

// Each clip goes through ffmpeg's TS muxer first (so both codecs arrive as
// Annex-B / ADTS), through our demuxer, then through our muxer.
TEST_P(TsMuxerClip, OutputDecodesWithFfmpegAndEverySegmentStandsAlone)
{
    if (!TsTest::haveProgram("ffmpeg") || !TsTest::haveProgram("ffprobe") || !TsTest::haveMedia(GetParam()))
        FLUMEN_SKIP_OR_FAIL() << "ffmpeg or test media missing";
    TsTest::TempDir tmp;
    const std::string source = tmp.file("source.ts");
    ASSERT_EQ(TsTest::run("ffmpeg -nostdin -v error -i '" + TsTest::mediaDir() + "/" + GetParam() +
                              "' -c copy -f mpegts '" + source + "'",
                          tmp)
                  .status,
              0);
    const auto frames = demuxFile(source);
    ASSERT_FALSE(frames.empty());
    // Audio may lead the stream, so either of the first two frames may name the video codec. If
    // neither is H.265, the clip is taken as H.264.
    const EsCodec video = frames[0].codec == EsCodec::h265 || frames[1].codec == EsCodec::h265 ? EsCodec::h265
                                                                                                : EsCodec::h264;
    const char* videoName = video == EsCodec::h265 ? "hevc" : "h264";
    const size_t videoFrames = countVideo(frames);
    const size_t keys = countKeys(frames);
    // With three key frames there is at least one segment bounded by a key frame on both sides.
    ASSERT_GE(keys, 3u);

    const MuxResult out = mux(frames, video, EsCodec::aac);
    ASSERT_EQ(out.bytes.size() % 188, 0u);
    const std::string whole = tmp.file("ours.ts");
    ASSERT_TRUE(TsTest::writeFile(whole, out.bytes));
    expectCleanTs(whole, videoName, videoFrames, frames.size() - videoFrames, keys, 4.0, tmp);

    // PAT then PMT lead every key frame.
    for (size_t at : out.keyOffsets) {
        EXPECT_EQ(pidOf(&out.bytes[at]), tsPatPid);
        EXPECT_EQ(pidOf(&out.bytes[at + 188]), tsPmtPid);
    }
    // Cut at the key frames: every segment decodes on its own.
    for (size_t s = 0; s < out.keyOffsets.size(); ++s) {
        const size_t from = out.keyOffsets[s];
        // A segment ends where the next key frame begins, and the last one runs to the end of the
        // stream. Packets ahead of the first key frame belong to no segment.
        const size_t to = s + 1 < out.keyOffsets.size() ? out.keyOffsets[s + 1] : out.bytes.size();
        const std::string seg = tmp.file("seg" + std::to_string(s) + ".ts");
        ASSERT_TRUE(TsTest::writeFile(seg, std::vector<uint8_t>(out.bytes.begin() + long(from),
                                                                out.bytes.begin() + long(to))));
        EXPECT_EQ(TsTest::decodeErrors(seg, tmp), "") << "segment " << s;
        const auto packets = TsTest::probePackets(seg, tmp);
        ASSERT_FALSE(packets.empty());
        EXPECT_TRUE(packets[0].stream == 0 && packets[0].key) << "segment " << s;
    }
    // And our demuxer gets the same frames back, with counters continuous.
    std::vector<OwnedFrame> back;
    CTsDemuxer d([&](const EsFrame& f) {
        back.push_back({f.codec, f.key, f.pts, std::vector<uint8_t>(f.data.begin(), f.data.end())});
    });
    EXPECT_EQ(d.input(out.bytes), 0);
    EXPECT_EQ(d.flush(), 0);
    EXPECT_EQ(d.stats().continuityErrors, 0u);
    ASSERT_EQ(back.size(), frames.size());
    // Times must match exactly, so the muxer may not shift or round them on the way through.
    for (size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(back[i].codec, frames[i].codec) << i;
        EXPECT_EQ(back[i].pts, frames[i].pts) << i;
        EXPECT_EQ(back[i].key, frames[i].key) << i;
        EXPECT_TRUE(back[i].data == frames[i].data) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Clips, TsMuxerClip, ::testing::Values("h264_aac.mp4", "h265_aac.mp4"));

TEST(TsMuxer, CountersAndPcrRunOnAcrossFramesAndStuffingKeepsPacketsWhole)
{
    CTsMuxer m;
    ASSERT_EQ(m.setStreams(EsCodec::h264, EsCodec::g711a), 0);
    std::vector<uint8_t> out;
    int64_t pts = 0;
    // Sizes around packet boundaries exercise every stuffing length.
    for (size_t size = 150; size < 600; size += 7, pts += 3600) {
        std::vector<uint8_t> au(size, 0x11);
        // Sizes run 150, 157 and so on up to 598, and only 150 and 500 divide by 50. The stream
        // thus opens with a key frame and has one more later on.
        au[0] = 0, au[1] = 0, au[2] = 0, au[3] = 1, au[4] = size % 50 == 0 ? 0x65 : 0x41;
        ASSERT_EQ(m.writeFrame({EsCodec::h264, au[4] == 0x65, pts, -1, au}, out), 0);
        std::vector<uint8_t> pcm(size / 3 + 1, 0xD5);
        ASSERT_EQ(m.writeFrame({EsCodec::g711a, true, pts, -1, pcm}, out), 0);
    }
    ASSERT_EQ(out.size() % 188, 0u);
    // One slot for each of the 8192 values a 13-bit PID can take, with -1 for a PID not seen yet,
    // whose first counter may be anything.
    int last[0x2000];
    std::fill(std::begin(last), std::end(last), -1);
    int64_t lastPcr = -1;
    for (size_t at = 0; at < out.size(); at += 188) {
        const uint8_t* p = &out[at];
        ASSERT_EQ(p[0], 0x47);
        const uint16_t pid = pidOf(p);
        const int cc = p[3] & 0x0F;
        if (last[pid] >= 0) {
            // The counter has four bits, so 15 is followed by 0. The check asks for a step on
            // every packet, which fits TS rules only for packets with payload, so a packet with
            // just an adaptation field would fail here.
            EXPECT_EQ(cc, (last[pid] + 1) & 0x0F) << "pid " << pid;
        }
        last[pid] = cc;
        // The flags in byte 5 exist only when the adaptation field is longer than zero, so the
        // length is tested before them. A length of zero is a single byte of stuffing.
        if ((p[3] & 0x20) && p[4] > 0 && (p[5] & 0x10)) {
            EXPECT_EQ(pid, tsVideoPid);
            // The 33-bit PCR base is spread over five bytes as 8 + 8 + 8 + 8 + 1 bits. The first
            // byte is widened before the shift because its top bits would not fit in 32 bits.
            const int64_t pcr = (int64_t(p[6]) << 25) | (p[7] << 17) | (p[8] << 9) | (p[9] << 1) | (p[10] >> 7);
            EXPECT_GE(pcr, lastPcr);
            lastPcr = pcr;
        }
    }
    // Demuxing gives back every frame's bytes.
    size_t video = 0, audio = 0;
    CTsDemuxer d([&](const EsFrame& f) { (isVideoCodec(f.codec) ? video : audio)++; });
    EXPECT_EQ(d.input(out), 0);
    d.flush();
    EXPECT_EQ(video, audio);
    // Rounds the division up to count the loop's steps: 456 / 7 gives 65, for sizes 150 to 598.
    EXPECT_EQ(video, (600 - 150 + 6) / 7);
}

TEST(TsMuxer, RejectsFramesOutsideTheProgram)
{
    CTsMuxer m;
    EXPECT_EQ(m.setStreams(EsCodec::none, EsCodec::none), -1);
    EXPECT_EQ(m.setStreams(EsCodec::aac, EsCodec::h264), -1);
    // The same muxer must still accept a valid pair after two refusals.
    ASSERT_EQ(m.setStreams(EsCodec::h264, EsCodec::none), 0);
    std::vector<uint8_t> out;
    // The bytes are a well-formed H.264 key frame, so the first two refusals below can only come
    // from the codec.
    const uint8_t data[8] = {0, 0, 0, 1, 0x65, 1, 2, 3};
    EXPECT_EQ(m.writeFrame({EsCodec::aac, true, 0, -1, data}, out), -1);
    EXPECT_EQ(m.writeFrame({EsCodec::h265, true, 0, -1, data}, out), -1);
    EXPECT_EQ(m.writeFrame({EsCodec::h264, true, 0, -1, {}}, out), -1);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(CTsMuxer::chunkSizeFor(1460), 1316u);
    EXPECT_EQ(CTsMuxer::chunkSizeFor(1316), 1316u);
    // A limit smaller than one TS packet still gives 188, since a chunk can't hold less than a
    // whole packet.
    EXPECT_EQ(CTsMuxer::chunkSizeFor(100), 188u);
}
