// Byte-exact boxes of the fMP4 writer: type table, headers, the sizes of
// the initialisation segment and fragment trees, and refused records.
#include "Fmp4TestFrames.h"
#include "Http/Transformat/Mp4/FragmentBoxes.h"
#include "Http/Transformat/Mp4/InitSegmentBoxes.h"
#include "Http/Transformat/Mp4/SampleEntryBoxes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Ostrel::Flumen;
using Fmp4Test::be32;

namespace {

std::vector<uint8_t> written(CBox& box)
{
    std::vector<uint8_t> out(box.size());
    uint8_t* cursor = out.data();
    uint32_t remaining = box.size();
    EXPECT_EQ(box.Write(&cursor, &remaining), 0);
    EXPECT_EQ(remaining, 0u);
    return out;
}

// A plausible H.264 SPS (profile 77, level 30) and PPS.
const std::vector<uint8_t> sps = {0x67, 0x4D, 0x40, 0x1E, 0xE8, 0x80, 0x28, 0x02, 0xDD, 0x80};
const std::vector<uint8_t> pps = {0x68, 0xEE, 0x3C, 0x80};
const uint8_t aacConfig[2] = {0x11, 0x90};

MoovParam h264Moov(bool audio)
{
    MoovParam m;
    m.nextTrackId = audio ? 2 : 1;
    m.videoEnable = 1;
    m.video.tkhd = {1, 0, 0, 640, 360};
    m.video.mdia.timeScale = 12800;
    std::memcpy(m.video.mdia.hdlr.handlerType, "vide", 4);
    m.video.mdia.hdlr.name = "VideoHandler";
    m.video.mdia.minf.mediaKind = Mp4MediaKind::video;
    m.video.mdia.minf.stbl.codec = Mp4Codec::h264;
    m.video.mdia.minf.stbl.avc1 = {640, 360, {sps.data(), uint16_t(sps.size()), pps.data(), uint16_t(pps.size())}};
    m.mvex = {1, 1, 0, 0};
    if (audio) {
        m.audioEnable = 1;
        m.audio.tkhd = {2, 1, 0x0100, 0, 0};
        m.audio.mdia.timeScale = 48000;
        std::memcpy(m.audio.mdia.hdlr.handlerType, "soun", 4);
        m.audio.mdia.hdlr.name = "SoundHandler";
        m.audio.mdia.minf.mediaKind = Mp4MediaKind::audio;
        m.audio.mdia.minf.stbl.codec = Mp4Codec::aac;
        m.audio.mdia.minf.stbl.mp4a = {2, 16, 48000, {mp4EsdsEncodeAac, 2, 2, aacConfig}};
        m.mvex.audioEnable = 1;
        m.mvex.audioTrackId = 2;
    }
    return m;
}

} // namespace

TEST(Mp4Box, TypeTableAndHeaders)
{
    const struct {
        int index;
        const char* name;
    } table[] = {{Mp4Box::ftyp, "ftyp"}, {Mp4Box::url, "url "}, {Mp4Box::avcC, "avcC"}, {Mp4Box::hvcC, "hvcC"},
                 {Mp4Box::styp, "styp"}, {Mp4Box::trun, "trun"}, {Mp4Box::mdat, "mdat"}};
    for (const auto& row : table)
        EXPECT_STREQ(mp4BoxTypeName(row.index), row.name);
    EXPECT_EQ(Mp4Box::mdat, 39);
    EXPECT_EQ(mp4BoxTypeName(40), nullptr);
    EXPECT_EQ(mp4BoxTypeName(-1), nullptr);

    Catom outside(40);
    EXPECT_EQ(outside.size(), 4u);
    uint8_t buf[16] = {};
    uint8_t* cursor = buf;
    uint32_t remaining = sizeof(buf);
    EXPECT_EQ(outside.Write(&cursor, &remaining), -1);
    EXPECT_EQ(remaining, 16u);

    CBox_url url;
    EXPECT_EQ(url.size(), 8u); // only constructed
    ASSERT_EQ(url.init(Mp4Box::url, nullptr, 0), 0);
    const std::vector<uint8_t> bytes = written(url);
    const uint8_t expected[] = {0, 0, 0, 0x0C, 'u', 'r', 'l', ' ', 0, 0, 0, 1};
    EXPECT_EQ(bytes, std::vector<uint8_t>(expected, expected + sizeof(expected)));

    Catom header(Mp4Box::moov);
    uint8_t exact[8];
    cursor = exact;
    remaining = 8;
    EXPECT_EQ(header.Write(&cursor, &remaining), 0);
    EXPECT_EQ(remaining, 0u);
    cursor = exact;
    remaining = 7;
    EXPECT_EQ(header.Write(&cursor, &remaining), -1);
    EXPECT_EQ(cursor, exact);
}

TEST(Mp4Box, FixedBoxesAreByteExact)
{
    CBox_ftyp ftyp;
    ASSERT_EQ(ftyp.init(Mp4Box::ftyp, nullptr, 0), 0);
    const std::string ftypBytes("\0\0\0\x18" "ftypiso5\0\0\x02\0iso6mp41", 24);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(written(ftyp).data()), 24), ftypBytes);

    CBox_styp styp;
    ASSERT_EQ(styp.init(Mp4Box::styp, nullptr, 0), 0);
    const std::string stypBytes("\0\0\0\x18" "stypmsdh\0\0\0\0msdhmsix", 24);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(written(styp).data()), 24), stypBytes);

    CBox_hdlr hdlr;
    HdlrParam h;
    std::memcpy(h.handlerType, "vide", 4);
    h.name = "VideoHandler";
    ASSERT_EQ(hdlr.init(Mp4Box::hdlr, &h, sizeof(h)), 0);
    EXPECT_EQ(hdlr.size(), 45u);
    EXPECT_EQ(written(hdlr).back(), 0);
    h.name = nullptr;
    EXPECT_EQ(hdlr.init(Mp4Box::hdlr, &h, sizeof(h)), -1);
}

TEST(Mp4Box, InitialisationSegmentSizes)
{
    const uint32_t sp = static_cast<uint32_t>(sps.size() + pps.size());
    CBox_moov moov;
    MoovParam video = h264Moov(false);
    ASSERT_EQ(moov.init(Mp4Box::moov, &video, sizeof(video)), 0);
    EXPECT_EQ(moov.size(), 654u + sp);
    std::vector<uint8_t> bytes = written(moov);
    EXPECT_EQ(Fmp4Test::findBox(bytes.data(), bytes.size(), "soun"), SIZE_MAX);

    MoovParam both = h264Moov(true);
    ASSERT_EQ(moov.init(Mp4Box::moov, &both, sizeof(both)), 0);
    EXPECT_EQ(moov.size(), 1146u + sp);
    bytes = written(moov);
    const size_t mp4a = Fmp4Test::findBox(bytes.data(), bytes.size(), "mp4a");
    ASSERT_NE(mp4a, SIZE_MAX);
    EXPECT_EQ(be32(&bytes[mp4a]), 87u);
    EXPECT_EQ(be32(&bytes[mp4a + 32]), 0xBB800000u); // 48000 Hz in 16.16
    const size_t esds = Fmp4Test::findBox(bytes.data(), bytes.size(), "esds");
    EXPECT_EQ(be32(&bytes[esds]), 51u);
    EXPECT_EQ(bytes[esds + 16], 34);
    EXPECT_EQ(bytes[esds + 24], 20);
    EXPECT_EQ(bytes[esds + 42], 2);
    const size_t avcC = Fmp4Test::findBox(bytes.data(), bytes.size(), "avcC");
    EXPECT_EQ(be32(&bytes[avcC]), 33u);
    EXPECT_EQ(0, std::memcmp(&bytes[avcC + 9], &sps[1], 3));
    EXPECT_EQ(be32(&bytes[avcC - 86]), 135u); // avc1

    // One byte short: the last box written fails, the bytes before stay.
    std::vector<uint8_t> shortBuf(moov.size() - 1);
    uint8_t* cursor = shortBuf.data();
    uint32_t remaining = static_cast<uint32_t>(shortBuf.size());
    EXPECT_EQ(moov.Write(&cursor, &remaining), -1);
    EXPECT_GT(cursor - shortBuf.data(), 1000);

    MoovParam none = h264Moov(false);
    none.videoEnable = 0;
    none.mvex = {};
    ASSERT_EQ(moov.init(Mp4Box::moov, &none, sizeof(none)), 0);
    EXPECT_EQ(moov.size(), 124u);
}

TEST(Mp4Box, RefusedRecords)
{
    CBox_tkhd tkhd;
    TkhdParam t{1, 0, 0, 65535, 100};
    ASSERT_EQ(tkhd.init(Mp4Box::tkhd, &t, sizeof(t)), 0);
    EXPECT_EQ(be32(&written(tkhd)[84]), 0xFFFF0000u);
    t.width = 65536;
    EXPECT_EQ(tkhd.init(Mp4Box::tkhd, &t, sizeof(t)), -1);
    EXPECT_EQ(tkhd.init(Mp4Box::tkhd, nullptr, sizeof(t)), -1);
    EXPECT_EQ(tkhd.init(Mp4Box::tkhd, &t, sizeof(t) - 1), -1);

    CBox_moov moov;
    MoovParam m = h264Moov(false);
    m.video.mdia.minf.mediaKind = 2;
    EXPECT_EQ(moov.init(Mp4Box::moov, &m, sizeof(m)), -1);
    m = h264Moov(false);
    m.video.mdia.minf.stbl.codec = 3;
    EXPECT_EQ(moov.init(Mp4Box::moov, &m, sizeof(m)), -1);

    std::vector<uint8_t> big(257, 0x42);
    CBox_avcC avcC;
    AvcCParam a{big.data(), 256, pps.data(), 4};
    EXPECT_EQ(avcC.init(Mp4Box::avcC, &a, sizeof(a)), 0);
    a.spsLen = 257;
    EXPECT_EQ(avcC.init(Mp4Box::avcC, &a, sizeof(a)), -1);
    a.spsLen = 3; // its bytes 1 to 3 are read
    EXPECT_EQ(avcC.init(Mp4Box::avcC, &a, sizeof(a)), -1);
    a = {nullptr, 4, pps.data(), 4};
    EXPECT_EQ(avcC.init(Mp4Box::avcC, &a, sizeof(a)), -1);

    CBox_esds esds;
    std::vector<uint8_t> config(25, 0x11);
    EsdsParam e{mp4EsdsEncodeAac, 2, 24, config.data()};
    EXPECT_EQ(esds.init(Mp4Box::esds, &e, sizeof(e)), 0);
    e.configLen = 25;
    EXPECT_EQ(esds.init(Mp4Box::esds, &e, sizeof(e)), -1);
    e = {3, 2, 2, config.data()};
    EXPECT_EQ(esds.init(Mp4Box::esds, &e, sizeof(e)), -1);

    CBox_hvcC hvcC;
    HvcCParam hv{pps.data(), 4, sps.data(), 2, pps.data(), 4};
    EXPECT_EQ(hvcC.init(Mp4Box::hvcC, &hv, sizeof(hv)), -1);
    hv.spsLen = 10; // an H.264 SPS is no H.265 SPS
    EXPECT_EQ(hvcC.init(Mp4Box::hvcC, &hv, sizeof(hv)), -1);
}

TEST(Mp4Box, FragmentSizesAndOffsets)
{
    MoofParam m;
    m.sequenceNumber = 1;
    m.videoPresent = 1;
    m.video.tfhd = {1, 1, 12800, 40, 1000};
    m.video.tfdt = {3600000, 90000};
    m.video.trun.samples = {{40, 1000, Mp4SampleFlags::sync, 0}};
    m.video.trun.sampleCount = 1;
    m.video.trun.timeScale = 12800;
    m.videoBytes = 1000;
    CBox_moof moof;
    ASSERT_EQ(moof.init(Mp4Box::moof, &m, sizeof(m)), 0);
    EXPECT_EQ(moof.size(), 116u);
    EXPECT_EQ(m.video.trun.dataOffset, 124);
    std::vector<uint8_t> bytes = written(moof);
    const size_t tfdt = Fmp4Test::findBox(bytes.data(), bytes.size(), "tfdt");
    EXPECT_EQ(be32(&bytes[tfdt + 16]), 324000000u);
    const size_t trun = Fmp4Test::findBox(bytes.data(), bytes.size(), "trun");
    EXPECT_EQ(be32(&bytes[trun + 8]), 0x00000F01u);
    EXPECT_EQ(be32(&bytes[trun + 16]), 124u);
    EXPECT_EQ(be32(&bytes[trun + 20]), 512u); // 40 ms at 12800

    m.audioPresent = 1;
    m.audio.tfhd = {0, 2, 48000, 21, 200};
    m.audio.tfdt = {0, 48000};
    m.audio.trun.samples = {{21, 200, Mp4SampleFlags::sync, 0}};
    m.audio.trun.sampleCount = 1;
    m.audio.trun.timeScale = 48000;
    m.audioBytes = 200;
    ASSERT_EQ(moof.init(Mp4Box::moof, &m, sizeof(m)), 0);
    EXPECT_EQ(moof.size(), 208u);
    EXPECT_EQ(m.video.trun.dataOffset, 216);
    EXPECT_EQ(m.audio.trun.dataOffset, 1216);

    // A duration whose units do not fit 32 bits refuses the fragment.
    m.video.trun.samples[0].duration = 400000000;
    EXPECT_EQ(moof.init(Mp4Box::moof, &m, sizeof(m)), -1);

    CBox_trun empty;
    TrunParam t;
    ASSERT_EQ(empty.init(Mp4Box::trun, &t, sizeof(t)), 0);
    EXPECT_EQ(empty.size(), 20u);

    CBox_sidx sidx;
    SidxParam s{1, 12800, 1000, 40, 0, 0x80000010u};
    ASSERT_EQ(sidx.init(Mp4Box::sidx, &s, sizeof(s)), 0);
    bytes = written(sidx);
    EXPECT_EQ(bytes.size(), 52u);
    EXPECT_EQ(be32(&bytes[40]), 0x10u);
    EXPECT_EQ(be32(&bytes[48]), 0x80000000u);
}
