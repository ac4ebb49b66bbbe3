// The syntax values the SPS and AAC readers compare, as the video and audio
// standards number them.
#include "Corsa/Codec/Aac.h"
#include "Corsa/Codec/SpsAnalyse.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

// Parsed bit fields are compared directly with these constants, so a wrong number would make a
// reader take the wrong syntax branch and misread the bits that follow.
TEST(NamedCodes, CodecSyntaxValues)
{
    using namespace Corsa;
    // Three rows are escapes, the all-ones value of their field: 255 in eight bits, 31 in five and
    // 15 in four. Each says that the real value follows in the stream.
    const NamedCode table[] = {
        {ChromaFormat::monochrome, 0},         {ChromaFormat::yuv420, 1},
        {ChromaFormat::yuv422, 2},             {ChromaFormat::yuv444, 3},
        {extendedSar, 255},                    {H264Profile::high, 100},
        {H264Profile::high10, 110},            {H264Profile::high422, 122},
        {H264Profile::high444Predictive, 244}, {H264Profile::cavlc444Intra, 44},
        {H264Profile::scalableBaseline, 83},   {H264Profile::scalableHigh, 86},
        {H264Profile::multiviewHigh, 118},     {H264Profile::stereoHigh, 128},
        {H264Profile::multiviewDepthHigh, 138}, {H264Profile::enhancedMultiviewDepthHigh, 139},
        {H264Profile::mfcHigh, 134},           {H264Profile::mfcDepthHigh, 135},
        {H264PocType::lsb, 0},                 {H264PocType::delta, 1},
        {H264PocType::frameNum, 2},            {AacObjectType::null, 0},
        {AacObjectType::aacMain, 1},           {AacObjectType::aacLc, 2},
        {AacObjectType::aacLtp, 4},            {AacObjectType::escape, 31},
        {AacFrequencyIndex::hz44100, 4},       {AacFrequencyIndex::hz8000, 11},
        {AacFrequencyIndex::escape, 15},
    };
    EXPECT_CODES(table);
    // The named indexes are the rates the table puts there.
    EXPECT_EQ(aacSampleRateFromIndex(AacFrequencyIndex::hz44100), 44100);
    // Index 11 lies well after index 4, so a rate dropped between them would shift this result
    // even while 44100 still matched.
    EXPECT_EQ(aacSampleRateFromIndex(AacFrequencyIndex::hz8000), 8000);
    // The escape index has no rate of its own, and the look-up answers 0 for it.
    EXPECT_EQ(aacSampleRateFromIndex(AacFrequencyIndex::escape), 0);
}

} // namespace
