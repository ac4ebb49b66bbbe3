/*
 * Maps each cipher choice to its OpenSSL EVP cipher and to the key and IV sizes a caller must
 * supply. The transform builds a context for one call and frees it on every return path, so no
 * keystream position carries over between calls. The random and wipe helpers stand apart from it
 * and share no state.
 */
#include "StreamCipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace Corsa::CryptoDetail {
namespace {

const EVP_CIPHER* cipherOf(StreamAlg alg)
{
    switch (alg) {
    case StreamAlg::Aes128Ofb: return EVP_aes_128_ofb();
    case StreamAlg::Aes192Ofb: return EVP_aes_192_ofb();
    case StreamAlg::Aes256Ofb: return EVP_aes_256_ofb();
    case StreamAlg::Des3Ofb: return EVP_des_ede3_ofb();
    case StreamAlg::Sm4Ofb: return EVP_sm4_ofb();
    case StreamAlg::Aes128Ctr: return EVP_aes_128_ctr();
    }
    return nullptr;
}

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

}  // namespace

size_t streamKeyLength(StreamAlg alg)
{
    switch (alg) {
    case StreamAlg::Aes128Ofb:
    case StreamAlg::Sm4Ofb:
    case StreamAlg::Aes128Ctr: return 16;
    case StreamAlg::Aes192Ofb:
    case StreamAlg::Des3Ofb: return 24;
    case StreamAlg::Aes256Ofb: return 32;
    }
    return 0;
}

size_t streamIvLength(StreamAlg alg)
{
    return alg == StreamAlg::Des3Ofb ? 8 : 16;
}

// No lengths come with key and iv: OpenSSL reads as many bytes as streamKeyLength and
// streamIvLength give, 24 and 8 for Des3Ofb. A failure midway leaves earlier chunks already
// transformed.
bool streamTransform(StreamAlg alg, const uint8_t* key, const uint8_t* iv, uint8_t* data, size_t len)
{
    const EVP_CIPHER* cipher = cipherOf(alg);
    if (!cipher || !key || !iv || (len && !data))
        return false;
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key, iv) != 1)
        return false;
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    size_t done = 0;
    while (done < len) {
        // EVP takes an int length, so larger buffers go in pieces; the context carries the
        // keystream across them.
        const int chunk = static_cast<int>(std::min<size_t>(len - done, INT_MAX / 2));
        int outLen = 0;
        if (EVP_EncryptUpdate(ctx.get(), data + done, &outLen, data + done, chunk) != 1 || outLen != chunk)
            return false;
        done += static_cast<size_t>(chunk);
    }
    int tail = 0;
    uint8_t scratch[32];
    return EVP_EncryptFinal_ex(ctx.get(), scratch, &tail) == 1 && tail == 0;
}

bool secureRandom(void* out, size_t len)
{
    // RAND_bytes also counts in int, so a longer request is refused rather than truncated.
    return len == 0 || (len <= INT_MAX && RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(len)) == 1);
}

void secureWipe(void* p, size_t len)
{
    if (p && len)
        OPENSSL_cleanse(p, len);
}

}  // namespace Corsa::CryptoDetail
