/*
 * Checks the CRC functions against fixed values, in one piece and in two, then compares two
 * CAESEncrypt key check values with results computed independently.
 */
#include "Corsa/Crypto/AesEncrypt.h"
#include "Corsa/Crypto/Crc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(CrcTest, KnownCheckValues)
{
    const char* check = "123456789";
    EXPECT_EQ(Corsa::crc16CcittFalse(check, 9), 0x29B1);
    EXPECT_EQ(Corsa::crc32Ieee(check, 9), 0xCBF43926u);
    // No input returns the start value here, while CRC-32 inverts at start and end, which cancels
    // to 0.
    EXPECT_EQ(Corsa::crc16CcittFalse("", 0), 0xFFFF);
    EXPECT_EQ(Corsa::crc32Ieee("", 0), 0u);
}

TEST(CrcTest, ContinuesOverPieces)
{
    const char* check = "123456789";
    // The CRC of "1234" goes in as the start value for "56789", and the result must equal that of
    // the whole text.
    EXPECT_EQ(Corsa::crc16CcittFalse(check + 4, 5, Corsa::crc16CcittFalse(check, 4)), 0x29B1);
    EXPECT_EQ(Corsa::crc32Ieee(check + 4, 5, Corsa::crc32Ieee(check, 4)), 0xCBF43926u);
}

TEST(CrcTest, GenerateCrc16CoversTypeDataAndKey)
{
    // Computed independently: CRC-16/CCITT-FALSE of 01 || 16 zero bytes || 32 x 'k'.
    const unsigned char vkId[16] = {};
    const std::string key(32, 'k');
    EXPECT_EQ(Corsa::CAESEncrypt::generateCRC16(1, vkId, 16, key.data(), key.size()), 0xF0EF);
    EXPECT_NE(Corsa::CAESEncrypt::generateCRC16(6, vkId, 16, key.data(), key.size()), 0xF0EF);
}

struct ZlvCase {
    const char* key;
    uint16_t index;
    uint32_t expected;  // zlib.crc32 of MD5-hex-upper(key) + "OXAV" + index
};

TEST(CrcTest, ZlvKeyCheckValueMatchesReference)
{
    const ZlvCase cases[] = {
        {"abc", 7, 0xE88222B3u},
        {"0123456789abcdef", 65535, 0xD268943Bu},
        {"", 0, 0x169C46CDu},
    };
    const uint8_t magic[4] = {'O', 'X', 'A', 'V'};
    for (const auto& c : cases) {
        // The full 256 bytes are passed, yet the key ends at its terminator: the 253 zeros after
        // "abc" must not enter the value.
        char key[256] = {};
        std::strcpy(key, c.key);
        EXPECT_EQ(Corsa::CAESEncrypt::zlvKeyCheckValue(key, sizeof(key), magic, c.index), c.expected) << c.key;
    }
}

}  // namespace
