// B5 form: AES-256-OFB or SM4-OFB with a configured (or exchanged video) key.
// The 0xB5 record names the cipher and the VK id and carries the CRC-16 key
// check, the range and the IV, so a receiver that holds only the key (its
// configuration's type left at -1) can decode.
#include "Corsa/Crypto/AesEncrypt.h"
#include "FrameEntry.h"
#include "StreamCipher.h"

#include <array>
#include <cstring>

namespace Corsa {

using namespace CryptoDetail;

namespace {

// Layout: tag at 0, length 1, cipher type 2, offset 4 to 7, VK id 9 to 24, CRC 25 to 26, encrypted
// length 27 to 30, IV 31 to 46. Bytes 3 and 8 stay zero.
constexpr size_t kRecordSize = 47;

bool b5Cipher(int type, size_t keyLen, StreamAlg& alg, std::string& error)
{
    if (type == CAESEncrypt::kB5Aes256Ofb)
        alg = StreamAlg::Aes256Ofb;
    else if (type == CAESEncrypt::kB5Sm4Ofb)
        alg = StreamAlg::Sm4Ofb;
    else {
        error = "cipher type " + std::to_string(type) + " not supported";
        return false;
    }
    // A longer key passes; just one too short for the cipher is refused.
    if (keyLen < streamKeyLength(alg)) {
        error = "key of " + std::to_string(keyLen) + " bytes too short for cipher type " + std::to_string(type);
        return false;
    }
    return true;
}

// A length larger than the key array counts as 0. encodeB5 then fails with a key too short, while
// decodeB5 falls back to the cipher's own length.
size_t keyBytes(const CAESEncrypt::B5EncryptConfig& c)
{
    return c.keyLen <= sizeof(c.key) ? c.keyLen : 0;
}

}  // namespace

int CAESEncrypt::encodeB5(std::span<const uint8_t> in, const B5EncryptConfig& config, std::string& error,
                          std::vector<uint8_t>& out, bool* encrypted)
{
    if (encrypted)
        *encrypted = false;
    FrameLayout layout;
    if (!readFrameLayout(in, layout)) {
        error = "invalid private frame";
        return -1;
    }
    StreamAlg alg;
    const size_t keyLen = keyBytes(config);
    if (!b5Cipher(config.type, keyLen, alg, error))
        return -1;
    size_t begin = 0, end = 0;
    // A frame that already has the record, or has no payload in the configured range, is copied as
    // it is. The call still returns 0, so encrypted is what tells the caller the difference.
    if (findExtensionRecord(in, layout, kB5Tag) >= 0 ||
        !clipPayloadRange(layout, config.offset, config.encLen, begin, end)) {
        out.assign(in.begin(), in.end());
        return 0;
    }
    std::array<uint8_t, kRecordSize> record{kB5Tag, uint8_t(kRecordSize), uint8_t(config.type)};
    putLe32(&record[4], config.offset);
    std::memcpy(&record[9], config.vkId, 16);
    // The CRC runs over all keyLen bytes, so the receiver needs the same key length, not just the
    // same leading bytes.
    putLe16(&record[25], generateCRC16(record[2], config.vkId, 16, config.key, keyLen));
    // Stores the length after clipping, not config.encLen, because decodeB5 demands an exact
    // match.
    putLe32(&record[27], uint32_t(end - begin));
    // OFB repeats its key stream when key and IV repeat, so each frame needs a fresh IV.
    if (!secureRandom(&record[31], 16)) {
        error = "no random IV";
        return -1;
    }
    if (!insertExtensionRecord(in, layout, record, out)) {
        error = "no room for the 0xB5 record in the extension area";
        return -1;
    }
    // begin was measured in the input. The inserted record pushes the payload back by 47 bytes, so
    // a range starting at 100 there starts at 147 in out.
    if (!streamTransform(alg, reinterpret_cast<const uint8_t*>(config.key), &record[31],
                         out.data() + begin + kRecordSize, end - begin)) {
        out.clear();
        error = "cipher failed";
        return -1;
    }
    if (encrypted)
        *encrypted = true;
    return 0;
}

// The cipher comes from the record, and config.type is not read. A frame without the record is
// copied and returns 0 with wasEncrypted false.
int CAESEncrypt::decodeB5(std::span<const uint8_t> in, const B5EncryptConfig& config, std::string& error,
                          std::vector<uint8_t>& out, bool* wasEncrypted)
{
    if (wasEncrypted)
        *wasEncrypted = false;
    FrameLayout layout;
    if (!readFrameLayout(in, layout)) {
        error = "invalid private frame";
        return -1;
    }
    const int at = findExtensionRecord(in, layout, kB5Tag);
    if (at < 0) {
        out.assign(in.begin(), in.end());
        return 0;
    }
    const uint8_t* rec = in.data() + kFrameHeaderSize + at;
    // The fields below are read at fixed positions, which hold for this exact length.
    if (rec[1] != kRecordSize) {
        error = "0xB5 record of unknown layout";
        return -1;
    }
    // A receiver that fills only the key bytes (length left 0) means a key of
    // the cipher's own length.
    size_t keyLen = keyBytes(config);
    if (keyLen == 0)
        keyLen = rec[2] == kB5Sm4Ofb ? streamKeyLength(StreamAlg::Sm4Ofb) : streamKeyLength(StreamAlg::Aes256Ofb);
    StreamAlg alg;
    if (!b5Cipher(rec[2], keyLen, alg, error))
        return -1;
    // OFB produces output with any key and reports no error, so a wrong key has to be caught here,
    // before decoding.
    if (generateCRC16(rec[2], rec + 9, 16, config.key, keyLen) != getLe16(rec + 25)) {
        error = "key check failed";
        return -1;
    }
    std::array<uint8_t, 16> iv;
    std::memcpy(iv.data(), rec + 31, iv.size());
    const uint32_t offset = getLe32(rec + 4);
    const uint32_t length = getLe32(rec + 27);
    if (!removeExtensionRecord(in, layout, size_t(at), kRecordSize, out)) {
        error = "invalid 0xB5 record";
        return -1;
    }
    // The range must be worked out for the frame without its record: extension end and payload
    // both move forward by 47 bytes.
    FrameLayout plain = layout;
    plain.extSize -= kRecordSize;
    plain.payloadBegin -= kRecordSize;
    plain.payloadEnd -= kRecordSize;
    size_t begin = 0, end = 0;
    // A range that gets clipped means the payload is not the one that was encoded: 1000 recorded
    // bytes against 900 present is refused, not partly decoded.
    if (length == 0 || !clipPayloadRange(plain, offset, length, begin, end) || end - begin != length) {
        out.clear();
        error = "encrypted range outside the payload";
        return -1;
    }
    // OFB is its own inverse, so this is the same call encodeB5 makes.
    if (!streamTransform(alg, reinterpret_cast<const uint8_t*>(config.key), iv.data(), out.data() + begin,
                         end - begin)) {
        out.clear();
        error = "cipher failed";
        return -1;
    }
    if (wasEncrypted)
        *wasEncrypted = true;
    return 0;
}

}  // namespace Corsa
