/*
 * Encrypts and authenticates outgoing RTP and RTCP packets in place with AES-128 in counter mode
 * and HMAC-SHA1. init() derives separate session keys for RTP and RTCP from one master key and
 * salt. Each packet then finds its stream by SSRC, gets an index from that stream's counters, is
 * encrypted under that index and has its tag appended. The class takes no lock itself, so callers
 * must serialise calls.
 */
#include "SrtpSender.h"

#include "StreamCipher.h"

#include <openssl/evp.h>

#include <cstring>

namespace Corsa::CryptoDetail {

namespace {

constexpr size_t keySize = 16;
constexpr size_t saltSize = 14;
constexpr size_t authKeySize = 20;
// Half of the 16-bit sequence range, the distance at which a jump is read as a wrap.
constexpr uint16_t seqMedian = 0x8000;
constexpr size_t rtcpClearSize = 8; // an RTCP packet's first header and SSRC stay readable
// The RTCP index has 31 bits, because the top bit of its word is the encryption flag.
constexpr uint32_t rtcpIndexMax = 0x7FFFFFFF;
constexpr uint32_t rtcpEncryptedFlag = 0x80000000;

// Key derivation labels (RFC 3711 4.3.2).
namespace SrtpLabel {
inline constexpr uint8_t cipherKey = 0x00;
inline constexpr uint8_t authKey = 0x01;
inline constexpr uint8_t salt = 0x02;
inline constexpr uint8_t rtcpCipherKey = 0x03;
inline constexpr uint8_t rtcpAuthKey = 0x04;
inline constexpr uint8_t rtcpSalt = 0x05;
} // namespace SrtpLabel

// With key derivation rate 0: AES-CM of the master key from
// (master salt XOR label at byte 7) * 2^16.
bool derive(const uint8_t* master, uint8_t label, uint8_t* out, size_t n)
{
    // Salt fills bytes 0 to 13; the last two stay zero as the cipher's block counter.
    uint8_t iv[16] = {};
    std::memcpy(iv, master + keySize, saltSize);
    iv[7] ^= label;
    // Encrypting zeros in counter mode yields the bare keystream, which is the derived key.
    std::memset(out, 0, n);
    return streamTransform(StreamAlg::Aes128Ctr, master, iv, out, n);
}

// Bytes of the RTP header (fixed part, CSRCs, extension); 0 when it runs past len.
size_t headerSize(const uint8_t* p, size_t len)
{
    // The low four bits count the CSRCs: 2 of them make 12 + 8 = 20 bytes.
    size_t n = 12 + 4 * size_t(p[0] & 0x0F);
    if (n > len) return 0;
    if (p[0] & 0x10) {
        if (n + 4 > len) return 0;
        // The extension states its length in 32-bit words, without its own 4-byte header. With no
        // CSRCs and a length of 1, the header is 12 + 4 + 4 = 20 bytes.
        n += 4 + 4 * (size_t(p[n + 2]) << 8 | p[n + 3]);
        if (n > len) return 0;
    }
    return n;
}

} // namespace

void CSrtpSender::Keys::release()
{
    // Freeing a null context does nothing, so release() may run repeatedly or before init().
    EVP_CIPHER_CTX_free(cipher);
    cipher = nullptr;
    mac.release();
    secureWipe(salt, sizeof salt);
}

bool CSrtpSender::Keys::init(const uint8_t* master, uint8_t cipherLabel, uint8_t authLabel, uint8_t saltLabel)
{
    release();
    uint8_t cipherKey[keySize], authKey[authKeySize];
    bool ok = derive(master, cipherLabel, cipherKey, sizeof cipherKey) &&
              derive(master, authLabel, authKey, sizeof authKey) && derive(master, saltLabel, salt, sizeof salt);
    cipher = ok ? EVP_CIPHER_CTX_new() : nullptr;
    // The key schedule is set up once here; encrypt() changes only the IV, replacing this one
    // before any data passes.
    ok = cipher && EVP_EncryptInit_ex(cipher, EVP_aes_128_ctr(), nullptr, cipherKey, salt) == 1 &&
         mac.init(authKey, sizeof authKey);
    // The cipher and MAC contexts are set up by now, so the local copies are wiped on success and
    // failure alike.
    secureWipe(cipherKey, sizeof cipherKey);
    secureWipe(authKey, sizeof authKey);
    if (!ok) release();
    return ok;
}

bool CSrtpSender::Keys::encrypt(const uint8_t* ssrc, uint64_t index, uint8_t* data, size_t n)
{
    // IV = salt * 2^16 XOR SSRC * 2^64 XOR index * 2^16.
    uint8_t iv[16] = {};
    std::memcpy(iv, salt, saltSize);
    // The SSRC lands in bytes 4 to 7 and the 48-bit index in bytes 8 to 13. Index 0x10005 (counter
    // 1, sequence 5) is XORed in as 00 00 00 01 00 05.
    for (int i = 0; i < 4; ++i) iv[4 + i] ^= ssrc[i];
    for (int i = 0; i < 6; ++i) iv[8 + i] ^= static_cast<uint8_t>(index >> (8 * (5 - i)));
    int produced = 0;
    // A packet with nothing after its header has n of 0 and skips the update call.
    return EVP_EncryptInit_ex(cipher, nullptr, nullptr, nullptr, iv) == 1 &&
           (n == 0 || EVP_EncryptUpdate(cipher, data, &produced, data, static_cast<int>(n)) == 1);
}

CSrtpSender::~CSrtpSender() { release(); }

void CSrtpSender::release()
{
    m_rtp.release();
    m_rtcp.release();
    m_streamCount = 0;
}

bool CSrtpSender::init(const uint8_t* master, size_t tagLen, uint32_t ssrc, uint32_t roc)
{
    release();
    m_tagLen = tagLen;
    if (!m_rtp.init(master, SrtpLabel::cipherKey, SrtpLabel::authKey, SrtpLabel::salt) ||
        !m_rtcp.init(master, SrtpLabel::rtcpCipherKey, SrtpLabel::rtcpAuthKey, SrtpLabel::rtcpSalt)) {
        release();
        return false;
    }
    // A known SSRC starts with the given rollover counter. As sent is false, its first packet
    // takes that counter whatever its sequence number.
    if (ssrc != 0) {
        m_streams[0] = Stream{ssrc, roc, 0, false, 0};
        m_streamCount = 1;
    }
    return true;
}

// Finds or opens the stream of an SSRC. Slots are given up only by release(), so once maxStreams
// SSRCs are in use a further one gets null and its packets are refused. RTP and RTCP of one SSRC
// share the slot but count separately.
CSrtpSender::Stream* CSrtpSender::streamOf(uint32_t ssrc)
{
    for (size_t i = 0; i < m_streamCount; ++i)
        if (m_streams[i].ssrc == ssrc) return &m_streams[i];
    if (m_streamCount == maxStreams) return nullptr;
    m_streams[m_streamCount] = Stream{ssrc, 0, 0, false, 0};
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
    if (!m_rtp.cipher || !p || len < 12 || capacity - static_cast<int>(m_tagLen) < len) return -1;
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
        // Highest sequence 2 with counter 1: a packet numbered 65535 lies 65533 ahead, so it
        // belongs to counter 0. At counter 0 there is no earlier round to go back to.
        if (s->seq < seqMedian) {
            if (seq > s->seq && seq - s->seq > seqMedian && roc > 0) --roc;
        } else if (seq < s->seq - seqMedian) {
            ++roc;
        }
    }
    const uint64_t index = uint64_t(roc) << 16 | seq;
    // After sequence 10, a resent 8 leaves the stream at 10. A resend gets its first index and so
    // the same keystream, and must therefore carry the same payload.
    if (!s->sent || index > (uint64_t(s->roc) << 16 | s->seq)) {
        s->roc = roc;
        s->seq = seq;
        s->sent = true;
    }
    // Encryption comes before the tag, which covers the header and the encrypted payload. The
    // rollover counter is not sent in the packet, so it is fed to the MAC separately.
    if (!m_rtp.encrypt(p + 8, index, p + header, size - header)) return -1;
    const uint8_t rocBytes[4] = {static_cast<uint8_t>(roc >> 24), static_cast<uint8_t>(roc >> 16),
                                 static_cast<uint8_t>(roc >> 8), static_cast<uint8_t>(roc)};
    uint8_t digest[CHmacSha1::digestSize];
    if (!m_rtp.mac.tag(p, size, rocBytes, sizeof rocBytes, digest)) return -1;
    // Only the leading m_tagLen bytes of the digest are sent, and len grows only once every step
    // has succeeded.
    std::memcpy(p + size, digest, m_tagLen);
    len = static_cast<int>(size + m_tagLen);
    return 0;
}

int CSrtpSender::protectRtcp(uint8_t* p, int& len, int capacity)
{
    if (!m_rtcp.cipher || !p || len < static_cast<int>(rtcpClearSize) ||
        capacity - static_cast<int>(rtcpTrailerSize) < len)
        return -1;
    const uint32_t ssrc = uint32_t(p[4]) << 24 | uint32_t(p[5]) << 16 | uint32_t(p[6]) << 8 | p[7];
    Stream* s = streamOf(ssrc);
    // The index must not wrap, as that would repeat keystream: after 0x7FFFFFFF this SSRC is
    // refused until init() installs a key anew.
    if (!s || s->rtcpIndex == rtcpIndexMax) return -1;
    const size_t size = static_cast<size_t>(len);
    const uint32_t index = s->rtcpIndex + 1;
    if (!m_rtcp.encrypt(p + 4, index, p + rtcpClearSize, size - rtcpClearSize)) return -1;
    // The first packet has index 1 and carries the word 0x80000001.
    const uint32_t word = rtcpEncryptedFlag | index;
    uint8_t* trailer = p + size;
    trailer[0] = static_cast<uint8_t>(word >> 24);
    trailer[1] = static_cast<uint8_t>(word >> 16);
    trailer[2] = static_cast<uint8_t>(word >> 8);
    trailer[3] = static_cast<uint8_t>(word);
    uint8_t digest[CHmacSha1::digestSize];
    // The index word is authenticated along with the packet, then the tag is written right behind
    // it.
    if (!m_rtcp.mac.tag(p, size, trailer, 4, digest)) return -1;
    // The index is spent once a packet carries it, even one never sent.
    s->rtcpIndex = index;
    std::memcpy(trailer + 4, digest, rtcpTagSize);
    len = static_cast<int>(size + rtcpTrailerSize);
    return 0;
}

} // namespace Corsa::CryptoDetail
