// FLV tag numbers and the H.264/H.265/SVAC NAL unit types the FLV parser,
// the writers and the frame splitters compare: bytes of the formats, fixed
// by their standards.
#include "Corsa/Codec/NalUnits.h"
#include "Flv/FlvCodes.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using namespace Ostrel::Flumen;

// The combined video tag bytes hold the frame kind in the high four bits and the codec id in the
// low four. An AVC key frame is 1 * 16 + 7 = 0x17, and an HEVC inter frame is 2 * 16 + 12 = 0x2C.
TEST(NamedCodes, FlvTagCodes)
{
    const NamedCode table[] = {
        {FlvTagType::audio, 8},          {FlvTagType::video, 9},
        {FlvTagType::script, 18},        {FlvSoundFormat::g711a, 7},
        {FlvSoundFormat::g711u, 8},      {FlvSoundFormat::aac, 10},
        {FlvVideoCodecId::avc, 7},       {FlvVideoCodecId::hevc, 12},
        {FlvFrameKind::key, 1},          {FlvFrameKind::inter, 2},
        {FlvFrameKind::infoOrCommand, 5}, {FlvPacketType::sequenceHeader, 0},
        {FlvPacketType::data, 1},        {FlvPacketType::endOfSequence, 2},
        {FlvVideoTag::avcKey, 0x17},     {FlvVideoTag::avcInter, 0x27},
        {FlvVideoTag::hevcKey, 0x1C},    {FlvVideoTag::hevcInter, 0x2C},
    };
    EXPECT_CODES(table);
}

// A type number has a meaning only together with its codec: 9 is the access unit delimiter in
// H.264 but a slice type in H.265.
TEST(NamedCodes, NalUnitTypes)
{
    // Even within H.265 the number 48 has two names, unspec48 and rtpAggregation, so a reader must
    // know whether it holds a stream unit or an RTP payload.
    const NamedCode table[] = {
        {Corsa::H264Nal::nonIdrSlice, 1},     {Corsa::H264Nal::idrSlice, 5},      {Corsa::H264Nal::sei, 6},
        {Corsa::H264Nal::sps, 7},             {Corsa::H264Nal::pps, 8},           {Corsa::H265Nal::lastNonRapSlice, 9},
        {Corsa::H265Nal::firstRapSlice, 16},  {Corsa::H265Nal::lastRapSlice, 21}, {Corsa::H265Nal::vps, 32},
        {Corsa::H265Nal::sps, 33},            {Corsa::H265Nal::pps, 34},          {Corsa::H265Nal::seiPrefix, 39},
        {Corsa::H264Nal::aud, 9},             {Corsa::H264Nal::prefixNal, 14},    {Corsa::H264Nal::subsetSps, 15},
        {Corsa::H264Nal::reserved18, 18},     {Corsa::H264Nal::sliceExtension, 20}, {Corsa::H265Nal::lastVcl, 31},
        {Corsa::H265Nal::aud, 35},            {Corsa::H265Nal::rsvNvcl41, 41},    {Corsa::H265Nal::rsvNvcl44, 44},
        {Corsa::H265Nal::unspec48, 48},       {Corsa::H265Nal::unspec55, 55},     {Corsa::SvacNal::sps, 7},
        {Corsa::SvacNal::pps, 8},             {Corsa::H264Nal::rtpStapA, 24},     {Corsa::H264Nal::rtpFuA, 28},
        {Corsa::H265Nal::lastIrap, 23},       {Corsa::H265Nal::rtpAggregation, 48}, {Corsa::H265Nal::rtpFragmentation, 49},
    };
    EXPECT_CODES(table);
    // The type sits in the header byte as each standard puts it.
    EXPECT_EQ(Corsa::H264Nal::typeOf(0x67), Corsa::H264Nal::sps);
    // H.265 keeps the type in the six bits above the lowest one: 0x42 shifted right once is 33.
    EXPECT_EQ(Corsa::H265Nal::typeOf(0x42), Corsa::H265Nal::sps);
    // This byte heads a parameter set array, where the type is the low six bits: 0xA0 gives 32.
    // Read as a unit header it would give 16.
    EXPECT_EQ(Corsa::H265Nal::arrayTypeOf(0xA0), Corsa::H265Nal::vps);
    // Dropping the two low bits of 0x9C leaves 7 in the next four, while the H.264 reading of the
    // same byte would give 28.
    EXPECT_EQ(Corsa::SvacNal::typeOf(0x9C), Corsa::SvacNal::sps);
}

} // namespace
