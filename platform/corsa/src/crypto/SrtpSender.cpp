#include "SrtpSender.h"

#include "StreamCipher.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>

namespace Corsa::CryptoDetail {

namespace {

constexpr size_t keySize = 16;
constexpr size_t saltSize = 14;
constexpr size_t authKeySize = 20;
constexpr size_t digestSize = 20;
constexpr uint16_t seqMedian = 0x8000;

// Key derivation labels (RFC 3711 4.3.2).
namespace SrtpLabel {
inline constexpr uint8_t cipherKey = 0x00;
inline constexpr uint8_t authKey = 0x01;
inline constexpr uint8_t salt = 0x02;
} // namespace SrtpLabel

// With key derivation rate 0: AES-CM of the master key from
// (master salt XOR label at byte 7) * 2^16.
bool derive(const uint8_t* master, uint8_t label, uint8_t* out, size_t n)
{
    uint8_t iv[16] = {};
    std::memcpy(iv, master + keySize, saltSize);
    iv[7] ^= label;
    std::memset(out, 0, n);
    return streamTransform(StreamAlg::Aes128Ctr, master, iv, out, n);
}

// Bytes of the RTP header (fixed part, CSRCs, extension); 0 when it runs past len.
size_t headerSize(const uint8_t* p, size_t len)
{
    size_t n = 12 + 4 * size_t(p[0] & 0x0F);
    if (n > len) return 0;
    if (p[0] & 0x10) {
        if (n + 4 > len) return 0;
        n += 4 + 4 * (size_t(p[n + 2]) << 8 | p[n + 3]);
        if (n > len) return 0;
    }
    return n;
}

} // namespace

CSrtpSender::~CSrtpSender() { release(); }

void CSrtpSender::release()
{
    EVP_CIPHER_CTX_free(m_cipher);
    EVP_MAC_CTX_free(m_mac);
    m_cipher = nullptr;
    m_mac = nullptr;
    secureWipe(m_salt, sizeof m_salt);
    m_streamCount = 0;
}

bool CSrtpSender::init(const uint8_t* master, size_t tagLen, uint32_t ssrc, uint32_t roc)
{
    release();
    m_tagLen = tagLen;
    uint8_t cipherKey[keySize], authKey[authKeySize];
    bool ok = derive(master, SrtpLabel::cipherKey, cipherKey, sizeof cipherKey) &&
              derive(master, SrtpLabel::authKey, authKey, sizeof authKey) &&
              derive(master, SrtpLabel::salt, m_salt, sizeof m_salt);
    m_cipher = ok ? EVP_CIPHER_CTX_new() : nullptr;
    ok = m_cipher && EVP_EncryptInit_ex(m_cipher, EVP_aes_128_ctr(), nullptr, cipherKey, m_salt) == 1;
    EVP_MAC* hmac = ok ? EVP_MAC_fetch(nullptr, "HMAC", nullptr) : nullptr;
    m_mac = hmac ? EVP_MAC_CTX_new(hmac) : nullptr;
    EVP_MAC_free(hmac); // the context holds its own reference
    if (m_mac) {
        char sha1[] = "SHA1";
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, sha1, 0),
                                     OSSL_PARAM_construct_end()};
        ok = EVP_MAC_init(m_mac, authKey, sizeof authKey, params) == 1;
    } else {
        ok = false;
    }
    secureWipe(cipherKey, sizeof cipherKey);
    secureWipe(authKey, sizeof authKey);
    if (!ok) {
        release();
        return false;
    }
    if (ssrc != 0) {
        m_streams[0] = Stream{ssrc, roc, 0, false};
        m_streamCount = 1;
    }
    return true;
}

CSrtpSender::Stream* CSrtpSender::streamOf(uint32_t ssrc)
{
    for (size_t i = 0; i < m_streamCount; ++i)
        if (m_streams[i].ssrc == ssrc) return &m_streams[i];
    if (m_streamCount == maxStreams) return nullptr;
    m_streams[m_streamCount] = Stream{ssrc, 0, 0, false};
    return &m_streams[m_streamCount++];
}

bool CSrtpSender::roc(uint32_t ssrc, uint32_t& out) const
{
    for (size_t i = 0; i < m_streamCount; ++i)
        if (m_streams[i].ssrc == ssrc) return out = m_streams[i].roc, true;
    return false;
}

int CSrtpSender::protect(uint8_t* p, int& len, int capacity)
{
    if (!m_cipher || !p || len < 12 || capacity - static_cast<int>(m_tagLen) < len) return -1;
    const size_t size = static_cast<size_t>(len);
    const size_t header = headerSize(p, size);
    if (header == 0) return -1;
    const uint32_t ssrc = uint32_t(p[8]) << 24 | uint32_t(p[9]) << 16 | uint32_t(p[10]) << 8 | p[11];
    Stream* s = streamOf(ssrc);
    if (!s) return -1;
    // The packet's index (RFC 3711 3.3.1): a retransmission from before a
    // wrap keeps the counter it was first sent with; only a newer index
    // moves the stream on.
    const uint16_t seq = static_cast<uint16_t>(p[2] << 8 | p[3]);
    uint32_t roc = s->roc;
    if (s->sent) {
        if (s->seq < seqMedian) {
            if (seq > s->seq && seq - s->seq > seqMedian && roc > 0) --roc;
        } else if (seq < s->seq - seqMedian) {
            ++roc;
        }
    }
    const uint64_t index = uint64_t(roc) << 16 | seq;
    if (!s->sent || index > (uint64_t(s->roc) << 16 | s->seq)) {
        s->roc = roc;
        s->seq = seq;
        s->sent = true;
    }
    // IV = salt * 2^16 XOR SSRC * 2^64 XOR index * 2^16.
    uint8_t iv[16] = {};
    std::memcpy(iv, m_salt, saltSize);
    for (int i = 0; i < 4; ++i) iv[4 + i] ^= p[8 + i];
    for (int i = 0; i < 6; ++i) iv[8 + i] ^= static_cast<uint8_t>(index >> (8 * (5 - i)));
    int produced = 0;
    if (EVP_EncryptInit_ex(m_cipher, nullptr, nullptr, nullptr, iv) != 1 ||
        (size > header && EVP_EncryptUpdate(m_cipher, p + header, &produced, p + header,
                                            static_cast<int>(size - header)) != 1))
        return -1;
    const uint8_t rocBytes[4] = {static_cast<uint8_t>(roc >> 24), static_cast<uint8_t>(roc >> 16),
                                 static_cast<uint8_t>(roc >> 8), static_cast<uint8_t>(roc)};
    uint8_t digest[digestSize];
    size_t digestLen = 0;
    if (EVP_MAC_init(m_mac, nullptr, 0, nullptr) != 1 || EVP_MAC_update(m_mac, p, size) != 1 ||
        EVP_MAC_update(m_mac, rocBytes, sizeof rocBytes) != 1 ||
        EVP_MAC_final(m_mac, digest, &digestLen, sizeof digest) != 1 || digestLen != digestSize)
        return -1;
    std::memcpy(p + size, digest, m_tagLen);
    len = static_cast<int>(size + m_tagLen);
    return 0;
}

} // namespace Corsa::CryptoDetail
