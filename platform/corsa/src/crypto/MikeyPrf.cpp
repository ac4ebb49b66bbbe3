/*
 * Derives key material by expanding a key with a label, and builds the labels that tie the result
 * to one crypto session and RAND. mikeyPrf() feeds each piece of the key through a chain of
 * hmacSha1() calls and folds the outputs into one buffer.
 */
#include "MikeyPrf.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>

namespace Corsa::CryptoDetail {
namespace {

constexpr size_t kSha1Size = 20;
constexpr size_t kPieceSize = 32;  // 256 bits of inkey per P_SHA1

void hmacSha1(std::span<const uint8_t> key, const std::vector<uint8_t>& data, uint8_t* out)
{
    // HMAC() gets a non-null pointer even for an empty key, because OpenSSL gives a null key a
    // meaning of its own.
    static const uint8_t kEmptyKey = 0;
    unsigned len = 0;
    HMAC(EVP_sha1(), key.empty() ? &kEmptyKey : key.data(), static_cast<int>(key.size()), data.data(), data.size(),
         out, &len);
}

}  // namespace

std::vector<uint8_t> mikeyPrf(std::span<const uint8_t> inkey, std::span<const uint8_t> label, size_t outLen)
{
    std::vector<uint8_t> out(outLen, 0);
    // Rounded up: 30 bytes need 2 blocks of 20.
    const size_t blocks = (outLen + kSha1Size - 1) / kSha1Size;
    // A 33-byte key makes 2 pieces; an empty key still makes one, so that the label is expanded at
    // all.
    const size_t pieces = std::max<size_t>(1, (inkey.size() + kPieceSize - 1) / kPieceSize);
    for (size_t piece = 0; piece < pieces; ++piece) {
        const size_t at = piece * kPieceSize;
        const auto s = inkey.subspan(std::min(at, inkey.size()), std::min(kPieceSize, inkey.size() - std::min(at, inkey.size())));
        std::vector<uint8_t> a(label.begin(), label.end());
        uint8_t block[kSha1Size];
        for (size_t i = 0; i < blocks; ++i) {
            hmacSha1(s, a, block);  // A_i
            // A_i must be saved before block is reused for the output, as the next round hashes it
            // again.
            a.assign(block, block + kSha1Size);
            std::vector<uint8_t> input = a;
            input.insert(input.end(), label.begin(), label.end());
            hmacSha1(s, input, block);
            // The XOR relies on out starting as zeros; the second bound cuts the last block at
            // outLen.
            for (size_t j = 0; j < kSha1Size && i * kSha1Size + j < outLen; ++j)
                out[i * kSha1Size + j] ^= block[j];
        }
    }
    return out;
}

std::vector<uint8_t> mikeyLabel(uint32_t constant, uint8_t csId, uint32_t csbId, std::span<const uint8_t> rand)
{
    std::vector<uint8_t> label;
    label.reserve(9 + rand.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        label.push_back(uint8_t(constant >> shift));
    label.push_back(csId);
    for (int shift = 24; shift >= 0; shift -= 8)
        label.push_back(uint8_t(csbId >> shift));
    label.insert(label.end(), rand.begin(), rand.end());
    return label;
}

}  // namespace Corsa::CryptoDetail
