#pragma once
// The outbound RTP half of SRTP (AES_CM_128 with HMAC-SHA1, 80- or 32-bit
// tag) on OpenSSL EVP. A fan-out protects every packet once per viewer, so
// this is the hottest crypto of a server: the session keys are derived once
// (key derivation rate 0), each packet is encrypted in place with AES-128-CTR
// (AES-NI where the processor has it) and its tag appended behind it; no
// context is made or looked up per packet. Not thread-safe: its owner locks.

#include <cstddef>
#include <cstdint>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;
typedef struct evp_mac_ctx_st EVP_MAC_CTX;

namespace Corsa::CryptoDetail {

class CSrtpSender {
public:
    // Streams (SSRCs) one sender keeps a rollover counter for; a packet of
    // one more is refused.
    static constexpr size_t maxStreams = 16;
    static constexpr size_t masterSize = 30; // master key (16) and salt (14)

    CSrtpSender() = default;
    ~CSrtpSender();
    CSrtpSender(const CSrtpSender&) = delete;
    CSrtpSender& operator=(const CSrtpSender&) = delete;

    // tagLen 10 or 4. A known ssrc starts at roc; any other at 0. False
    // when OpenSSL refused a context.
    bool init(const uint8_t* master, size_t tagLen, uint32_t ssrc, uint32_t roc);
    // In place: len in, the packet's bytes; out, with the tag. 0, or -1
    // refused (too short, a header longer than the packet, no room for
    // the tag, one stream too many, a cipher failure).
    int protect(uint8_t* packet, int& len, int capacity);
    // The rollover counter of an SSRC sent or announced; false when unknown.
    bool roc(uint32_t ssrc, uint32_t& out) const;

private:
    struct Stream {
        uint32_t ssrc = 0;
        uint32_t roc = 0;
        uint16_t seq = 0;
        bool sent = false; // seq is the highest sent
    };
    Stream* streamOf(uint32_t ssrc);
    void release();

    EVP_CIPHER_CTX* m_cipher = nullptr;
    EVP_MAC_CTX* m_mac = nullptr;
    uint8_t m_salt[14] = {};
    size_t m_tagLen = 10;
    Stream m_streams[maxStreams];
    size_t m_streamCount = 0;
};

} // namespace Corsa::CryptoDetail
