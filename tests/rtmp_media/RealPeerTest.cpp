// The converters against ffmpeg and ffprobe: clips become RTMP chunks, are
// cut back into FLV tags by the separator and probed as an FLV file; an
// FLV that ffmpeg made becomes private frames that decode as the clip.
#include "Corsa/Codec/NalUnits.h"
#include "Corsa/OXFrame.h"
#include "Rtmp/Transformat/Flv2OXTransformat.h"
#include "Rtmp/Transformat/OX2RtmpTransformat.h"
#include "RtmpMediaTestUtil.h"
#include "support/Ffprobe.h"
#include "support/MissingPeer.h"
#include "support/PrivateFrames.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>

using namespace Ostrel::Flumen;
using namespace RtmpMediaTest;

namespace {

// Each test asks this before it starts and goes through FLUMEN_SKIP_OR_FAIL when either tool is
// absent, since the later steps need both programs.
bool peersPresent() { return TestSupport::ffmpegAvailable() && TestSupport::ffprobeAvailable(); }

// Every frame through one transformat; chunks in order, and the first
// data type seen per medium.
bool packClip(const std::vector<Corsa::CMediaFrame>& frames, const char* sdp, int chunkSize, Bytes& chunks,
              std::map<int, int>& firstDataType)
{
    COX2RtmpTransformat t(0, 10);
    int32_t size = chunkSize;
    // Must be the same size that the caller later hands to separateTags, because the separator
    // cuts the byte stream at that length.
    if (t.setOption("PKTSIZE", &size, sizeof size) != 0)
        return false;
    Corsa::TransformatParameterEx param;
    param.text = sdp;
    if (t.setParameter(&param) != 0)
        return false;
    for (auto frame : frames) {
        const bool video = Corsa::FrameType::isVideo(frame.getType());
        // Video goes through index 0 and audio through index 1, and getPacket below drains the
        // same index. Any return other than 1 ends the whole run, so a refused frame can't pass as
        // a shorter clip.
        if (t.putPacket(video ? 0 : 1, frame) != 1)
            return false;
        Corsa::CMediaFrame out;
        // One frame may give several packets, so the queue is emptied before the next frame goes
        // in. That keeps the chunks in the order they would go out on one connection.
        while (t.getPacket(video ? 0 : 1, out) == 0) {
            // emplace leaves an existing key alone, so only the first type per medium survives:
            // types 2, 3, 3 on video leave 2 in the map.
            firstDataType.emplace(video ? 0 : 1, out.getDataType());
            chunks.insert(chunks.end(), out.getBuffer(), out.getBuffer() + out.size());
        }
    }
    return true;
}

struct ClipCase {
    const char* clip;
    const char* sdp;
    int chunkSize;
};

// Carries no state of its own; it only lets one test body run over several ClipCase values.
class PackedClip : public ::testing::TestWithParam<ClipCase> {};

} // namespace

TEST_P(PackedClip, FfprobeReadsTheFramesOfTheClip)
{
    const ClipCase c = GetParam();
    const std::string clip = TestSupport::testMediaFile(c.clip);
    if (clip.empty() || !peersPresent())
        FLUMEN_SKIP_OR_FAIL() << "clip or ffmpeg missing";
    std::vector<Corsa::CMediaFrame> frames;
    std::string error;
    ASSERT_TRUE(TestSupport::readMediaFrames(clip, frames, error)) << error;

    Bytes chunks;
    std::map<int, int> firstDataType;
    ASSERT_TRUE(packClip(frames, c.sdp, c.chunkSize, chunks, firstDataType));
    // If no packet came out for a medium, operator[] inserts 0, which matches neither 2 nor 3, so
    // a silent medium fails here too.
    EXPECT_EQ(firstDataType[0], 2) << "video starts with its sequence header";
    // The expectation hangs on the file name: h264_aac.mp4 contains "aac" and expects 2,
    // h264_alaw.mkv does not and expects 3. A new clip has to follow that naming.
    const bool aac = std::string(c.clip).find("aac") != std::string::npos;
    EXPECT_EQ(firstDataType[1], aac ? 2 : 3) << "only AAC has an audio sequence header";
    std::vector<Bytes> tags;
    ASSERT_TRUE(separateTags(chunks, static_cast<uint32_t>(c.chunkSize), tags));

    TestSupport::CTempFolder dir;
    const std::string flv = dir.file("out.flv");
    const Bytes file = flvFile(tags, true, true);
    ASSERT_TRUE(TestSupport::writeFile(flv, file.data(), file.size()));

    // Packet and key counts show that the FLV structure and frame flags are read correctly. The
    // decoded count after them also shows that the video payload is usable. Audio is left out here
    // and compared with the clip's own frames further down.
    TestSupport::ClipPacketCounts want, got;
    ASSERT_TRUE(TestSupport::countClipPackets(clip, want));
    ASSERT_TRUE(TestSupport::countClipPackets(flv, got));
    EXPECT_EQ(got.video, want.video);
    EXPECT_EQ(got.keys, want.keys);
    EXPECT_EQ(TestSupport::countDecodedFrames(flv, "v:0"), static_cast<long>(want.video));

    // Each medium's time stamps count from its first frame, as the clip's do.
    // (The clip's frames leave out the AAC priming block that ffprobe counts.)
    std::vector<uint64_t> clipVideo, clipAudio;
    for (const auto& f : frames)
        (Corsa::FrameType::isVideo(f.getType()) ? clipVideo : clipAudio).push_back(f.getPts());
    EXPECT_EQ(got.audio, clipAudio.size());
    std::vector<TestSupport::ProbePacket> video, audio;
    ASSERT_TRUE(TestSupport::probePackets(flv, "v:0", video));
    ASSERT_TRUE(TestSupport::probePackets(flv, "a:0", audio));
    // Equal sizes are asserted first because the loops index both lists with one counter. The [0]
    // elements are read only inside the loops, so empty lists are never indexed.
    ASSERT_EQ(video.size(), clipVideo.size());
    ASSERT_EQ(audio.size(), clipAudio.size());
    // ffprobe gives seconds and the frames give milliseconds. With a first stamp of 1000, a frame
    // at 1040 must be probed at 0.040 s, give or take 1 ms for rounding. The subtraction is
    // unsigned, so the first frame must hold the lowest stamp.
    for (size_t i = 0; i < video.size(); ++i)
        ASSERT_NEAR(video[i].ptsTime * 1000, double(clipVideo[i] - clipVideo[0]), 1.0) << "video " << i;
    for (size_t i = 0; i < audio.size(); ++i)
        ASSERT_NEAR(audio[i].ptsTime * 1000, double(clipAudio[i] - clipAudio[0]), 1.0) << "audio " << i;
}

// Each clip runs with a small and a large chunk size, so that messages are both split and left
// whole. A 1000-byte message body takes eight chunks at 128 (seven full ones and 104 bytes) but a
// single one at 4096.
INSTANTIATE_TEST_SUITE_P(Clips, PackedClip,
                         ::testing::Values(ClipCase{"h264_aac.mp4", h264AacSdp(), 128},
                                           ClipCase{"h264_aac.mp4", h264AacSdp(), 4096},
                                           ClipCase{"h264_alaw.mkv", h264PcmaSdp(), 128},
                                           ClipCase{"h264_alaw.mkv", h264PcmaSdp(), 4096}));

namespace {

// FLV tags through the FLV-to-private transformat; video on 0, audio on 1.
std::vector<Corsa::CMediaFrame> unpackTags(const std::vector<Bytes>& tags, int& failures)
{
    CFlv2OXTransformat t(11, 0);
    std::vector<Corsa::CMediaFrame> out;
    failures = 0;
    // A failed setup returns no frames while failures stays 0, so callers must check the number of
    // frames as well as the failure count.
    if (t.setParameter(nullptr) != 0)
        return out;
    for (const auto& tag : tags) {
        // The low five bits of an FLV tag's first byte hold its type: 8 is audio and 9 is video.
        // Others, such as script data (18), are passed over without counting as failures. The tag
        // must not be empty.
        const uint8_t kind = tag[0] & 0x1F;
        if (kind != 8 && kind != 9)
            continue;
        const int index = kind == 9 ? 0 : 1;
        Corsa::CMediaFrame in(tag.size());
        in.append(tag.data(), tag.size());
        const int ret = t.putPacket(index, in);
        // A negative result is counted and the loop goes on, so one run reports how many tags were
        // refused. A tag that is accepted but yields no frame simply leaves the drain loop below
        // without a pass.
        if (ret < 0) {
            ++failures;
            continue;
        }
        Corsa::CMediaFrame frame;
        while (t.getPacket(index, frame) == 0)
            out.push_back(frame);
    }
    return out;
}

Bytes payloadOf(const Corsa::CMediaFrame& f)
{
    // The header length is taken from the parsed header, so ReadHeader has to run first. The frame
    // must be well formed and at least as long as header plus trailer, or the range returned below
    // would be invalid.
    Corsa::OXFrameHeader head;
    Corsa::COXFrame::ReadHeader(f.getBuffer(), f.size(), head);
    const size_t start = head.headerLength();
    return Bytes(f.getBuffer() + start, f.getBuffer() + f.size() - Corsa::OXLayout::trailerSize);
}

// The slice NAL units of an Annex-B payload.
std::vector<Bytes> slices(const Bytes& payload, bool h265)
{
    std::vector<Bytes> out;
    for (auto nal : Corsa::splitAnnexBStrict(payload)) {
        // H.264 keeps the type in the low five bits: 0x65 gives 5, an IDR slice, and is kept,
        // while 0x67 gives 7, a parameter set, and is dropped. H.265 keeps it in bits 1 to 6: 0x26
        // gives 19 and is kept, 0x40 gives 32 and is dropped. Comparing slices alone lets two
        // paths differ in parameter sets and other extra units.
        const int type = h265 ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
        if (h265 ? type < 32 : (type == 1 || type == 5))
            out.emplace_back(nal.begin(), nal.end());
    }
    return out;
}

} // namespace

// Runs the opposite way to PackedClip: ffmpeg writes the FLV and the parser has to recover the
// picture and sound data that readMediaFrames takes straight from the clip.
TEST(FlvFromFfmpeg, BecomesTheClipsFramesAgain)
{
    const std::string clip = TestSupport::testMediaFile("h264_aac.mp4");
    if (clip.empty() || !peersPresent())
        FLUMEN_SKIP_OR_FAIL() << "clip or ffmpeg missing";
    TestSupport::CTempFolder dir;
    const std::string flv = dir.file("ffmpeg.flv");
    // "-c copy" moves the coded data without encoding it again, which is what makes the byte
    // comparisons below possible.
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -y -i '" + clip + "' -c copy -f flv '" + flv + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string text;
    ASSERT_TRUE(TestSupport::readFile(flv, text));
    std::vector<Bytes> tags;
    ASSERT_TRUE(flvTags(Bytes(text.begin(), text.end()), tags));

    int failures = 0;
    std::vector<Corsa::CMediaFrame> frames = unpackTags(tags, failures);
    EXPECT_EQ(failures, 0);
    std::vector<Corsa::CMediaFrame> clipFrames;
    std::string error;
    ASSERT_TRUE(TestSupport::readMediaFrames(clip, clipFrames, error)) << error;

    std::vector<Corsa::CMediaFrame> video, audio, clipVideo, clipAudio;
    for (const auto& f : frames)
        (Corsa::FrameType::isVideo(f.getType()) ? video : audio).push_back(f);
    for (const auto& f : clipFrames)
        (Corsa::FrameType::isVideo(f.getType()) ? clipVideo : clipAudio).push_back(f);
    ASSERT_EQ(video.size(), clipVideo.size());
    // ffmpeg's FLV keeps the AAC priming block the clip's frames leave out.
    TestSupport::ClipPacketCounts counts;
    ASSERT_TRUE(TestSupport::countClipPackets(clip, counts));
    ASSERT_EQ(audio.size(), counts.audio);
    ASSERT_GE(audio.size(), clipAudio.size());
    // The surplus is taken to be at the front: with 101 parsed blocks and 100 clip blocks, skipped
    // is 1 and audio[1] is compared with clipAudio[0]. The check before it keeps this unsigned
    // subtraction from wrapping.
    const size_t skipped = audio.size() - clipAudio.size();
    for (size_t i = 0; i < video.size(); ++i) {
        EXPECT_EQ(Corsa::FrameType::isKey(video[i].getType()), Corsa::FrameType::isKey(clipVideo[i].getType())) << i;
        ASSERT_EQ(slices(payloadOf(video[i]), false), slices(payloadOf(clipVideo[i]), false)) << "video " << i;
    }
    for (size_t i = 0; i < clipAudio.size(); ++i) {
        // The first 7 bytes of both payloads stay out of the comparison, and the size checks keep
        // begin() + 7 within each buffer.
        const Bytes a = payloadOf(audio[i + skipped]), b = payloadOf(clipAudio[i]);
        ASSERT_GE(a.size(), 7u);
        ASSERT_GE(b.size(), 7u);
        ASSERT_EQ(Bytes(a.begin() + 7, a.end()), Bytes(b.begin() + 7, b.end())) << "audio " << i;
    }

    // The slice comparison ignores parameter sets, but a decoder can't work without them, so
    // decoding the written streams covers what slices() drops. The audio count includes the
    // skipped blocks, as the whole list is written.
    const std::string h264 = dir.file("back.h264"), aac = dir.file("back.aac");
    ASSERT_TRUE(TestSupport::writeMediaFrames(video, h264, error)) << error;
    ASSERT_TRUE(TestSupport::writeMediaFrames(audio, aac, error)) << error;
    EXPECT_EQ(TestSupport::countDecodedFrames(h264, "v:0"), static_cast<long>(clipVideo.size()));
    EXPECT_EQ(TestSupport::countDecodedFrames(aac, "a:0"), static_cast<long>(audio.size()));
}

// ffmpeg 5.1 reads no H.265 in FLV: the H.265 clip goes writer -> chunks ->
// separator -> parser, and the frames must decode as the clip does.
TEST(H265RoundTrip, WriterAndParserAgree)
{
    const std::string clip = TestSupport::testMediaFile("h265_aac.mp4");
    if (clip.empty() || !peersPresent())
        FLUMEN_SKIP_OR_FAIL() << "clip or ffmpeg missing";
    std::vector<Corsa::CMediaFrame> frames;
    std::string error;
    ASSERT_TRUE(TestSupport::readMediaFrames(clip, frames, error)) << error;
    for (uint8_t eRtmp : {uint8_t(0), uint8_t(1)}) {
        Bytes chunks;
        std::map<int, int> first;
        COX2RtmpTransformat t(0, 10);
        // Set before setParameter, as packClip does with its option. A fresh transformat per pass
        // keeps the two header forms apart.
        ASSERT_EQ(t.setOption("useERtmp", &eRtmp, 1), 0);
        Corsa::TransformatParameterEx param;
        param.text = h265AacSdp();
        ASSERT_EQ(t.setParameter(&param), 0);
        for (auto frame : frames) {
            ASSERT_EQ(t.putPacket(0, frame), 1);
            Corsa::CMediaFrame out;
            while (t.getPacket(0, out) == 0)
                chunks.insert(chunks.end(), out.getBuffer(), out.getBuffer() + out.size());
        }
        std::vector<Bytes> tags;
        // PKTSIZE is not set in this test, so 128 has to match the chunk size the transformat uses
        // by itself.
        ASSERT_TRUE(separateTags(chunks, 128, tags));
        ASSERT_FALSE(tags.empty());
        // An FLV tag header is 11 bytes long, so index 11 is the first byte of the video body.
        // 0x1C is key frame (1) with codec id 12; 0x90 is the extended-header bit 0x80 plus key
        // frame (0x10) and packet type 0, sequence start.
        EXPECT_EQ(tags[0][11], eRtmp ? 0x90 : 0x1C);
        if (eRtmp)
            continue; // the parser reads the classic form only
        int failures = 0;
        std::vector<Corsa::CMediaFrame> back = unpackTags(tags, failures);
        EXPECT_EQ(failures, 0);
        std::vector<Corsa::CMediaFrame> video, clipVideo;
        for (const auto& f : back)
            if (Corsa::FrameType::isVideo(f.getType()))
                video.push_back(f);
        for (const auto& f : frames)
            if (Corsa::FrameType::isVideo(f.getType()))
                clipVideo.push_back(f);
        // Without equal counts the loop below could read past the end of clipVideo.
        ASSERT_EQ(video.size(), clipVideo.size());
        for (size_t i = 0; i < video.size(); ++i)
            ASSERT_EQ(slices(payloadOf(video[i]), true), slices(payloadOf(clipVideo[i]), true)) << i;
        TestSupport::CTempFolder dir;
        const std::string h265 = dir.file("back.h265");
        ASSERT_TRUE(TestSupport::writeMediaFrames(video, h265, error)) << error;
        EXPECT_EQ(TestSupport::countDecodedFrames(h265, "v:0"), static_cast<long>(clipVideo.size()));
    }
}
