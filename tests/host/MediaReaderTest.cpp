/*
 * Opens short test clips with CMediaReader and checks the frames, clip details, seeks and error
 * codes it gives back. The parameterised tests run over three H.264 and H.265 clips, comparing the
 * frames with ffprobe's packets or taking their bytes apart; the plain tests cover G.711 cutting,
 * seeking and damaged files. The usual path is that open() must return 0, then readFrame() is
 * called until it returns something else, and lastError() gives the text when a call fails. An
 * absent clip or tool leads to FLUMEN_SKIP_OR_FAIL.
 */
#include "support/MissingPeer.h"
#include "media/MediaReader.h"
#include "media/NalUnits.h"

#include "Corsa/Codec/NalUnits.h"
#include "support/Ffprobe.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Host;
using TestSupport::testMediaFile;

namespace {

// Any result but 0 ends the loop, so an error looks the same here as the end of the clip. Callers
// notice frames lost that way through their own counts, such as the packet count or the sample
// total.
std::vector<ElementaryFrame> readAll(CMediaReader& reader)
{
    std::vector<ElementaryFrame> frames;
    ElementaryFrame frame;
    while (reader.readFrame(frame) == 0)
        frames.push_back(frame);
    return frames;
}

struct ClipCase {
    const char* file;
    MediaCodec video;
    MediaCodec audio;
};

// Each TEST_P of this suite runs once per ClipCase below: two tests over three clips make six
// runs.
class MediaReaderClip : public ::testing::TestWithParam<ClipCase> {};

// The reader hands out one frame per container packet, with the same key
// marks and the same time stamps as ffprobe sees.
TEST_P(MediaReaderClip, FramesMatchFfprobePackets)
{
    const ClipCase& c = GetParam();
    std::string clip = testMediaFile(c.file);
    if (clip.empty() || !TestSupport::ffprobeAvailable())
        FLUMEN_SKIP_OR_FAIL() << "test media or ffprobe missing";

    CMediaReader reader;
    ASSERT_EQ(reader.open(clip), 0) << reader.lastError();
    EXPECT_EQ(reader.info().video.codec, c.video);
    EXPECT_EQ(reader.info().audio.codec, c.audio);
    std::vector<ElementaryFrame> frames = readAll(reader);

    struct Track {
        const char* select;
        bool video;
    };
    for (Track track : {Track{"v:0", true}, Track{"a:0", false}}) {
        std::vector<TestSupport::ProbePacket> packets;
        ASSERT_TRUE(TestSupport::probePackets(clip, track.select, packets));
        // The tracks are compared one at a time, so the interleaving of video and audio is not
        // tested. The pointers stay valid because frames is not changed any more.
        std::vector<const ElementaryFrame*> mine;
        for (const ElementaryFrame& f : frames)
            if (f.isVideo() == track.video)
                mine.push_back(&f);
        // The counts must agree before the loop, which uses positions in mine to index packets.
        // The check for empty keeps two empty lists from passing as a match.
        ASSERT_EQ(mine.size(), packets.size()) << track.select;
        ASSERT_FALSE(mine.empty());
        for (size_t i = 0; i < mine.size(); ++i) {
            // An audio frame must be marked key whatever ffprobe reports; only video is held to
            // the packet's own flag.
            EXPECT_EQ(mine[i]->key, track.video ? packets[i].key : true) << track.select << " #" << i;
            // Microseconds become seconds here, and the tolerance is just over a millisecond:
            // 1.001 against 1.000 passes, 1.002 does not.
            EXPECT_NEAR(mine[i]->ptsUs / 1e6, packets[i].ptsTime, 0.0011) << track.select << " #" << i;
        }
    }
}

// Every key frame starts with its parameter sets, as 4-byte start codes, and
// every audio frame of an AAC track is one whole ADTS frame.
TEST_P(MediaReaderClip, KeyFramesCarryParameterSetsAndAudioIsAdts)
{
    const ClipCase& c = GetParam();
    std::string clip = testMediaFile(c.file);
    if (clip.empty())
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    CMediaReader reader;
    ASSERT_EQ(reader.open(clip), 0) << reader.lastError();
    int keys = 0;
    for (const ElementaryFrame& f : readAll(reader)) {
        if (f.isVideo()) {
            // Five bytes are a 4-byte start code and at least one byte of the unit after it, so
            // the indexing below stays in range.
            ASSERT_GE(f.data.size(), 5u);
            EXPECT_TRUE(f.data[0] == 0 && f.data[1] == 0 && f.data[2] == 0 && f.data[3] == 1);
            if (!f.key)
                continue;
            ++keys;
            std::vector<int> types;
            for (const NalSpan& nal : Corsa::splitAnnexBStrict(f.data))
                types.push_back(nalUnitType(f.codec, nal));
            // H.264 types 7 and 8 are SPS and PPS; H.265 types 32, 33 and 34 are VPS, SPS and PPS.
            // The order counts too.
            std::vector<int> expected = f.codec == MediaCodec::h264 ? std::vector<int>{7, 8} : std::vector<int>{32, 33, 34};
            // Strictly more units than parameter sets means that something follows them in the
            // frame, and it keeps the iterator range below within types.
            ASSERT_GT(types.size(), expected.size());
            EXPECT_EQ(std::vector<int>(types.begin(), types.begin() + static_cast<long>(expected.size())), expected);
        } else if (f.codec == MediaCodec::aac) {
            Corsa::AdtsHeader adts;
            ASSERT_TRUE(Corsa::parseAdtsHeader({f.data.data(), f.data.size()}, adts));
            // Equal sizes rule out a second ADTS frame or stray bytes behind the first.
            EXPECT_EQ(adts.frameSize, f.data.size());
            EXPECT_EQ(adts.config.sampleRate, 48000);
            EXPECT_EQ(adts.config.channels, 1);
        }
    }
    // Without a minimum, a clip that never marks a key frame would skip the parameter set checks
    // and pass. Four seconds at 25 frames a second with a key frame every 25 give about four.
    EXPECT_GE(keys, 3);
}

INSTANTIATE_TEST_SUITE_P(Clips, MediaReaderClip,
                         ::testing::Values(ClipCase{"h264_aac.mp4", MediaCodec::h264, MediaCodec::aac},
                                           ClipCase{"h265_aac.mp4", MediaCodec::h265, MediaCodec::aac},
                                           ClipCase{"h264_aac.ts", MediaCodec::h264, MediaCodec::aac}),
                         [](const auto& info) {
                             // GoogleTest does not accept a dot in a test name, so "h264_aac.mp4"
                             // becomes "h264_aac_mp4".
                             std::string name = info.param.file;
                             for (char& ch : name)
                                 if (ch == '.')
                                     ch = '_';
                             return name;
                         });

TEST(MediaReader, DescribesTheClip)
{
    std::string clip = testMediaFile("h264_aac.mp4");
    if (clip.empty())
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    CMediaReader reader;
    ASSERT_EQ(reader.open(clip), 0) << reader.lastError();
    const MediaInfo& info = reader.info();
    EXPECT_TRUE(info.hasVideo);
    EXPECT_TRUE(info.hasAudio);
    EXPECT_EQ(info.video.width, 640);
    EXPECT_EQ(info.video.height, 360);
    EXPECT_EQ(info.video.frameRate, 25);
    EXPECT_EQ(info.video.gop, 25);
    EXPECT_EQ(info.audio.sampleRate, 48000);
    EXPECT_EQ(info.audio.channels, 1);
    EXPECT_NEAR(info.durationUs / 1e6, 4.0, 0.1);
    EXPECT_GT(info.fileSize, 0);
}

// G.711 comes in 40 ms blocks whose time stamps follow on without gaps and
// whose samples add up to the whole clip.
TEST(MediaReader, G711IsCutIntoContinuousBlocks)
{
    for (auto [file, codec] : {std::pair{"g711a.wav", MediaCodec::g711a}, std::pair{"g711u.wav", MediaCodec::g711u}}) {
        std::string clip = testMediaFile(file);
        if (clip.empty()) {
            FLUMEN_SKIP_OR_FAIL() << "test media missing";
        }
        CMediaReader reader;
        ASSERT_EQ(reader.open(clip), 0) << reader.lastError();
        EXPECT_FALSE(reader.info().hasVideo);
        EXPECT_EQ(reader.info().audio.codec, codec);
        EXPECT_EQ(reader.info().audio.sampleRate, 8000);
        std::vector<ElementaryFrame> frames = readAll(reader);
        ASSERT_FALSE(frames.empty());
        size_t samples = 0;
        // Continuity is measured from the first block's own stamp, so the clip need not start at
        // zero. From 0, blocks of 40 ms must be stamped 0, 40000, 80000 and so on.
        int64_t expectedPts = frames.front().ptsUs;
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].codec, codec);
            EXPECT_EQ(frames[i].ptsUs, expectedPts) << file << " #" << i;
            if (i + 1 < frames.size()) {
                // G.711 uses one byte per sample, so 40 ms at 8000 samples a second is 320 bytes.
                // The last block is exempt, as it may hold a shorter rest.
                EXPECT_EQ(frames[i].data.size(), 320u);
            }
            expectedPts += frames[i].durationUs;
            samples += frames[i].data.size();
        }
        // Bytes equal samples here: four seconds make 32000, which is 100 full blocks.
        EXPECT_EQ(samples, 4u * 8000u) << file;
    }
}

TEST(MediaReader, SeekByTimeLandsOnAKeyFrameBefore)
{
    for (const char* file : {"h264_aac.mp4", "h264_aac.ts", "h265_aac.mp4"}) {
        std::string clip = testMediaFile(file);
        if (clip.empty()) {
            FLUMEN_SKIP_OR_FAIL() << "test media missing";
        }
        CMediaReader reader;
        ASSERT_EQ(reader.open(clip), 0);
        ASSERT_EQ(reader.seekByTime(2500000), 0) << reader.lastError();
        ElementaryFrame frame;
        // The first video frame after the seek is a key frame at or before
        // 2.5 s: the one of second 2.
        for (;;) {
            // The assertion also ends the loop when the clip runs out before a video frame comes.
            ASSERT_EQ(reader.readFrame(frame), 0) << file;
            if (frame.isVideo())
                break;
        }
        EXPECT_TRUE(frame.key) << file;
        // Stamps are taken relative to the clip's start, since a container's clock need not begin
        // at zero.
        double seconds = (frame.ptsUs - reader.startTimeUs()) / 1e6;
        EXPECT_LE(seconds, 2.55) << file;
        EXPECT_GE(seconds, 1.95) << file;

        // Back to the start reads the clip from its first frame again.
        ASSERT_EQ(reader.seekByTime(0), 0);
        ASSERT_EQ(reader.readFrame(frame), 0);
        // At 25 frames a second the second picture comes at 40 ms, so a reader that skipped the
        // first one and began there would fail the 30 ms limit.
        EXPECT_LE(frame.ptsUs - reader.startTimeUs(), 30000) << file;
    }
}

TEST(MediaReader, SeekByPositionInTsAndMp4)
{
    for (const char* file : {"h264_aac.ts", "h264_aac.mp4"}) {
        std::string clip = testMediaFile(file);
        if (clip.empty()) {
            FLUMEN_SKIP_OR_FAIL() << "test media missing";
        }
        CMediaReader reader;
        ASSERT_EQ(reader.open(clip), 0);
        int64_t middle = reader.info().fileSize / 2;
        ASSERT_EQ(reader.seekByPosition(middle), 0) << file << ": " << reader.lastError();
        ElementaryFrame frame;
        bool sawVideo = false;
        // sawVideo is tested first, so no further read overwrites the video frame that is checked
        // below.
        while (!sawVideo && reader.readFrame(frame) == 0)
            sawVideo = frame.isVideo();
        ASSERT_TRUE(sawVideo) << file;
        EXPECT_TRUE(frame.key) << file;
        double seconds = (frame.ptsUs - reader.startTimeUs()) / 1e6;
        // Bytes are not spread evenly over time, so the middle of the file is only roughly second
        // 2. Key frames at 1, 2 or 3 s pass; one at 0 s, as if the position were ignored, does
        // not.
        EXPECT_GT(seconds, 0.9) << file;
        EXPECT_LT(seconds, 3.1) << file;

        EXPECT_EQ(reader.seekByPosition(-1), -1);
        EXPECT_EQ(reader.seekByPosition(reader.info().fileSize + 1), -1);
    }
}

// A file that is not media, or is cut short, is refused or ends cleanly: an
// error text, never a crash or a hang.
TEST(MediaReader, DamagedFilesGiveCleanErrors)
{
    TestSupport::CTempFolder folder;
    // One reader serves all the files below, so a failed open() must leave it fit for the next
    // one.
    CMediaReader reader;
    EXPECT_EQ(reader.open(folder.file("missing.mp4")), -1);
    EXPECT_FALSE(reader.lastError().empty());

    std::string garbage(100000, '\0');
    // The bytes depend on the index alone, so a failure can be repeated: index 0 gives 0 and index
    // 1 gives 187.
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>((i * 2654435761u) >> 13);
    ASSERT_TRUE(TestSupport::writeFile(folder.file("garbage.mp4"), garbage));
    EXPECT_EQ(reader.open(folder.file("garbage.mp4")), -1);
    EXPECT_FALSE(reader.lastError().empty());
    ElementaryFrame frame;
    // After a refused open() reading must report an error, not an ordinary end.
    EXPECT_EQ(reader.readFrame(frame), -1);

    ASSERT_TRUE(TestSupport::writeFile(folder.file("empty.ts"), "", 0));
    EXPECT_EQ(reader.open(folder.file("empty.ts")), -1);

    for (const char* file : {"h264_aac.mp4", "h264_aac.ts", "h265_aac.mp4"}) {
        std::string clip = testMediaFile(file);
        if (clip.empty()) {
            FLUMEN_SKIP_OR_FAIL() << "test media missing";
        }
        std::string bytes;
        ASSERT_TRUE(TestSupport::readFile(clip, bytes));
        // One cut loses two thirds of the clip, the other just its tail. The clip must be longer
        // than 1000 bytes, as the subtraction is unsigned.
        for (size_t cut : {bytes.size() / 3, bytes.size() - 1000}) {
            std::string path = folder.file(std::string("cut_") + std::to_string(cut) + "_" + file);
            ASSERT_TRUE(TestSupport::writeFile(path, bytes.data(), cut));
            // Either outcome is accepted, since a container may or may not be readable without its
            // missing part; a refusal must come with a text.
            if (reader.open(path) != 0) {
                EXPECT_FALSE(reader.lastError().empty());
                continue;
            }
            int rc;
            int frames = 0;
            // The limit turns an endless supply of frames into a failure instead of a hang; a clip
            // of four seconds has far fewer.
            while ((rc = reader.readFrame(frame)) == 0)
                ASSERT_LT(++frames, 100000);
            EXPECT_TRUE(rc == 1 || rc == -1);
        }
    }
}

} // namespace
