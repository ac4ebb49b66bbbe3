/*
 * Checks the readers that turn private frames into video, audio and parameter-set descriptions,
 * along with the codec tables and the packed wall clock. In a frame, byte 22 of the 24-byte header
 * holds the extension length, and tagged records of differing sizes follow. The info readers walk
 * those records, while the parameter-set readers search the payload for start codes. On a
 * malformed header an info reader returns -1 and leaves the caller's output as it was.
 */
#include "FrameBuilder.h"

#include "Corsa/OXFrame.h"
#include "StreamSource/CodecTables.h"
#include "StreamSource/FrameInfoParser.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace Ostrel::Flumen;
using StreamSourceTest::makeFrameBytes;

namespace {

// Passes the header and extension without payload or trailer: with 8 extension bytes, len is 32.
int parseVideo(const std::vector<uint8_t>& f, VideoFrameInfo& info, FisheyeInfo* fish = nullptr)
{
    return CFrameInfoParser::parseVideoInfo(f.data(), 24 + f[22], &info, fish);
}

int parseAudio(const std::vector<uint8_t>& f, AudioFrameInfo& info)
{
    return CFrameInfoParser::parseAudioInfo(f.data(), 24 + f[22], &info);
}

} // namespace

TEST(CheckValidFrame, RefusesShortAndDamagedHeaders)
{
    auto f = makeFrameBytes(0xFD, 0, {0x81, 25, 2, 25});
    EXPECT_EQ(check_valid_frame(f.data(), static_cast<int>(f.size())), 0);
    EXPECT_EQ(check_valid_frame(nullptr, 100), -1);
    EXPECT_EQ(check_valid_frame(f.data(), 20), -1);
    EXPECT_EQ(check_valid_frame(f.data(), 26), -1); // extension runs past len
    f[23] ^= 0x55;                                   // checksum
    EXPECT_EQ(check_valid_frame(f.data(), static_cast<int>(f.size())), -1);
}

TEST(ParseVideoInfo, ReadsDescriptionRecords)
{
    VideoFrameInfo info;
    // The 0x80 record holds the size in units of 8: 160 * 8 = 1280 and 90 * 8 = 720. The 0x81
    // record holds gop, encode type and frame rate, in that order. An encrypt type of 6 is what
    // this frame, without a 0x95 record, reports.
    auto f = makeFrameBytes(0xFD, 0, {0x80, 0, 160, 90, 0x81, 50, 2, 25});
    ASSERT_EQ(parseVideo(f, info), 0);
    EXPECT_EQ(info.width, 1280u);
    EXPECT_EQ(info.height, 720u);
    EXPECT_EQ(info.gop, 50u);
    EXPECT_EQ(info.encodeType, 2u);
    EXPECT_EQ(info.frameRate, 25u);
    EXPECT_EQ(info.svcFlag, 0);
    EXPECT_EQ(info.encryptType, 6);

    // 0x82 after 0x80 gives the exact size; 0x94 marks SVC; 0x95 byte 1 = 9 custom encryption.
    VideoFrameInfo exact;
    auto g = makeFrameBytes(0xFB, 2,
                            {0x80, 0, 160, 90, 0x82, 0, 0, 0, 0x7E, 0x07, 0x36, 0x04, 0x81, 1, 8, 30, 0x94, 0, 0, 0,
                             0x95, 9, 0, 0, 0, 0, 0, 0});
    // The last four bytes of 0x82 are little-endian: 7E 07 is 0x077E, or 1918, and 36 04 is
    // 0x0436, or 1078. They replace the 1280 x 720 of the 0x80 record.
    ASSERT_EQ(parseVideo(g, exact), 0);
    EXPECT_EQ(exact.width, 1918u);
    EXPECT_EQ(exact.height, 1078u);
    EXPECT_EQ(exact.encodeType, 2u); // 8 is read as H.264
    EXPECT_EQ(exact.svcFlag, 1);
    EXPECT_EQ(exact.keyInfoFlag2, 1);
    EXPECT_EQ(exact.encryptType, 5);
}

TEST(ParseVideoInfo, FisheyeAndSkippedRecords)
{
    VideoFrameInfo info;
    FisheyeInfo fish;
    // 0x83 is skipped by the video reader, 0xB0 carries its own length, 0x84 a big-endian one.
    auto f = makeFrameBytes(0xFC, 0,
                            {0x81, 25, 12, 25, 0x83, 1, 14, 2, 0xB0, 3, 0xAA, 0x84, 0, 0, 6, 1, 2, 0x82, 0, 0, 0, 0x80,
                             0x07, 0x38, 0x04, 0x91, 0, 0, 3, 0, 0, 0, 0, 0x9A, 2, 0x10, 0x00, 0x20, 0x00, 0x30, 0x00});
    // The skipped records are 4, 3 and 6 bytes long, tag included; a wrong length would land the
    // reader inside a record and lose those after it. Byte 3 of 0x91 is the mount mode. Byte 1 of
    // 0x9A is the lens direction, followed by x, y and radius as little-endian pairs, 10 00 being
    // 16.
    ASSERT_EQ(parseVideo(f, info, &fish), 0);
    EXPECT_EQ(info.encodeType, 12u);
    EXPECT_EQ(info.width, 1920u);
    EXPECT_EQ(info.height, 1080u);
    EXPECT_EQ(fish.mountMode, 3);
    EXPECT_EQ(fish.lensDirection, 2);
    EXPECT_EQ(fish.x, 16);
    EXPECT_EQ(fish.y, 32);
    EXPECT_EQ(fish.radius, 48);
}

TEST(ParseVideoInfo, RefusesMalformedHeaders)
{
    // Most cases set the fault among good records, so that the fault and not a lack of records
    // brings the refusal. A lone 0x81 is well formed and still not enough. A length of 0 must be
    // refused because a walk that added it would stay in place.
    struct Case {
        const char* name;
        uint8_t type;
        std::vector<uint8_t> ext;
    } cases[] = {
        {"one description record", 0xFD, {0x81, 25, 2, 25}},
        {"no extension", 0xFD, {}},
        {"audio frame type", 0xF0, {0x80, 0, 160, 90, 0x81, 50, 2, 25}},
        {"unknown tag 0x8D", 0xFD, {0x80, 0, 160, 90, 0x8D, 0, 0, 0, 0x81, 50, 2, 25}},
        {"audio track record", 0xFD, {0x80, 0, 160, 90, 0x96, 1, 0, 0, 0x81, 50, 2, 25}},
        {"long audio format", 0xFD, {0x80, 0, 160, 90, 0x8C, 5, 1, 14, 2, 0x81, 50, 2, 25}},
        {"record past the header", 0xFD, {0x80, 0, 160, 90, 0x81, 50}},
        {"zero-length record", 0xFD, {0x80, 0, 160, 90, 0x81, 50, 2, 25, 0xB5, 0}},
        {"0x9C length past the header", 0xFD, {0x80, 0, 160, 90, 0x81, 50, 2, 25, 0x9C, 0, 0, 0, 0xFF, 0xFF, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VideoFrameInfo info;
        // Several cases have a good 0x80 record before the fault; a reader that filled info as it
        // went would leave 1280 here.
        info.width = 77;
        auto f = makeFrameBytes(c.type, 0, c.ext);
        EXPECT_EQ(parseVideo(f, info), -1);
        EXPECT_EQ(info.width, 77u); // never half-read
    }
}

TEST(ParseAudioInfo, TracksAndFormats)
{
    const int rateCode = Corsa::freq2freqcode(8000);
    ASSERT_EQ(Corsa::freqcode2freq(rateCode), 8000);
    AudioFrameInfo one;
    auto f = makeFrameBytes(0xF0, 0, {0x83, 1, 14, static_cast<uint8_t>(rateCode)});
    ASSERT_EQ(parseAudio(f, one), 0);
    EXPECT_EQ(one.trackCount, 1);
    EXPECT_EQ(one.tracks[0].configured, 1);
    EXPECT_EQ(one.tracks[0].initialised, 1);
    EXPECT_EQ(one.tracks[0].channelNo, 0);
    EXPECT_EQ(one.tracks[0].encodeType, 14u);
    EXPECT_EQ(one.tracks[0].sampleRate, 8000u);
    EXPECT_EQ(one.tracks[0].audioChannels, 1u);

    AudioFrameInfo second;
    const int aacCode = Corsa::freq2freqcode(48000);
    // 0x96 announces 2 tracks and selects index 1, so the format fills tracks[1] while tracks[0]
    // stays unset with channelNo -1. 0x8C is the longer format record: its length, 5, then
    // channels, encode type and rate code. The 0x80 record is passed over.
    auto g = makeFrameBytes(0xF0, 0, {0x96, 2, 1, 0, 0x8C, 5, 2, 26, static_cast<uint8_t>(aacCode), 0x80, 0, 1, 2});
    ASSERT_EQ(parseAudio(g, second), 0);
    EXPECT_EQ(second.trackCount, 2);
    EXPECT_EQ(second.tracks[0].configured, 0);
    EXPECT_EQ(second.tracks[0].channelNo, -1);
    EXPECT_EQ(second.tracks[1].channelNo, 1);
    EXPECT_EQ(second.tracks[1].encodeType, 26u);
    EXPECT_EQ(second.tracks[1].sampleRate, 48000u);
    EXPECT_EQ(second.tracks[1].audioChannels, 2u);
}

TEST(ParseAudioInfo, RefusesMalformedHeaders)
{
    const auto code = static_cast<uint8_t>(Corsa::freq2freqcode(8000));
    // Index 5 is refused even though the record announces 6 tracks. A long format of length 3 ends
    // before encode type and rate, and the good 0x83 after it does not save the frame.
    struct Case {
        const char* name;
        uint8_t type;
        std::vector<uint8_t> ext;
    } cases[] = {
        {"no format record", 0xF0, {0x96, 1, 0, 0, 0x81, 1, 2, 3}},
        {"video frame type", 0xFD, {0x83, 1, 14, code}},
        {"unknown tag 0x8D", 0xF0, {0x8D, 0, 0, 0, 0x83, 1, 14, code}},
        {"track index 5", 0xF0, {0x96, 6, 5, 0, 0x83, 1, 14, code}},
        {"rate code without a rate", 0xF0, {0x83, 1, 14, 0xEE}},
        {"format record cut", 0xF0, {0x83, 1}},
        {"long format too short", 0xF0, {0x8C, 3, 1, 0x83, 1, 14, code}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioFrameInfo info;
        auto f = makeFrameBytes(c.type, 0, c.ext);
        EXPECT_EQ(parseAudio(f, info), -1);
    }
}

// The info readers get a frame whose extension length (byte 22) was never
// checked against what arrived: they read nothing past len, and nothing of a
// record past the extension's end, even when the caller vouches for the whole
// frame. Each cut is copied to a buffer of its own size, so that a sanitizer
// build catches a read past it.
TEST(FrameInfoReaders, ReadNothingPastTheFrameOrTheExtension)
{
    // Runs both readers on the same bytes, so a frame meant for one also shows that the other
    // refuses it. The preset 77 and 5 reveal a write made before a failure.
    auto readers = [](const std::vector<uint8_t>& bytes, int len) {
        VideoFrameInfo video;
        video.width = 77;
        AudioFrameInfo audio;
        audio.trackCount = 5;
        const int v = CFrameInfoParser::parseVideoInfo(bytes.data(), len, &video, nullptr);
        const int a = CFrameInfoParser::parseAudioInfo(bytes.data(), len, &audio);
        if (v < 0) {
            EXPECT_EQ(video.width, 77u); // output kept on failure
        }
        if (a < 0) {
            EXPECT_EQ(audio.trackCount, 5);
        }
        return std::pair<int, int>{v, a};
    };
    const auto code = static_cast<uint8_t>(Corsa::freq2freqcode(8000));
    struct Case {
        const char* name;
        uint8_t type;
        std::vector<uint8_t> ext;
    } cases[] = {
        {"video", 0xFD, {0x80, 0, 160, 90, 0x81, 50, 2, 25}},
        {"video with long records", 0xFC, {0x82, 0, 0, 0, 0x80, 0x07, 0x38, 0x04, 0x81, 25, 12, 25, 0xB0, 3, 0xAA}},
        {"audio", 0xF0, {0x96, 1, 0, 0, 0x83, 1, 14, code}},
        {"audio, long format", 0xF0, {0x8C, 5, 1, 14, code, 0x95, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> whole = makeFrameBytes(c.type, 0, c.ext);
        const int header = 24 + static_cast<int>(c.ext.size());
        const bool audio = c.type == 0xF0;
        // The uncut header has to parse, or the refusals below would prove nothing about the cuts.
        ASSERT_EQ(audio ? readers(whole, header).second : readers(whole, header).first, 0);
        // The header alone, cut anywhere inside its extension.
        for (int cut = 24; cut < header; ++cut) {
            SCOPED_TRACE(testing::Message() << "cut at " << cut);
            // The first 24 bytes stay whole, so the announced extension length and the checksum
            // still stand and the refusal comes from the missing bytes. With 8 extension bytes the
            // cuts run from 24 to 31.
            const std::vector<uint8_t> part(whole.begin(), whole.begin() + cut);
            EXPECT_EQ(readers(part, cut), (std::pair<int, int>{-1, -1}));
        }
    }
    // A 24-byte frame that announces 8 bytes of extension.
    for (uint8_t type : {uint8_t{0xFD}, uint8_t{0xF0}}) {
        std::vector<uint8_t> bare = makeFrameBytes(type, 0, {0x80, 0, 160, 90, 0x81, 50, 2, 25});
        bare.resize(24);
        EXPECT_EQ(readers(bare, 24), (std::pair<int, int>{-1, -1})) << "type " << int{type};
    }
    // The extension's last record is cut by its end; the payload after it
    // must not complete it, though len covers the whole frame.
    const std::vector<uint8_t> videoCut = makeFrameBytes(0xFD, 0, {0x80, 0, 160, 90, 0x81, 50}, {2, 25, 0, 0});
    EXPECT_EQ(readers(videoCut, static_cast<int>(videoCut.size())).first, -1);
    const std::vector<uint8_t> audioCut = makeFrameBytes(0xF0, 0, {0x83, 1}, {14, code, 0, 0});
    EXPECT_EQ(readers(audioCut, static_cast<int>(audioCut.size())).second, -1);
}

TEST(ParameterSetReaders, FindSetsInPayload)
{
    const std::vector<uint8_t> payload = {0, 0, 0, 1, 0x67, 0x4D, 0x40, 0x1E, 0xAA, 0, 0, 0, 1, 0x68, 0xEF, 0x0F,
                                          0, 0, 0, 1, 0x65, 0x88, 0x84};
    auto f = makeFrameBytes(0xFD, 0, {0x80, 0, 40, 30, 0x81, 25, 2, 25}, payload);
    ParameterSets sets;
    bool svc = true;
    // svc starts as true, so the false below shows that the reader wrote it. Sets come back
    // without their start codes: 5 bytes of SPS and 3 of PPS.
    ASSERT_EQ(CFrameInfoParser::getH264Specific(f.data(), static_cast<int>(f.size()), sets, &svc), 0);
    EXPECT_EQ(std::vector<uint8_t>(sets.sps, sets.sps + sets.spsLen),
              (std::vector<uint8_t>{0x67, 0x4D, 0x40, 0x1E, 0xAA}));
    EXPECT_EQ(std::vector<uint8_t>(sets.pps, sets.pps + sets.ppsLen), (std::vector<uint8_t>{0x68, 0xEF, 0x0F}));
    EXPECT_FALSE(svc);

    auto noSets = makeFrameBytes(0xFD, 0, {0x80, 0, 40, 30, 0x81, 25, 2, 25}, {0, 0, 0, 1, 0x65, 0x88});
    EXPECT_EQ(CFrameInfoParser::getH264Specific(noSets.data(), static_cast<int>(noSets.size()), sets, &svc), -1);

    const std::vector<uint8_t> vos = {0, 0, 1, 0xB0, 0xF5, 0, 0, 1, 0xB5, 0x09, 0, 0, 1, 0xB6, 0x10};
    auto m = makeFrameBytes(0xFD, 0, {0x80, 0, 40, 30, 0x81, 25, 1, 25}, vos);
    int off = 0, len = 0;
    // The offset counts from the start of the frame: 24 + 8 of extension = 32. The length takes in
    // both units with their start codes, 5 + 5, and stops at 00 00 01 B6, where the picture
    // begins.
    ASSERT_EQ(CFrameInfoParser::getMpeg4Specific(m.data(), static_cast<int>(m.size()), &off, &len), 0);
    EXPECT_EQ(off, 32);
    EXPECT_EQ(len, 10);

    // SVAC: unit type in bits 2-5 of the first byte, start codes 00 00 00 01 or 80 00 00 01.
    const std::vector<uint8_t> svac = {0, 0, 0, 1, 7 << 2, 1, 2, 0x80, 0, 0, 1, 8 << 2, 3, 0, 0, 0, 1, 1 << 2, 9};
    auto s = makeFrameBytes(0xFD, 0, {0x80, 0, 40, 30, 0x81, 25, 11, 25}, svac);
    // Types 7 and 8 fill the sps and pps fields. If the 80 00 00 01 form were missed, the second
    // unit would be counted into the first.
    ASSERT_EQ(CFrameInfoParser::GetSVACSpecific(s.data(), static_cast<int>(s.size()), sets), 0);
    EXPECT_EQ(sets.spsLen, 3);
    EXPECT_EQ(sets.ppsLen, 2);
}

TEST(CodecTables, AudioNamesAndAacConfig)
{
    // Names are matched with case: pcma fails where PCMA gives 14, and the type keeps its -5 on
    // failure. For G.726, modes 0 and 9 both give 27.
    struct NameCase {
        const char* name;
        int mode;
        int result;
        int type;
    } names[] = {
        {"G726", 3, 0, 28}, {"G.726", 0, 0, 27}, {"G.726", 9, 0, 27}, {"G.711", 0, 0, 10},
        {"PCMA", 0, 0, 14}, {"opus", 0, 0, 38},  {"pcma", 0, -1, -5}, {"G.711mu", 0, -1, -5},
    };
    for (const NameCase& c : names) {
        SCOPED_TRACE(c.name);
        int type = -5;
        EXPECT_EQ(COXAudioHeader::getEncodeTypeByName(c.name, &type, c.mode), c.result);
        EXPECT_EQ(type, c.type);
    }
    // The text is the AAC AudioSpecificConfig in hex: 5 bits of object type, 4 of rate index, 4 of
    // channels, 3 of zero. 44100 Hz stereo is 00010 0100 0010 000, which is 1210. 22000, a rate
    // outside the standard table, gets the text of 8000.
    struct AacCase {
        int rate;
        int channels;
        const char* text;
    } aac[] = {{44100, 2, "1210"}, {8000, 1, "1588"}, {22000, 1, "1588"}, {48000, 2, "1190"}, {16000, 1, "1408"}};
    for (const AacCase& c : aac) {
        char text[16] = {};
        ASSERT_EQ(COXAudioHeader::makeAacConfigString(text, sizeof(text), c.rate, c.channels), 0);
        EXPECT_STREQ(text, c.text) << c.rate;
    }
    EXPECT_EQ(COXAudioHeader::getAudioEncodeType("PCMA", 8), 7);
    EXPECT_EQ(COXAudioHeader::getAudioEncodeType("DVI4", 6), 9);
    int type = 0;
    EXPECT_EQ(COXAudioHeader::getEncodeTypeByRate("G7221", 16000, &type), 0);
    EXPECT_EQ(type, 34);
    EXPECT_TRUE(COXAudioHeader::checkAudioEncode("AAC", 26));
    EXPECT_FALSE(COXAudioHeader::checkAudioEncode("AAC", 14));
    EXPECT_TRUE(COXAudioHeader::isKnownEncodeType(47));
    EXPECT_FALSE(COXAudioHeader::isKnownEncodeType(17));
    char name[16];
    int rate = 0;
    EXPECT_EQ(COXAudioHeader::getNameByPayload(18, name, sizeof(name), &rate), 0);
    EXPECT_STREQ(name, "G729");
    EXPECT_EQ(rate, 8000);
    EXPECT_EQ(COXVideoHeader::getVideoEncodeType("H265"), 12);
    EXPECT_EQ(COXVideoHeader::getVideoEncodeType("H264"), 2);
    EXPECT_EQ(COXVideoHeader::getVideoEncodeType("VP8"), -1);
}

TEST(PrivateHeader, PackedWallClock)
{
    // Six bits of years since 2000, then 4 for month, 5 for day, 5 for hour, 6 for minute and 6
    // for second: 32 in all, with no room for milliseconds.
    const uint32_t packed = (26u << 26) | (3u << 22) | (10u << 17) | (12u << 12) | (30u << 6) | 15u;
    const Corsa::OXDateTime t = Corsa::unpackDateTime(packed);
    EXPECT_EQ(t.year, 2026);
    EXPECT_EQ(t.month, 3);
    EXPECT_EQ(t.day, 10);
    EXPECT_EQ(t.hour, 12);
    EXPECT_EQ(t.minute, 30);
    EXPECT_EQ(t.second, 15);
}
