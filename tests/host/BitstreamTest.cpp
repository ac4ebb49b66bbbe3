/*
 * Checks the splitting of length-prefixed video samples and their conversion to Annex-B, where
 * start codes separate the units. The tests feed small hand-made byte arrays to a converter that
 * is first given the track's codec record and then one sample at a time. The converter carries
 * state between samples: parameter sets from the record, or later ones found in the stream, go in
 * front of key frames. So the order of the convert calls within a test matters. Malformed samples
 * and records must be refused with false.
 */
#include "media/NalUnits.h"

#include "Corsa/Codec/NalUnits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace Host;

namespace {

// Reduces a stream to its unit types, so a test can compare order without payloads. For H.264, 7
// is SPS, 8 is PPS, 6 is SEI, 5 is an IDR slice and 9 a delimiter.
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
    // Two units, 4 + 2 and 4 + 1 bytes, which fill the 11 bytes exactly.
    const uint8_t good[] = {0, 0, 0, 2, 0x65, 1, 0, 0, 0, 1, 0x41};
    ASSERT_TRUE(splitLengthPrefixed(good, sizeof good, 4, out));
    EXPECT_EQ(out.size(), 2u);
    // The prefix claims 9 bytes and 2 follow.
    const uint8_t overlong[] = {0, 0, 0, 9, 0x65, 1};
    EXPECT_FALSE(splitLengthPrefixed(overlong, sizeof overlong, 4, out));
    // After the first unit 2 bytes are left, too few for another 4-byte prefix. Such a rest is an
    // error and not ignored.
    const uint8_t cutPrefix[] = {0, 0, 0, 1, 0x65, 0, 0};
    EXPECT_FALSE(splitLengthPrefixed(cutPrefix, sizeof cutPrefix, 4, out));
    EXPECT_FALSE(splitLengthPrefixed(good, sizeof good, 3, out));
}

// avcC record: SPS {67 42}, PPS {68 CE}; key frames get them in front, other
// frames pass as they are, a key frame with its own sets keeps them first.
TEST(NalUnits, ConverterPutsParameterSetsInFrontOfKeyFrames)
{
    // The low two bits of 0xFF give 3, so lengths take 4 bytes; the low five bits of 0xE1 announce
    // one SPS.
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

    // 0x41 has unit type 1, a non-IDR slice, so no sets are added and only the length is exchanged
    // for a start code.
    const uint8_t inter[] = {0, 0, 0, 2, 0x41, 0x9A};
    key = false;
    ASSERT_TRUE(converter.convert(inter, sizeof inter, key, out));
    EXPECT_FALSE(key);
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0, 1, 0x41, 0x9A}));

    // In-band sets after an SEI move to the front; they also replace the cached ones.
    const uint8_t inband[] = {0, 0, 0, 2, 0x06, 5, 0, 0, 0, 2, 0x67, 0x4D, 0, 0, 0, 2, 0x68, 0xEE, 0, 0, 0, 2, 0x65, 0x99};
    key = true;
    ASSERT_TRUE(converter.convert(inband, sizeof inband, key, out));
    // One SPS and one PPS: the frame's own sets take the place of the cached pair and are not
    // added to it.
    EXPECT_EQ(typesOf(MediaCodec::h264, out), (std::vector<int>{7, 8, 6, 5}));
    std::vector<uint8_t> sets = converter.parameterSetsAnnexB();
    EXPECT_EQ(sets, (std::vector<uint8_t>{0, 0, 0, 1, 0x67, 0x4D, 0, 0, 0, 1, 0x68, 0xEE}));

    // A track without a codec record stores Annex-B: its in-band sets count the same.
    CAnnexBConverter annexBTrack;
    // A null record is accepted and means that samples already hold start codes; the sets are then
    // learned from the stream.
    ASSERT_TRUE(annexBTrack.init(MediaCodec::h264, nullptr, 0));
    EXPECT_FALSE(annexBTrack.hasParameterSets());
    const uint8_t inbandAnnexB[] = {0, 0, 1, 0x06, 5, 0, 0, 1, 0x67, 0x4D, 0, 0, 1, 0x68, 0xEE, 0, 0, 1, 0x65, 0x99};
    key = false;
    ASSERT_TRUE(annexBTrack.convert(inbandAnnexB, sizeof inbandAnnexB, key, out));
    EXPECT_TRUE(key);
    EXPECT_EQ(typesOf(MediaCodec::h264, out), (std::vector<int>{7, 8, 6, 5}));
    EXPECT_TRUE(annexBTrack.hasParameterSets());

    // The length claims 9 bytes and 1 follows. The sets cached earlier do not rescue the frame.
    const uint8_t broken[] = {0, 0, 0, 9, 0x65};
    key = true;
    EXPECT_FALSE(converter.convert(broken, sizeof broken, key, out));
}

// A unit of `size` bytes whose payload holds no start code.
std::vector<uint8_t> sliceOfSize(MediaCodec codec, size_t size)
{
    // The filler has no zero bytes, so nothing in the payload can look like a start code. The size
    // must be at least 1 for the header byte.
    std::vector<uint8_t> nal(size, 0xA5);
    if (codec == MediaCodec::h264) {
        nal[0] = 0x41; // non-IDR slice
    } else {
        nal[0] = 0x02; // TRAIL_R
        if (size > 1)
            nal[1] = 0x01;
    }
    return nal;
}

// Writes the length with its high byte first: 300 in two bytes is 01 2C. Higher bytes that do not
// fit are lost, so the caller must keep to lengths the prefix can hold.
void appendLength(std::vector<uint8_t>& out, size_t length, int lengthSize)
{
    for (int i = lengthSize - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(length >> (8 * i)));
}

// A length-prefixed track is cut by its lengths whatever their bytes look
// like: a 4-byte length of 1 (00 00 00 01) or of 256 to 511 (00 00 01 xx)
// reads as a start code, and must not be taken for one.
TEST(NalUnits, ConverterCutsLengthPrefixedUnitsOfEverySize)
{
    struct Track {
        MediaCodec codec;
        int lengthSize;
        std::vector<uint8_t> record;
    };
    auto avcC = [](int lengthSize) {
        // The low two bits hold the length size less one: 4 gives 0xFF, 2 gives 0xFD and 1 gives
        // 0xFC.
        return std::vector<uint8_t>{1,    0x42, 0, 0x1E, static_cast<uint8_t>(0xFC | (lengthSize - 1)),
                                    0xE1, 0,    2, 0x67, 0x42,
                                    1,    0,    2, 0x68, 0xCE};
    };
    // The fixed part of an hvcC record is 23 bytes long, and its last byte counts the arrays of
    // sets that follow.
    std::vector<uint8_t> hvcC(23, 0);
    hvcC[0] = 1;
    hvcC[21] = 0xFF; // lengthSizeMinusOne 3
    hvcC[22] = 3;
    // Shifting the header byte right by one gives the unit type: 0x40 becomes 32, 0x42 becomes 33
    // and 0x44 becomes 34. Each array holds one unit of two bytes.
    for (uint8_t set : {0x40, 0x42, 0x44}) // VPS, SPS, PPS
        hvcC.insert(hvcC.end(), {static_cast<uint8_t>(0x80 | (set >> 1)), 0, 1, 0, 2, set, 0x01});
    const Track tracks[] = {
        {MediaCodec::h264, 4, avcC(4)}, {MediaCodec::h264, 2, avcC(2)},
        {MediaCodec::h264, 1, avcC(1)}, {MediaCodec::h265, 4, hvcC},
    };
    // The sizes lie on both sides of the points where the prefix bytes change: 255 and 256, 511
    // and 512, 65535 and 65536.
    const size_t sizes[] = {1, 2, 255, 256, 257, 300, 511, 512, 65535, 65536, 65537, 70000};
    for (const Track& track : tracks) {
        CAnnexBConverter converter;
        ASSERT_TRUE(converter.init(track.codec, track.record.data(), track.record.size()));
        ASSERT_TRUE(converter.hasParameterSets());
        // Two-byte lengths reach 65535 and one-byte lengths 255. The 4-byte case skips the shift,
        // which would be undefined where size_t has 32 bits.
        const size_t largest = track.lengthSize == 4 ? SIZE_MAX : (size_t{1} << (8 * track.lengthSize)) - 1;
        for (size_t size : sizes) {
            if (size > largest)
                continue;
            SCOPED_TRACE(testing::Message() << "codec " << static_cast<int>(track.codec) << ", length size "
                                            << track.lengthSize << ", unit of " << size << " bytes");
            // The unit alone, and followed by a second one.
            const std::vector<uint8_t> nal = sliceOfSize(track.codec, size);
            const std::vector<uint8_t> tail = sliceOfSize(track.codec, 3);
            for (bool twoUnits : {false, true}) {
                std::vector<uint8_t> sample, want;
                appendLength(sample, nal.size(), track.lengthSize);
                sample.insert(sample.end(), nal.begin(), nal.end());
                // The expected output holds no parameter sets: these slices are not key frames, so
                // the converter must add nothing.
                appendAnnexB(want, nal.data(), nal.size());
                if (twoUnits) {
                    appendLength(sample, tail.size(), track.lengthSize);
                    sample.insert(sample.end(), tail.begin(), tail.end());
                    appendAnnexB(want, tail.data(), tail.size());
                }
                std::vector<uint8_t> out;
                bool key = false;
                ASSERT_TRUE(converter.convert(sample.data(), sample.size(), key, out)) << "two units " << twoUnits;
                EXPECT_FALSE(key);
                // Compared as a bool so that a mismatch prints the two sizes and not up to 70000
                // bytes.
                EXPECT_TRUE(out == want) << "two units " << twoUnits << ": " << out.size() << " bytes out, "
                                         << want.size() << " wanted";
            }
        }
    }
}

TEST(NalUnits, ConverterRefusesMalformedRecords)
{
    CAnnexBConverter converter;
    // The SPS length says 9 and the record ends after 1 byte.
    const uint8_t truncatedAvcC[] = {1, 0x42, 0, 0x1E, 0xFF, 0xE1, 0, 9, 0x67};
    EXPECT_FALSE(converter.init(MediaCodec::h264, truncatedAvcC, sizeof truncatedAvcC));
    // The leading version byte is 2 where 1 is expected.
    const uint8_t wrongVersion[] = {2, 0x42, 0, 0x1E, 0xFF, 0xE0, 0};
    EXPECT_FALSE(converter.init(MediaCodec::h264, wrongVersion, sizeof wrongVersion));
    // One byte short of the 23-byte fixed part, so the count of arrays cannot be read.
    std::vector<uint8_t> shortHvcC(22, 0);
    shortHvcC[0] = 1;
    EXPECT_FALSE(converter.init(MediaCodec::h265, shortHvcC.data(), shortHvcC.size()));
    // AAC has no such units, so it is refused even with the null record that H.264 accepts.
    EXPECT_FALSE(converter.init(MediaCodec::aac, nullptr, 0));
}

} // namespace
