/*
 * Holds what the encryption forms share: the choice of frames to encrypt and the values that show
 * whether a key fits a frame. checkKey finds the record for the given tag, recomputes its check
 * value from the key and compares the two, without decrypting anything. The 0xB5 record uses a
 * CRC-16 and the other one a CRC-32 over an MD5 text.
 */
#include "Corsa/Crypto/AesEncrypt.h"
#include "Corsa/Crypto/Crc.h"
#include "FrameEntry.h"

#include <openssl/evp.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace Corsa {

// The build stops if a field moves, so code that depends on these byte positions cannot drift
// unnoticed.
static_assert(offsetof(ZLVEncryptConfigExt, offset) == 8);
static_assert(offsetof(ZLVEncryptConfigExt, encKey) == 16);
static_assert(offsetof(ZLVEncryptConfigExt, keyLen) == 272);
static_assert(offsetof(ZLVEncryptConfigExt, checkKeyFlag) == 276);
static_assert(offsetof(CAESEncrypt::B5EncryptConfig, vkId) == 12);
static_assert(offsetof(CAESEncrypt::B5EncryptConfig, crc16) == 28);
static_assert(offsetof(CAESEncrypt::B5EncryptConfig, refresh) == 30);
static_assert(offsetof(CAESEncrypt::B5EncryptConfig, key) == 46);
static_assert(offsetof(CAESEncrypt::B5EncryptConfig, keyLen) == 304);
static_assert(offsetof(CAESEncrypt::B5EncryptConfig, sizeWord) == 308);

using namespace CryptoDetail;

bool CAESEncrypt::frameSelected(uint32_t strategy, int t)
{
    const bool inter = t == FrameType::videoP || t == FrameType::videoB || t == FrameType::pAlt2;
    switch (strategy) {
    case selectNone: return false;
    case selectKeyFrames: return FrameType::isKey(t);
    case selectKeyFramesAndAudio: return FrameType::isKey(t) || t == FrameType::audio;
    case selectAllMedia: return FrameType::isKey(t) || inter || t == FrameType::audio;
    // Wider than selectAllMedia in one way: it also takes assist frames and unknown types, as it
    // rules out just the three inter types.
    case selectAllButInterFrames: return !inter;
    default: return false;
    }
}

// Chains the CRC through type, data and key as if they were one block; empty parts leave it
// unchanged.
uint16_t CAESEncrypt::generateCRC16(unsigned char type, const unsigned char* data, size_t dataLen, const char* key,
                                    size_t keyLen)
{
    uint16_t crc = crc16CcittFalse(&type, 1);
    if (data && dataLen)
        crc = crc16CcittFalse(data, dataLen, crc);
    if (key && keyLen)
        crc = crc16CcittFalse(key, keyLen, crc);
    return crc;
}

uint32_t CAESEncrypt::zlvKeyCheckValue(const char* key, size_t keyLen, const uint8_t magic[4], uint16_t keyIndex)
{
    // The key ends at its first zero byte here, whereas generateCRC16 uses all keyLen bytes.
    const size_t textLen = key ? strnlen(key, keyLen) : 0;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLen = 0;
    if (EVP_Digest(key ? key : "", textLen, digest, &digestLen, EVP_md5(), nullptr) != 1 || digestLen != 16)
        return 0;
    char text[32 + 4 + 6];
    for (unsigned i = 0; i < 16; ++i)
        std::snprintf(text + 2 * i, 3, "%02X", digest[i]);
    // Must follow the loop, whose last snprintf puts its terminator at text[32].
    std::memcpy(text + 32, magic, 4);
    // The index is added in decimal, at most 5 digits: index 7 makes a text of 37 bytes.
    const int digits = std::snprintf(text + 36, sizeof(text) - 36, "%u", unsigned(keyIndex));
    return crc32Ieee(text, 36 + size_t(digits));
}

// Returns 0 when the key fits, -1 when it does not, and 1 when there is nothing to compare, such
// as a missing record or unknown tag.
int CAESEncrypt::checkKey(std::span<const uint8_t> frame, const char* key, size_t keyLen, int tag)
{
    FrameLayout layout;
    if (!key || !readFrameLayout(frame, layout))
        return 1;
    if (tag == kB5Tag) {
        const int at = findExtensionRecord(frame, layout, kB5Tag);
        if (at < 0 || frame[kFrameHeaderSize + at + 1] < 47)
            return 1;
        const uint8_t* rec = frame.data() + kFrameHeaderSize + at;
        return generateCRC16(rec[2], rec + 9, 16, key, keyLen) == getLe16(rec + 25) ? 0 : -1;
    }
    if (tag == kZlvTag) {
        const int at = findExtensionRecord(frame, layout, kZlvTag);
        if (at < 0 || frame[kFrameHeaderSize + at + 1] < 8)
            return 1;
        const uint8_t* rec = frame.data() + kFrameHeaderSize + at;
        // The key index sits between the two halves of the value: 0x5678 at byte 2 and 0x1234 at
        // byte 6 make 0x12345678.
        const uint32_t stored = uint32_t(getLe16(rec + 2)) | uint32_t(getLe16(rec + 6)) << 16;
        return zlvKeyCheckValue(key, keyLen, frame.data(), getLe16(rec + 4)) == stored ? 0 : -1;
    }
    return 1;
}

}  // namespace Corsa
