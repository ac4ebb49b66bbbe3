#pragma once
// HMAC-SHA1 with one key over many short messages (an SRTP sender's tags):
// the key's inner and outer pad blocks are hashed once, and each message
// starts from copies of those two states, so a tag costs the message's own
// blocks and one more, with no allocation and no key set-up.

#include <cstddef>
#include <cstdint>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace Corsa::CryptoDetail {

class CHmacSha1 {
public:
    static constexpr size_t digestSize = 20;

    CHmacSha1() = default;
    ~CHmacSha1();
    CHmacSha1(const CHmacSha1&) = delete;
    CHmacSha1& operator=(const CHmacSha1&) = delete;

    // False when OpenSSL refused a context (the object is then unkeyed).
    bool init(const uint8_t* key, size_t keyLen);
    bool keyed() const { return m_work != nullptr; }
    // The tag of `head` followed by `tail` (a packet and its trailing index).
    bool tag(const uint8_t* head, size_t headLen, const uint8_t* tail, size_t tailLen, uint8_t* out);
    void release();

private:
    EVP_MD_CTX* m_inner = nullptr;
    EVP_MD_CTX* m_outer = nullptr;
    EVP_MD_CTX* m_work = nullptr;
};

} // namespace Corsa::CryptoDetail
