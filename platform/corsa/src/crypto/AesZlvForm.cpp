// ZLV form: a configured key and frame selection; the 0xB3 record carries the
// key check that receivers compare with their own configured key, and the
// cipher, range and IV, so decoding needs only the key.
#include "Corsa/Crypto/AesEncrypt.h"
#include "FrameEntry.h"
#include "StreamCipher.h"

#include <array>
#include <cstring>

namespace Corsa {

using namespace CryptoDetail;

namespace {

// Byte positions: tag 0, length 1, low half of the key check 2, key index 4, high half of the
// check 6, enctype 8, offset 9, range length 11, IV 15 to 30.
constexpr size_t kRecordSize = 31;

size_t keyBytes(const ZLVEncryptConfigExt& c)
{
    // The scan is bounded because a key may fill the array with no terminating zero. A `keyLen` of
    // 0 or beyond the array falls back to this text length.
    const size_t text = strnlen(c.encKey, sizeof(c.encKey));
    return (c.keyLen > 0 && c.keyLen <= sizeof(c.encKey)) ? c.keyLen : text;
}

// Cipher of an enctype for a key of `keyLen` bytes; false when the pair is refused.
bool zlvCipher(uint32_t enctype, size_t keyLen, StreamAlg& alg)
{
    // For `cipherAes` the key length picks the variant; the other two ciphers take one length
    // each. Use `alg` only after a true result, since those two set it before the length is
    // judged.
    switch (enctype) {
    case cipherAes:
        if (keyLen == 16) alg = StreamAlg::Aes128Ofb;
        else if (keyLen == 24) alg = StreamAlg::Aes192Ofb;
        else if (keyLen == 32) alg = StreamAlg::Aes256Ofb;
        else return false;
        return true;
    case cipherTripleDes: alg = StreamAlg::Des3Ofb; return keyLen == 24;
    case cipherAes256Ofb: alg = StreamAlg::Aes256Ofb; return keyLen == 32;
    default: return false;  // cipherDes (single DES) is too weak to offer
    }
}

}  // namespace

int CAESEncrypt::encodeZlv(std::span<const uint8_t> in, int frameType, const ZLVEncryptConfigExt& config,
                           std::vector<uint8_t>& out, bool* encrypted)
{
    if (encrypted)
        *encrypted = false;
    FrameLayout layout;
    if (!readFrameLayout(in, layout))
        return -1;
    size_t begin = 0, end = 0;
    // Frames that are not selected, already carry the record or have no payload at the offset are
    // copied in clear with result 0. The cipher is checked afterwards, so an unusable key fails
    // only frames that were due for encryption.
    if (!frameSelected(config.mediatype, frameType) || findExtensionRecord(in, layout, kZlvTag) >= 0 ||
        !clipPayloadRange(layout, config.offset, config.encLen, begin, end)) {
        out.assign(in.begin(), in.end());
        return 0;
    }
    StreamAlg alg;
    if (!zlvCipher(config.enctype, keyBytes(config), alg))
        return -1;
    const uint16_t keyIndex = uint16_t(config.keyIndex);
    const uint32_t check = zlvKeyCheckValue(config.encKey, sizeof(config.encKey), in.data(), keyIndex);
    std::array<uint8_t, kRecordSize> record{kZlvTag, uint8_t(kRecordSize)};
    // The 32-bit check is split around the key index: 0x11223344 is written as 44 33 at byte 2 and
    // 22 11 at byte 6.
    putLe16(&record[2], uint16_t(check));
    putLe16(&record[4], keyIndex);
    putLe16(&record[6], uint16_t(check >> 16));
    record[8] = uint8_t(config.enctype);
    putLe16(&record[9], config.offset);
    // The clipped length is stored, not the configured one: 1000 payload bytes with offset 100 and
    // `encLen` 0 store 900. The decoder refuses a stored 0.
    putLe32(&record[11], uint32_t(end - begin));
    if (!secureRandom(&record[15], 16) || !insertExtensionRecord(in, layout, record, out))
        return -1;
    if (!streamTransform(alg, reinterpret_cast<const uint8_t*>(config.encKey), &record[15],
                         out.data() + begin + kRecordSize, end - begin)) {
        out.clear();
        return -1;
    }
    if (encrypted)
        *encrypted = true;
    return 0;
}

// Cipher, offset and length come from the record; `config` supplies just the key. The record's
// check value is not compared here, so a result of 0 does not show that the key matched.
int CAESEncrypt::decodeZlv(std::span<const uint8_t> in, const ZLVEncryptConfigExt& config, std::vector<uint8_t>& out,
                           bool* wasEncrypted)
{
    if (wasEncrypted)
        *wasEncrypted = false;
    FrameLayout layout;
    if (!readFrameLayout(in, layout))
        return -1;
    const int at = findExtensionRecord(in, layout, kZlvTag);
    if (at < 0) {
        out.assign(in.begin(), in.end());
        return 0;
    }
    const uint8_t* rec = in.data() + kFrameHeaderSize + at;
    if (rec[1] != kRecordSize)
        return -1;
    StreamAlg alg;
    if (!zlvCipher(rec[8], keyBytes(config), alg))
        return -1;
    std::array<uint8_t, 16> iv;
    std::memcpy(iv.data(), rec + 15, iv.size());
    const uint16_t offset = getLe16(rec + 9);
    const uint32_t length = getLe32(rec + 11);
    if (!removeExtensionRecord(in, layout, size_t(at), kRecordSize, out))
        return -1;
    // The stored offset counts from the start of the payload, so the range is worked out on the
    // layout as it is once the 31 record bytes are gone.
    FrameLayout plain = layout;
    plain.extSize -= kRecordSize;
    plain.payloadBegin -= kRecordSize;
    plain.payloadEnd -= kRecordSize;
    size_t begin = 0, end = 0;
    // The stored range must fit whole. Offset 100 and length 900 on a payload of 800 bytes clip to
    // 700, which differs from 900, so the frame is refused instead of partly decrypted.
    if (length == 0 || !clipPayloadRange(plain, offset, length, begin, end) || end - begin != length ||
        !streamTransform(alg, reinterpret_cast<const uint8_t*>(config.encKey), iv.data(), out.data() + begin,
                         end - begin)) {
        out.clear();
        return -1;
    }
    if (wasEncrypted)
        *wasEncrypted = true;
    return 0;
}

}  // namespace Corsa
