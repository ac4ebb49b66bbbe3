/*
 * Parses STUN messages and writes binding responses. decode() walks the attributes once and keeps
 * the raw bytes with the offsets of MESSAGE-INTEGRITY and FINGERPRINT, from which the verify
 * methods later recompute both values. Encoding joins attributes built as strings by the encode
 * helpers, then appends the HMAC and, after it, the CRC. Each of these covers the message written
 * so far, with a header length that already counts the attribute about to follow.
 */
#include "WebRtc/Protocol/Stun/RtcStunPacket.h"

#include "FlumenLog.h"
#include "Memory/SharedPtr.h"
#include "WebRtc/Protocol/Stun/RtcBuffer.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>

namespace Ostrel::Flumen {

namespace {

constexpr int scratchSize = 1460;

// Rounds up to the 4-byte boundary on which STUN attributes start: 5 becomes 8, and 8 stays 8.
int padded(int len)
{
    return (len + 3) & ~3;
}

// The table is built on the first call; C++ guarantees that a function-local static is initialised
// once, even with several threads.
const std::array<uint32_t, 256>& crcTable()
{
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            // Eight steps of the reflected polynomial, one for each bit: the low bit is shifted
            // out, and the polynomial is mixed in when that bit was 1.
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

// Patches the big-endian length field in bytes 2 and 3 of the header. The value leaves out the 20
// header bytes themselves.
void setLength(char* message, int attributesLen)
{
    message[2] = static_cast<char>(attributesLen >> 8);
    message[3] = static_cast<char>(attributesLen);
}

// Returns the literal from the table, not the caller's text, so the pointer stays valid for the
// whole program. A name outside the list gives null.
const char* digestName(const std::string& algo)
{
    static const char* const names[] = {"sha512", "sha256", "sha1", "md5", "sha224", "sha384"};
    for (const char* name : names)
        if (algo == name)
            return name;
    return nullptr;
}

} // namespace

// Also selects the family, because encode_mapped_address() goes by it to decide which of the two
// stored addresses to write.
void CRtcStunPacket::set_mapped_address(uint32_t address)
{
    mappedAddressV4 = address;
    mappedFamily = RtcStunFamily::ipv4;
}

void CRtcStunPacket::set_mapped_address_v6(const unsigned char* address)
{
    std::memcpy(mappedAddressV6, address, 16);
    mappedFamily = RtcStunFamily::ipv6;
}

// On -1 the record may be partly filled, for instance with attributes read before a broken one, so
// callers must not use it then.
int CRtcStunPacket::decode(const char* data, int len)
{
    if (!data || len < RtcStunWire::headerSize) {
        FLUMEN_LOG_LIMITED(logError, "invalid stun packet, size=%d\n", len);
        return -1;
    }
    // A record is reused for every datagram: nothing of an earlier message
    // may vouch for this one.
    username.clear();
    receiverUfrag.clear();
    senderUfrag.clear();
    useCandidate = iceControlled = iceControlling = 0;
    integrityOffset = fingerprintOffset = -1;

    // The const_cast is needed by the buffer's constructor; only reads and skips are done through
    // this cursor.
    Memory::TSharedPtr<CRtcBuffer> in(new CRtcBuffer(const_cast<char*>(data), len));
    messageType = in->read_u16();
    const int messageLen = in->read_u16();
    in->read_u32(); // cookie: accepted whatever it holds
    transactionId = in->read_string(12);
    // The header must account for the datagram exactly: 28 bytes received require a length field
    // of 8.
    if (messageLen + RtcStunWire::headerSize != len) {
        FLUMEN_LOG_LIMITED(logError, "invalid stun packet, message_len=%d, nb_buf=%d\n", messageLen, len);
        return -1;
    }
    raw.assign(data, static_cast<size_t>(len));
    // Fewer than 4 bytes cannot hold a type and a length, so a shorter tail ends the loop without
    // an error.
    while (in->left() >= 4) {
        const int offset = in->pos();
        const uint16_t type = in->read_u16();
        const int valueLen = in->read_u16();
        // read_string() checks nothing itself, so a length that runs past the datagram has to be
        // caught here.
        if (in->left() < valueLen) {
            FLUMEN_LOG_LIMITED(logError, "invalid stun packet\n");
            return -1;
        }
        const std::string value = in->read_string(valueLen);
        const int padding = padded(valueLen) - valueLen;
        // A value of 5 bytes is followed by 3 of padding. The clamp accepts a last attribute whose
        // padding is cut short: skip() would ignore a move past the end and leave the cursor in
        // front of the leftover bytes.
        in->skip(padding < in->left() ? padding : in->left());
        switch (type) {
        case RtcStunWire::attrUsername: {
            username = value;
            const size_t colon = value.find(':');
            // Split at the first colon: "ab:cd" gives receiver "ab" and sender "cd". Without a
            // colon both parts stay as they are, while username still holds the text.
            if (colon != std::string::npos) {
                receiverUfrag = value.substr(0, colon);
                senderUfrag = value.substr(colon + 1);
            }
            break;
        }
        case RtcStunWire::attrMessageIntegrity:
            // An HMAC-SHA1 is 20 bytes long. A value of another length is not recorded, which also
            // keeps the memcpy within both arrays.
            if (valueLen == 20) {
                integrityOffset = offset;
                std::memcpy(integrity, value.data(), 20);
            }
            break;
        case RtcStunWire::attrFingerprint:
            if (valueLen == 4) {
                fingerprintOffset = offset;
                fingerprint = static_cast<uint32_t>(static_cast<uint8_t>(value[0])) << 24 |
                              static_cast<uint32_t>(static_cast<uint8_t>(value[1])) << 16 |
                              static_cast<uint32_t>(static_cast<uint8_t>(value[2])) << 8 |
                              static_cast<uint8_t>(value[3]);
            }
            break;
        case RtcStunWire::attrUseCandidate:
            useCandidate = 1;
            break;
        case RtcStunWire::attrIceControlled:
            iceControlled = 1;
            break;
        case RtcStunWire::attrIceControlling:
            iceControlling = 1;
            break;
        default:
            break;
        }
    }
    return 0;
}

bool CRtcStunPacket::verify_integrity(const std::string& password) const
{
    if (integrityOffset < 0 || raw.size() < static_cast<size_t>(integrityOffset))
        return false;
    // The HMAC covers only what precedes its attribute. Working on a copy leaves raw intact for
    // the fingerprint check and for further calls.
    std::string signedPart = raw.substr(0, static_cast<size_t>(integrityOffset));
    // Restores the length the sender signed, which ends with this attribute: 4 bytes of type and
    // length plus 20 of HMAC. With the attribute at offset 60 that is 60 + 24 - 20 = 64, even if a
    // FINGERPRINT follows.
    setLength(signedPart.data(), integrityOffset + 24 - RtcStunWire::headerSize);
    char mac[64];
    unsigned macLen = 0;
    if (hmac_encode("sha1", password.data(), static_cast<int>(password.size()), signedPart.data(),
                    static_cast<int>(signedPart.size()), mac, &macLen) != 0 ||
        macLen != 20)
        return false;
    // The comparison takes the same time wherever the first difference lies, so timing does not
    // tell how much of a guessed HMAC was right.
    return CRYPTO_memcmp(mac, integrity, 20) == 0;
}

bool CRtcStunPacket::verify_fingerprint() const
{
    // The attribute takes 8 bytes and must end the message. The header length then already counts
    // it, so the CRC can run over raw unchanged.
    if (fingerprintOffset < 0 || static_cast<size_t>(fingerprintOffset) + 8 != raw.size())
        return false;
    return (crc32(raw.data(), fingerprintOffset) ^ RtcStunWire::fingerprintXor) == fingerprint;
}

int CRtcStunPacket::encode(const std::string& password, CRtcBuffer* out)
{
    if (messageType != RtcStunWire::bindingResponse) {
        FLUMEN_LOG(logError, "[%p], unknown stun type=%d\n", this, messageType);
        return -1;
    }
    return encode_binding_response(password, out);
}

int CRtcStunPacket::encode_binding_response(const std::string& password, CRtcBuffer* out)
{
    const std::string user = encode_username();
    const std::string mapped = encode_mapped_address();
    // Covers everything written below, as the write calls do not check for room. User name
    // "abcd:efgh" takes 16 bytes and an IPv4 address 12, so 20 + 16 + 12 + 24 + 8 = 80.
    const int needed = RtcStunWire::headerSize + static_cast<int>(user.size() + mapped.size()) + 24 + 8;
    if (!out || !out->require(needed) || transactionId.size() != 12)
        return -1;
    // The message starts at the cursor, which need not be the start of the buffer.
    char* const message = out->head();
    out->write_u16(RtcStunWire::bindingResponse);
    out->write_u16(static_cast<uint16_t>(user.size() + mapped.size()));
    out->write_u32(RtcStunWire::magicCookie);
    out->write_string(transactionId);
    out->write_string(user);
    out->write_string(mapped);

    int written = static_cast<int>(out->head() - message);
    // Must precede the HMAC, since the receiver computes it with this length. In the 80-byte
    // example 48 bytes are written so far, giving 48 - 20 + 24 = 52.
    setLength(message, written - RtcStunWire::headerSize + 24);
    char mac[64];
    unsigned macLen = 0;
    const int err = hmac_encode("sha1", password.data(), static_cast<int>(password.size()), message, written, mac,
                                &macLen);
    if (err != 0) {
        FLUMEN_LOG(logError, "hmac encode failed, err[%d]\n", err);
        return -1;
    }
    out->write_string(encode_hmac(mac, static_cast<int>(macLen)));

    written = static_cast<int>(out->head() - message);
    // The CRC covers the HMAC attribute as well, so it comes last. In the example the length
    // becomes 72 - 20 + 8 = 60.
    setLength(message, written - RtcStunWire::headerSize + 8);
    out->write_string(encode_fingerprint(crc32(message, written) ^ RtcStunWire::fingerprintXor));

    written = static_cast<int>(out->head() - message);
    setLength(message, written - RtcStunWire::headerSize);
    return 0;
}

// out must have room for 64 bytes, the size of a SHA-512 result and the limit passed to
// EVP_MAC_final. outLen may be null.
int CRtcStunPacket::hmac_encode(const std::string& algo, const char* key, int keyLen, const char* data, int len,
                                char* out, unsigned* outLen)
{
    const char* digest = digestName(algo);
    if (!digest) {
        FLUMEN_LOG(logError, "unknown algo=%s\n", algo.c_str());
        return -1;
    }
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    // A failed fetch leaves ctx null, which the first test below turns into an error. Both free
    // functions accept null, so every outcome after this point shares one exit.
    EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest), 0),
        OSSL_PARAM_construct_end(),
    };
    // An empty key is legal for HMAC; OpenSSL wants a valid pointer for it.
    static const unsigned char emptyKey[1] = {0};
    const unsigned char* keyBytes = keyLen > 0 ? reinterpret_cast<const unsigned char*>(key) : emptyKey;
    int result = 0;
    if (!ctx || EVP_MAC_init(ctx, keyBytes, keyLen > 0 ? static_cast<size_t>(keyLen) : 0, params) != 1) {
        FLUMEN_LOG(logError, "hmac init faied\n");
        result = -1;
    } else if (EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(data), static_cast<size_t>(len)) != 1) {
        FLUMEN_LOG(logError, "hmac update faied\n");
        result = -1;
    } else {
        size_t produced = 0;
        if (EVP_MAC_final(ctx, reinterpret_cast<unsigned char*>(out), &produced, 64) != 1) {
            FLUMEN_LOG(logError, "hmac final faied\n");
            result = -1;
        } else if (outLen) {
            *outLen = static_cast<unsigned>(produced);
        }
    }
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    return result;
}

// Starts from all ones and inverts the result, as the standard CRC-32 does; the text "123456789"
// gives 0xCBF43926.
uint32_t CRtcStunPacket::crc32(const char* data, int len)
{
    const auto& table = crcTable();
    uint32_t c = 0xFFFFFFFFu;
    for (int i = 0; i < len; ++i)
        c = table[(c ^ static_cast<uint8_t>(data[i])) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::string CRtcStunPacket::encode_username()
{
    char scratch[scratchSize];
    CRtcBuffer buf(scratch, scratchSize);
    const std::string value = senderUfrag + ":" + receiverUfrag;
    // Leaves room for the 4-byte attribute header and up to 3 bytes of padding. A longer name
    // yields an empty string, and the response then goes out without USERNAME.
    if (static_cast<int>(value.size()) + 4 + 3 > scratchSize)
        return std::string();
    buf.write_u16(RtcStunWire::attrUsername);
    // The length field holds the size without padding: for "ab:cd" it says 5, although 8 value
    // bytes follow.
    buf.write_u16(static_cast<uint16_t>(value.size()));
    buf.write_string(value);
    for (int i = static_cast<int>(value.size()); i < padded(static_cast<int>(value.size())); ++i)
        buf.write_u8(0);
    return std::string(scratch, static_cast<size_t>(buf.pos()));
}

std::string CRtcStunPacket::encode_mapped_address()
{
    if (mappedFamily != RtcStunFamily::ipv4 && mappedFamily != RtcStunFamily::ipv6)
        return std::string();
    char scratch[scratchSize];
    CRtcBuffer buf(scratch, scratchSize);
    buf.write_u16(RtcStunWire::attrXorMappedAddress);
    buf.write_u16(mappedFamily == RtcStunFamily::ipv4 ? 8 : 20);
    buf.write_u8(0);
    buf.write_u8(mappedFamily == RtcStunFamily::ipv4 ? 0x01 : 0x02);
    // The port is XORed with the upper half of the cookie, 0x2112: port 0x1234 is written as
    // 0x3326.
    buf.write_u16(static_cast<uint16_t>(mappedPort ^ (RtcStunWire::magicCookie >> 16)));
    if (mappedFamily == RtcStunFamily::ipv4) {
        buf.write_u32(mappedAddressV4 ^ RtcStunWire::magicCookie);
    } else {
        // An IPv6 address is masked with the cookie, in wire order, followed by the 12-byte
        // transaction id, so the id must be set before this runs.
        unsigned char mask[16] = {0x21, 0x12, 0xA4, 0x42};
        std::memcpy(mask + 4, transactionId.data(), transactionId.size() < 12 ? transactionId.size() : 12);
        for (int i = 0; i < 16; ++i)
            buf.write_u8(static_cast<uint8_t>(mappedAddressV6[i] ^ mask[i]));
    }
    return std::string(scratch, static_cast<size_t>(buf.pos()));
}

// Writes no padding, which suits the 20-byte SHA-1 result: with type and length the attribute
// takes the 24 bytes its callers count on.
std::string CRtcStunPacket::encode_hmac(const char* hmac, int len)
{
    char scratch[scratchSize];
    CRtcBuffer buf(scratch, scratchSize);
    buf.write_u16(RtcStunWire::attrMessageIntegrity);
    buf.write_u16(static_cast<uint16_t>(len));
    buf.write_bytes(hmac, len);
    return std::string(scratch, static_cast<size_t>(buf.pos()));
}

std::string CRtcStunPacket::encode_fingerprint(uint32_t crc)
{
    char scratch[scratchSize];
    CRtcBuffer buf(scratch, scratchSize);
    buf.write_u16(RtcStunWire::attrFingerprint);
    buf.write_u16(4);
    buf.write_u32(crc);
    return std::string(scratch, static_cast<size_t>(buf.pos()));
}

} // namespace Ostrel::Flumen
