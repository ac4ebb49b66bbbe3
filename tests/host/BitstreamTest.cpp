#include "media/NalUnits.h"

#include "Corsa/Codec/NalUnits.h"

#include <gtest/gtest.h>

using namespace Host;

namespace {

std::vector<int> typesOf(MediaCodec codec, const std::vector<uint8_t>& annexB)
{
    std::vector<int> types;
    for (const NalSpan& nal : Corsa::splitAnnexBStrict(annexB))
        types.push_back(nalUnitType(codec, nal));
    return types;
}

TEST(NalUnits, LengthPrefixedRefusesLengthsPastTheEnd)
{
    std::vector<NalSpan> out;
    const uint8_t good[] = {0, 0, 0, 2, 0x65, 1, 0, 0, 0, 1, 0x41};
    ASSERT_TRUE(splitLengthPrefixed(good, sizeof good, 4, out));
    EXPECT_EQ(out.size(), 2u);
    const uint8_t overlong[] = {0, 0, 0, 9, 0x65, 1};
    EXPECT_FALSE(splitLengthPrefixed(overlong, sizeof overlong, 4, out));
    const uint8_t cutPrefix[] = {0, 0, 0, 1, 0x65, 0, 0};
    EXPECT_FALSE(splitLengthPrefixed(cutPrefix, sizeof cutPrefix, 4, out));
    EXPECT_FALSE(splitLengthPrefixed(good, sizeof good, 3, out));
}

// avcC record: SPS {67 42}, PPS {68 CE}; key frames get them in front, other
// frames pass as they are, a key frame with its own sets keeps them first.
TEST(NalUnits, ConverterPutsParameterSetsInFrontOfKeyFrames)
{
    const uint8_t avcC[] = {1, 0x42, 0, 0x1E, 0xFF, 0xE1, 0, 2, 0x67, 0x42, 1, 0, 2, 0x68, 0xCE};
    CAnnexBConverter converter;
    ASSERT_TRUE(converter.init(MediaCodec::h264, avcC, sizeof avcC));
    EXPECT_TRUE(converter.hasParameterSets());

    std::vector<uint8_t> out;
    const uint8_t idr[] = {0, 0, 0, 3, 0x65, 0x88, 0x80, 0, 0, 0, 2, 0x09, 0x10};
    bool key = false; // the IDR unit makes it key even without the container's mark
    ASSERT_TRUE(converter.convert(idr, sizeof idr, key, out));
    EXPECT_TRUE(key);
    EXPECT_EQ(typesOf(MediaCodec::h264, out), (std::vector<int>{7, 8, 5})); // the delimiter is dropped

    const uint8_t inter[] = {0, 0, 0, 2, 0x41, 0x9A};
    key = false;
    ASSERT_TRUE(converter.convert(inter, sizeof inter, key, out));
    EXPECT_FALSE(key);
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0, 1, 0x41, 0x9A}));

    // In-band sets after an SEI move to the front; they also replace the cached ones.
    const uint8_t inband[] = {0, 0, 1, 0x06, 5, 0, 0, 1, 0x67, 0x4D, 0, 0, 1, 0x68, 0xEE, 0, 0, 1, 0x65, 0x99};
    key = true;
    ASSERT_TRUE(converter.convert(inband, sizeof inband, key, out));
    EXPECT_EQ(typesOf(MediaCodec::h264, out), (std::vector<int>{7, 8, 6, 5}));
    std::vector<uint8_t> sets = converter.parameterSetsAnnexB();
    EXPECT_EQ(sets, (std::vector<uint8_t>{0, 0, 0, 1, 0x67, 0x4D, 0, 0, 0, 1, 0x68, 0xEE}));

    const uint8_t broken[] = {0, 0, 0, 9, 0x65};
    key = true;
    EXPECT_FALSE(converter.convert(broken, sizeof broken, key, out));
}

TEST(NalUnits, ConverterRefusesMalformedRecords)
{
    CAnnexBConverter converter;
    const uint8_t truncatedAvcC[] = {1, 0x42, 0, 0x1E, 0xFF, 0xE1, 0, 9, 0x67};
    EXPECT_FALSE(converter.init(MediaCodec::h264, truncatedAvcC, sizeof truncatedAvcC));
    const uint8_t wrongVersion[] = {2, 0x42, 0, 0x1E, 0xFF, 0xE0, 0};
    EXPECT_FALSE(converter.init(MediaCodec::h264, wrongVersion, sizeof wrongVersion));
    std::vector<uint8_t> shortHvcC(22, 0);
    shortHvcC[0] = 1;
    EXPECT_FALSE(converter.init(MediaCodec::h265, shortHvcC.data(), shortHvcC.size()));
    EXPECT_FALSE(converter.init(MediaCodec::aac, nullptr, 0));
}

} // namespace
