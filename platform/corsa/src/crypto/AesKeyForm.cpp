// Key form: the traffic key of a MIKEY sender encrypts the whole payload with
// AES-128-CTR under a random per-frame IV. Work mode 0 leaves every frame that
// is not a key frame as it is.
#include "Corsa/Crypto/AesEncrypt.h"
#include "FrameEntry.h"
#include "StreamCipher.h"

#include <algorithm>
#include <array>

namespace Corsa {

using namespace CryptoDetail;

namespace {
// One byte each for tag, length and mode, then the 16-byte IV: 3 + 16 = 19.
constexpr size_t kRecordSize = 19;
}

int CAESEncrypt::encodeKeyForm(std::span<const uint8_t> in, int frameType, const uint8_t* key, workMode mode,
                               std::vector<uint8_t>& out, bool* encrypted)
{
    if (encrypted)
        *encrypted = false;
    FrameLayout layout;
    if (!key || (mode != keyFramesOnly && mode != allFrames) || !readFrameLayout(in, layout))
        return -1;
    // Three cases stay in clear with result 0: a non-key frame in key-frame mode, an empty
    // payload, and a frame that already has the record and would otherwise be encrypted twice.
    if ((mode == keyFramesOnly && !isKeyFrameType(frameType)) || layout.payloadBegin == layout.payloadEnd ||
        findExtensionRecord(in, layout, kKeyFormTag) >= 0) {
        out.assign(in.begin(), in.end());
        return 0;
    }
    std::array<uint8_t, kRecordSize> record{kKeyFormTag, uint8_t(kRecordSize), uint8_t(mode)};
    if (!secureRandom(record.data() + 3, 16) || !insertExtensionRecord(in, layout, record, out))
        return -1;
    // The inserted record moves the payload by 19 bytes. With no earlier extension and 100 payload
    // bytes, the range 24..124 of `in` is 43..143 in `out`; header, extension area and trailer are
    // not encrypted.
    const size_t begin = layout.payloadBegin + kRecordSize;
    const size_t end = layout.payloadEnd + kRecordSize;
    if (!streamTransform(StreamAlg::Aes128Ctr, key, record.data() + 3, out.data() + begin, end - begin)) {
        out.clear();
        return -1;
    }
    if (encrypted)
        *encrypted = true;
    return 0;
}

int CAESEncrypt::decodeKeyForm(std::span<const uint8_t> in, const uint8_t* key, std::vector<uint8_t>& out,
                               bool* wasEncrypted)
{
    if (wasEncrypted)
        *wasEncrypted = false;
    FrameLayout layout;
    if (!key || !readFrameLayout(in, layout))
        return -1;
    const int at = findExtensionRecord(in, layout, kKeyFormTag);
    if (at < 0) {
        out.assign(in.begin(), in.end());
        return 0;
    }
    // A record with another length does not have the layout read below, so the frame is refused
    // instead of decrypted with a wrong IV.
    if (in[kFrameHeaderSize + at + 1] != kRecordSize)
        return -1;
    std::array<uint8_t, 16> iv;
    // The IV follows tag, length and mode. It is taken from `in` because the record is no longer
    // in `out`.
    std::copy_n(in.data() + kFrameHeaderSize + at + 3, 16, iv.begin());
    if (!removeExtensionRecord(in, layout, size_t(at), kRecordSize, out))
        return -1;
    // `layout` describes the frame with its record, so positions in `out` are 19 lower, for
    // example 43 becomes 24. CTR uses the same transform in both directions.
    const size_t begin = layout.payloadBegin - kRecordSize;
    const size_t end = layout.payloadEnd - kRecordSize;
    if (!streamTransform(StreamAlg::Aes128Ctr, key, iv.data(), out.data() + begin, end - begin)) {
        out.clear();
        return -1;
    }
    if (wasEncrypted)
        *wasEncrypted = true;
    return 0;
}

}  // namespace Corsa
