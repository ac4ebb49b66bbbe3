#pragma once
// The outbound half of SRTP and SRTCP (AES_CM_128 with HMAC-SHA1; RTP with
// an 80- or 32-bit tag, RTCP always 80) on OpenSSL. A fan-out protects every
// packet once per viewer, so this is the hottest crypto of a server: the
// session keys are derived once (key derivation rate 0), each packet is
// encrypted in place with AES-128-CTR (AES-NI where the processor has it)
// and its tag, from pre-keyed digest states, appended behind it; no context
// is made or looked up per packet. Not thread-safe: its owner locks.

#include "HmacSha1.h"

#include <cstddef>
#include <cstdint>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace Corsa::CryptoDetail {

class CSrtpSender {
public:
    // Streams (SSRCs) one sender keeps a rollover counter and an SRTCP index for; a packet of
    // one more is refused.
    static constexpr size_t maxStreams = 16;
    static constexpr size_t masterSize = 30; // master key (16) and salt (14)
    static constexpr size_t rtcpTagSize = 10;
    static constexpr size_t rtcpTrailerSize = 4 + rtcpTagSize; // E flag and index, tag

    CSrtpSender() = default;
    ~CSrtpSender();
    CSrtpSender(const CSrtpSender&) = delete;
    CSrtpSender& operator=(const CSrtpSender&) = delete;

    // tagLen 10 or 4 (RTP). A known ssrc starts at roc; any other at 0.
    // False when OpenSSL refused a context.
    bool init(const uint8_t* master, size_t tagLen, uint32_t ssrc, uint32_t roc);
    // In place: len in, the packet's bytes; out, with the tag. 0, or -1
    // refused (too short, a header longer than the packet, no room for
    // the tag, one stream too many, a cipher failure).
    int protect(uint8_t* packet, int& len, int capacity);
    // An RTCP compound packet, encrypted behind its first 8 bytes, with the
    // E flag, its SSRC's next index and the tag behind it. 0, or -1 refused
    // (shorter than 8 bytes, no room for the trailer, one stream too many,
    // the stream's index space used up, a cipher failure).
    int protectRtcp(uint8_t* packet, int& len, int capacity);
    // The rollover counter of an SSRC sent or announced; false when unknown.
    bool roc(uint32_t ssrc, uint32_t& out) const;

private:
    // One direction's session keys: RTP's or RTCP's.
    struct Keys {
        EVP_CIPHER_CTX* cipher = nullptr;
        CHmacSha1 mac;
        uint8_t salt[14] = {};
        bool init(const uint8_t* master, uint8_t cipherLabel, uint8_t authLabel, uint8_t saltLabel);
        // Encrypts n bytes in place from the IV of an SSRC (4 bytes as sent) and a 48-bit index.
        bool encrypt(const uint8_t* ssrc, uint64_t index, uint8_t* data, size_t n);
        void release();
    };
    struct Stream {
        uint32_t ssrc = 0;
        uint32_t roc = 0;
        uint16_t seq = 0;
        bool sent = false; // seq is the highest sent
        uint32_t rtcpIndex = 0; // the last SRTCP index sent
    };
    Stream* streamOf(uint32_t ssrc);
    void release();

    Keys m_rtp;
    Keys m_rtcp;
    size_t m_tagLen = 10;
    Stream m_streams[maxStreams];
    size_t m_streamCount = 0;
};

} // namespace Corsa::CryptoDetail
