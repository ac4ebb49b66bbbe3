#pragma once
// HMAC-SHA1 with one key over many short messages (an SRTP sender's tags):
// the key's inner and outer pad blocks are hashed once, and each message
// starts from plain copies of those two states, so a tag costs the
// message's own blocks and one more, with no allocation, no key set-up and
// no count shared between threads.

#include <openssl/sha.h>

#include <cstddef>
#include <cstdint>

namespace Corsa::CryptoDetail {

class CHmacSha1 {
public:
    static constexpr size_t digestSize = 20;

    CHmacSha1() = default;
    ~CHmacSha1();
    CHmacSha1(const CHmacSha1&) = delete;
    CHmacSha1& operator=(const CHmacSha1&) = delete;

    // False for a key longer than a block (SRTP's are 20 bytes) or one
    // OpenSSL refused; the object is then unkeyed.
    bool init(const uint8_t* key, size_t keyLen);
    // The tag of `head` followed by `tail` (a packet and its trailing index).
    bool tag(const uint8_t* head, size_t headLen, const uint8_t* tail, size_t tailLen, uint8_t* out) const;
    void release();

private:
    SHA_CTX m_inner{};
    SHA_CTX m_outer{};
    bool m_keyed = false;
};

} // namespace Corsa::CryptoDetail
