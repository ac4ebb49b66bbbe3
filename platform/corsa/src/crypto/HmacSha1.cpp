// SHA1's own state functions are the one form OpenSSL 3 gives whose state
// can be copied by value: a digest context's copy allocates, and it counts
// a reference on the one digest object every sending thread shares.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "HmacSha1.h"

#include "StreamCipher.h"

namespace Corsa::CryptoDetail {

namespace {

constexpr size_t blockSize = 64;
constexpr uint8_t innerPad = 0x36;
constexpr uint8_t outerPad = 0x5c;

// A state that has taken the key's pad block.
bool padded(SHA_CTX& ctx, const uint8_t* key, size_t keyLen, uint8_t pad)
{
    uint8_t block[blockSize];
    for (size_t i = 0; i < blockSize; ++i) block[i] = static_cast<uint8_t>((i < keyLen ? key[i] : 0) ^ pad);
    const bool ok = SHA1_Init(&ctx) == 1 && SHA1_Update(&ctx, block, sizeof block) == 1;
    secureWipe(block, sizeof block);
    return ok;
}

} // namespace

CHmacSha1::~CHmacSha1() { release(); }

void CHmacSha1::release()
{
    secureWipe(&m_inner, sizeof m_inner);
    secureWipe(&m_outer, sizeof m_outer);
    m_keyed = false;
}

bool CHmacSha1::init(const uint8_t* key, size_t keyLen)
{
    release();
    if (!key || keyLen > blockSize) return false;
    m_keyed = padded(m_inner, key, keyLen, innerPad) && padded(m_outer, key, keyLen, outerPad);
    if (!m_keyed) release();
    return m_keyed;
}

bool CHmacSha1::tag(const uint8_t* head, size_t headLen, const uint8_t* tail, size_t tailLen, uint8_t* out) const
{
    if (!m_keyed) return false;
    SHA_CTX ctx = m_inner;
    uint8_t inner[digestSize];
    bool ok = SHA1_Update(&ctx, head, headLen) == 1 && SHA1_Update(&ctx, tail, tailLen) == 1 &&
              SHA1_Final(inner, &ctx) == 1;
    ctx = m_outer;
    ok = ok && SHA1_Update(&ctx, inner, sizeof inner) == 1 && SHA1_Final(out, &ctx) == 1;
    // A copy of a keyed state stands for the key.
    secureWipe(&ctx, sizeof ctx);
    return ok;
}

} // namespace Corsa::CryptoDetail
