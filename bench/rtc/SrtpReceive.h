#pragma once
// The viewer's SRTP receive side (AES_CM_128_HMAC_SHA1_80) on OpenSSL EVP:
// the tag checked, the payload decrypted in place. A thousand viewers'
// packets are more than one core decrypts, and libsrtp's crypto here goes
// through a process-wide lock that keeps the load client's loops waiting
// on each other. No replay window: the benchmark counts sequence gaps.

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdint>
#include <cstring>

namespace Bench {

class SrtpReceive {
public:
    SrtpReceive() = default;
    SrtpReceive(const SrtpReceive&) = delete;
    SrtpReceive& operator=(const SrtpReceive&) = delete;
    ~SrtpReceive()
    {
        EVP_CIPHER_CTX_free(m_cipher);
        EVP_MAC_CTX_free(m_mac);
    }

    // master: the sender's key (16) then salt (14).
    bool init(const uint8_t* master)
    {
        uint8_t cipherKey[16], authKey[20];
        if (!derive(master, 0, cipherKey, sizeof cipherKey) || !derive(master, 1, authKey, sizeof authKey) ||
            !derive(master, 2, m_salt, sizeof m_salt))
            return false;
        m_cipher = EVP_CIPHER_CTX_new();
        EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        m_mac = hmac ? EVP_MAC_CTX_new(hmac) : nullptr;
        EVP_MAC_free(hmac);
        char sha1[] = "SHA1";
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, sha1, 0),
                                     OSSL_PARAM_construct_end()};
        return m_cipher && m_mac && EVP_EncryptInit_ex(m_cipher, EVP_aes_128_ctr(), nullptr, cipherKey, m_salt) == 1 &&
               EVP_MAC_init(m_mac, authKey, sizeof authKey, params) == 1;
    }

    // In place; the plain length, or -1 (short, bad header, bad tag).
    int unprotect(uint8_t* p, size_t size)
    {
        constexpr size_t tag = 10;
        if (size < 12 + tag) return -1;
        const size_t body = size - tag;
        size_t header = 12 + 4 * size_t(p[0] & 0x0F);
        if (header <= body && (p[0] & 0x10)) {
            if (header + 4 > body) return -1;
            header += 4 + 4 * (size_t(p[header + 2]) << 8 | p[header + 3]);
        }
        if (header > body) return -1;
        // The index nearest the highest seen (RFC 3711 3.3.1).
        const uint16_t seq = static_cast<uint16_t>(p[2] << 8 | p[3]);
        uint32_t roc = m_roc;
        if (m_seen) {
            if (m_seq < 0x8000) {
                if (seq > m_seq && seq - m_seq > 0x8000 && roc > 0) --roc;
            } else if (seq < m_seq - 0x8000) {
                ++roc;
            }
        }
        const uint8_t rocBytes[4] = {uint8_t(roc >> 24), uint8_t(roc >> 16), uint8_t(roc >> 8), uint8_t(roc)};
        uint8_t digest[20];
        size_t digestLen = 0;
        if (EVP_MAC_init(m_mac, nullptr, 0, nullptr) != 1 || EVP_MAC_update(m_mac, p, body) != 1 ||
            EVP_MAC_update(m_mac, rocBytes, sizeof rocBytes) != 1 ||
            EVP_MAC_final(m_mac, digest, &digestLen, sizeof digest) != 1 || CRYPTO_memcmp(digest, p + body, tag) != 0)
            return -1;
        const uint64_t index = uint64_t(roc) << 16 | seq;
        if (!m_seen || index > (uint64_t(m_roc) << 16 | m_seq)) m_roc = roc, m_seq = seq, m_seen = true;
        uint8_t iv[16] = {};
        std::memcpy(iv, m_salt, sizeof m_salt);
        for (int i = 0; i < 4; ++i) iv[4 + i] ^= p[8 + i];
        for (int i = 0; i < 6; ++i) iv[8 + i] ^= uint8_t(index >> (8 * (5 - i)));
        int out = 0;
        if (EVP_EncryptInit_ex(m_cipher, nullptr, nullptr, nullptr, iv) != 1 ||
            (body > header && EVP_EncryptUpdate(m_cipher, p + header, &out, p + header, int(body - header)) != 1))
            return -1;
        return static_cast<int>(body);
    }

private:
    static bool derive(const uint8_t* master, uint8_t label, uint8_t* out, size_t n)
    {
        uint8_t iv[16] = {};
        std::memcpy(iv, master + 16, 14);
        iv[7] ^= label;
        std::memset(out, 0, n);
        EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
        int len = 0;
        const bool ok = c && EVP_EncryptInit_ex(c, EVP_aes_128_ctr(), nullptr, master, iv) == 1 &&
                        EVP_EncryptUpdate(c, out, &len, out, int(n)) == 1;
        EVP_CIPHER_CTX_free(c);
        return ok;
    }

    EVP_CIPHER_CTX* m_cipher = nullptr;
    EVP_MAC_CTX* m_mac = nullptr;
    uint8_t m_salt[14] = {};
    uint32_t m_roc = 0;
    uint16_t m_seq = 0;
    bool m_seen = false;
};

} // namespace Bench
