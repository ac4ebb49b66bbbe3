#include "media/Adts.h"
#include "media/NalUnits.h"

#include <gtest/gtest.h>

using namespace Host;

namespace {

std::vector<int> typesOf(MediaCodec codec, const std::vector<uint8_t>& annexB)
{
    std::vector<int> types;
    for (const NalSpan& nal : splitAnnexB(annexB.data(), annexB.size()))
        types.push_back(nalUnitType(codec, nal));
    return types;
}

TEST(NalUnits, SplitsAnnexBWithBothStartCodeLengths)
{
    const std::vector<uint8_t> stream = {0x55, 0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65, 4, 5, 0};
    std::vector<NalSpan> units = splitAnnexB(stream.data(), stream.size());
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0].size, 3u);
    EXPECT_EQ(units[1].size, 2u);
    EXPECT_EQ(units[2].size, 3u); // the trailing zero is no part of the unit
    EXPECT_TRUE(splitAnnexB(nullptr, 4).empty());
    EXPECT_TRUE(splitAnnexB(stream.data(), 2).empty());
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

TEST(Adts, HeaderRoundTripAndLimits)
{
    struct Case {
        int rate, channels;
        uint8_t asc0, asc1;
    };
    // AudioSpecificConfig of AAC-LC at common rates.
    const Case cases[] = {{48000, 1, 0x11, 0x88}, {44100, 2, 0x12, 0x10}, {8000, 1, 0x15, 0x88}, {16000, 2, 0x14, 0x10}};
    for (const Case& c : cases) {
        AacConfig config;
        uint8_t asc[2] = {c.asc0, c.asc1};
        ASSERT_TRUE(parseAudioSpecificConfig(asc, 2, config));
        EXPECT_EQ(config.sampleRate, c.rate);
        EXPECT_EQ(config.channels, c.channels);
        EXPECT_EQ(makeAudioSpecificConfig(config), (std::vector<uint8_t>{c.asc0, c.asc1}));
        uint8_t header[adtsHeaderSize];
        ASSERT_TRUE(writeAdtsHeader(config, 300, header));
        AdtsHeader parsed;
        ASSERT_TRUE(parseAdtsHeader(header, sizeof header, parsed));
        EXPECT_EQ(parsed.frameSize, 307u);
        EXPECT_EQ(parsed.config.sampleRate, c.rate);
        EXPECT_EQ(parsed.config.channels, c.channels);
        EXPECT_EQ(parsed.config.objectType, 2);
    }
    AacConfig config;
    uint8_t asc[2] = {0x11, 0x88};
    ASSERT_TRUE(parseAudioSpecificConfig(asc, 2, config));
    uint8_t header[adtsHeaderSize];
    EXPECT_FALSE(writeAdtsHeader(config, adtsMaxFrameSize, header));
    EXPECT_FALSE(parseAudioSpecificConfig(asc, 1, config));
    const uint8_t noSync[7] = {0xFF, 0x01, 0, 0, 0, 0, 0};
    AdtsHeader parsed;
    EXPECT_FALSE(parseAdtsHeader(noSync, sizeof noSync, parsed));
    const uint8_t tooShortLength[7] = {0xFF, 0xF1, 0x4C, 0x40, 0x00, 0x1F, 0xFC}; // frame length 0
    EXPECT_FALSE(parseAdtsHeader(tooShortLength, sizeof tooShortLength, parsed));
}

} // namespace
