#include "HmacSha1.h"

#include "StreamCipher.h"

#include <openssl/evp.h>

namespace Corsa::CryptoDetail {

namespace {

constexpr size_t blockSize = 64;
constexpr uint8_t innerPad = 0x36;
constexpr uint8_t outerPad = 0x5c;

// A digest context that has taken the key's pad block.
EVP_MD_CTX* padded(const EVP_MD* md, const uint8_t* key, size_t keyLen, uint8_t pad)
{
    uint8_t block[blockSize];
    for (size_t i = 0; i < blockSize; ++i) block[i] = static_cast<uint8_t>((i < keyLen ? key[i] : 0) ^ pad);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = ctx && EVP_DigestInit_ex(ctx, md, nullptr) == 1 && EVP_DigestUpdate(ctx, block, sizeof block) == 1;
    secureWipe(block, sizeof block);
    if (!ok) {
        EVP_MD_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

} // namespace

CHmacSha1::~CHmacSha1() { release(); }

void CHmacSha1::release()
{
    EVP_MD_CTX_free(m_inner);
    EVP_MD_CTX_free(m_outer);
    EVP_MD_CTX_free(m_work);
    m_inner = m_outer = m_work = nullptr;
}

bool CHmacSha1::init(const uint8_t* key, size_t keyLen)
{
    release();
    // SRTP's authentication keys are 20 bytes; a longer key would first be hashed.
    if (!key || keyLen > blockSize) return false;
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    if (!md) return false;
    m_inner = padded(md, key, keyLen, innerPad);
    m_outer = padded(md, key, keyLen, outerPad);
    EVP_MD_free(md); // the contexts hold their own references
    if (m_inner && m_outer) m_work = EVP_MD_CTX_new();
    if (!m_work) {
        release();
        return false;
    }
    return true;
}

bool CHmacSha1::tag(const uint8_t* head, size_t headLen, const uint8_t* tail, size_t tailLen, uint8_t* out)
{
    if (!m_work) return false;
    uint8_t inner[digestSize];
    unsigned n = 0, m = 0;
    const bool ok = EVP_MD_CTX_copy_ex(m_work, m_inner) == 1 && EVP_DigestUpdate(m_work, head, headLen) == 1 &&
                    EVP_DigestUpdate(m_work, tail, tailLen) == 1 && EVP_DigestFinal_ex(m_work, inner, &n) == 1 &&
                    n == digestSize && EVP_MD_CTX_copy_ex(m_work, m_outer) == 1 &&
                    EVP_DigestUpdate(m_work, inner, sizeof inner) == 1 && EVP_DigestFinal_ex(m_work, out, &m) == 1 &&
                    m == digestSize;
    return ok;
}

} // namespace Corsa::CryptoDetail
