/*
 * Builds and parses binary MIKEY pre-shared-key messages; Writer and Reader handle the big-endian
 * fields. A message is a header and a chain of payloads that each name the type of the next, with
 * the KEMAC last. With a pre-shared key, envelope keys derived from it, the CSB ID and RAND
 * encrypt the key data and authenticate the bytes before the MAC, so builder and parser must agree
 * on that exact range. Without one, the key data travels in clear under null algorithms. The
 * response is tied to the initiator's message through its timestamp.
 */
#include "MikeyMessage.h"
#include "MikeyPrf.h"
#include "StreamCipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <cstring>

namespace Corsa::CryptoDetail {
namespace {

constexpr uint8_t kVersion = 1;
constexpr uint8_t kPrfMikey1 = 0;
constexpr uint8_t kMapSrtpId = 0;
constexpr uint8_t kTsNtpUtc = 0, kTsNtp = 1, kTsCounter = 2;
constexpr uint8_t kEncrNull = 0, kEncrAesCm128 = 1;
constexpr uint8_t kMacNull = 0, kMacHmacSha1 = 1;
constexpr size_t kMacSize = 20;
// In bytes; the builder and the parser both refuse a shorter RAND.
constexpr size_t kMinRand = 16;

// Appends to a vector it does not own, so the caller can read what is written so far, as the MAC
// steps do. Fields go out with the most significant byte first.
struct Writer {
    std::vector<uint8_t>& out;
    void u8(uint8_t v) { out.push_back(v); }
    void u16(uint16_t v) { u8(uint8_t(v >> 8)); u8(uint8_t(v)); }
    void u32(uint32_t v) { u16(uint16_t(v >> 16)); u16(uint16_t(v)); }
    void u64(uint64_t v) { u32(uint32_t(v >> 32)); u32(uint32_t(v)); }
    void bytes(std::span<const uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); }
};

// Bounds-checked reader; every read fails once the input is exhausted.
struct Reader {
    std::span<const uint8_t> in;
    size_t pos = 0;
    bool ok = true;
    // A failure sticks: once `ok` is false, later reads give 0 or an empty vector and `pos` stays
    // put. `pos` never passes the end, so the subtraction cannot wrap, whatever `n` the input asks
    // for.
    bool need(size_t n) { ok = ok && n <= in.size() - pos; return ok; }
    uint8_t u8() { return need(1) ? in[pos++] : 0; }
    // The high part is read in its own statement because C++ does not fix the order in which the
    // operands of | are evaluated.
    uint16_t u16() { uint16_t hi = u8(); return uint16_t(hi << 8 | u8()); }
    uint32_t u32() { uint32_t hi = u16(); return hi << 16 | u16(); }
    uint64_t u64() { uint64_t hi = u32(); return hi << 32 | u32(); }
    std::vector<uint8_t> bytes(size_t n)
    {
        // The length is checked before anything is allocated, so a false length field costs no
        // memory.
        if (!need(n))
            return {};
        std::vector<uint8_t> b(in.begin() + long(pos), in.begin() + long(pos + n));
        pos += n;
        return b;
    }
    bool atEnd() const { return pos == in.size(); }
};

// Keys that protect the KEMAC, as opposed to the traffic key inside it; they are wiped when the
// object goes out of scope.
struct EnvelopeKeys {
    std::vector<uint8_t> encr, auth, salt;
    ~EnvelopeKeys()
    {
        secureWipe(encr.data(), encr.size());
        secureWipe(auth.data(), auth.size());
        secureWipe(salt.data(), salt.size());
    }
};

// Both sides reach the same three keys from the pre-shared key and the message's CSB ID and RAND.
// The label constant keeps them apart: 16 bytes for AES-128, 20 for HMAC-SHA1 and 14 for the IV
// salt.
EnvelopeKeys envelopeKeys(std::span<const uint8_t> psk, uint32_t csbId, std::span<const uint8_t> rand)
{
    EnvelopeKeys k;
    k.encr = mikeyPrf(psk, mikeyLabel(kMikeyEncrKeyConstant, kMikeyEnvelopeCsId, csbId, rand), 16);
    k.auth = mikeyPrf(psk, mikeyLabel(kMikeyAuthKeyConstant, kMikeyEnvelopeCsId, csbId, rand), 20);
    k.salt = mikeyPrf(psk, mikeyLabel(kMikeySaltKeyConstant, kMikeyEnvelopeCsId, csbId, rand), 14);
    return k;
}

// AES-CM of the KEMAC (RFC 3830 4.2.3): IV = (S xor (0x0000 || CSB ID || T)) || 0x0000.
bool kemacCipher(const EnvelopeKeys& k, uint32_t csbId, uint64_t timestamp, std::vector<uint8_t>& data)
{
    // The last two bytes stay 0 and leave room for the block counter of CTR mode.
    uint8_t iv[16] = {};
    std::memcpy(iv, k.salt.data(), 14);
    // The CSB ID goes into bytes 2 to 5, high byte first: 0x01020304 changes byte 2 by 01 and byte
    // 5 by 04.
    for (int i = 0; i < 4; ++i)
        iv[2 + i] ^= uint8_t(csbId >> (24 - 8 * i));
    // The timestamp fills bytes 6 to 13, so it must be the value sent in the T payload or the
    // receiver builds another IV.
    for (int i = 0; i < 8; ++i)
        iv[6 + i] ^= uint8_t(timestamp >> (56 - 8 * i));
    // Works in place, and the same call encrypts and decrypts.
    return streamTransform(StreamAlg::Aes128Ctr, k.encr.data(), iv, data.data(), data.size());
}

void hmacSha1(std::span<const uint8_t> key, std::span<const uint8_t> data, uint8_t* mac)
{
    unsigned len = 0;
    HMAC(EVP_sha1(), key.data(), int(key.size()), data.data(), data.size(), mac, &len);
}

// Writes 10 fixed bytes and 9 for each sender, so two senders make 28. The count is cut to one
// byte, so the list must not pass 255 entries.
void writeHeader(Writer& w, uint8_t dataType, uint8_t next, bool verify, uint32_t csbId,
                 const std::vector<MikeyCsEntry>& cs)
{
    w.u8(kVersion);
    w.u8(dataType);
    w.u8(next);
    // The top bit is the verify flag, the other seven name the PRF.
    w.u8(uint8_t((verify ? 0x80 : 0) | kPrfMikey1));
    w.u32(csbId);
    w.u8(uint8_t(cs.size()));
    w.u8(kMapSrtpId);
    for (const auto& e : cs) {
        w.u8(e.policy);
        w.u32(e.ssrc);
        w.u32(e.roc);
    }
}

void writeKeyData(Writer& w, const MikeyKeyData& k)
{
    w.u8(MikeyPayload::last);
    // Key type in the high four bits, validity type in the low four: types 1 and 0 give 0x10.
    w.u8(uint8_t(k.type << 4 | (k.kvType & 0x0F)));
    w.u16(uint16_t(k.key.size()));
    w.bytes(k.key);
    if (MikeyKeyDataType::hasSalt(k.type)) {
        w.u16(uint16_t(k.salt.size()));
        w.bytes(k.salt);
    }
    // Written as stored, because readKeyData keeps the validity data with its own length bytes.
    w.bytes(k.kv);
}

// Walks the chain of key data inside a decrypted KEMAC. The first entry is kept; later ones are
// still checked, so a malformed one fails the message.
bool readKeyData(std::span<const uint8_t> plain, MikeyKeyData& first, std::string& error)
{
    Reader r{plain};
    bool haveFirst = false;
    uint8_t next = MikeyPayload::keyData;
    while (next == MikeyPayload::keyData) {
        next = r.u8();
        const uint8_t typeKv = r.u8();
        MikeyKeyData k;
        k.type = typeKv >> 4;
        k.kvType = typeKv & 0x0F;
        k.key = r.bytes(r.u16());
        // The salt is there only for types that have one. Without reading it here, its bytes would
        // be taken for validity data.
        if (MikeyKeyDataType::hasSalt(k.type))
            k.salt = r.bytes(r.u16());
        else if (k.type > MikeyKeyDataType::tekSalt) {
            error = "unknown key data type";
            return false;
        }
        // The validity fields are read just to find their end; the raw bytes, length prefixes
        // included, are copied afterwards.
        const size_t kvStart = r.pos;
        if (k.kvType == MikeyKeyValidity::spiMki) {
            r.bytes(r.u8());
        } else if (k.kvType == MikeyKeyValidity::interval) {
            // An interval is two fields, each with its own length byte.
            r.bytes(r.u8());
            r.bytes(r.u8());
        } else if (k.kvType != MikeyKeyValidity::null) {
            error = "unknown key validity type";
            return false;
        }
        // This check comes before the copy and the empty-key test, so a short input is reported as
        // truncated and not as an empty key.
        if (!r.ok) {
            error = "truncated key data";
            return false;
        }
        k.kv.assign(plain.begin() + long(kvStart), plain.begin() + long(r.pos));
        if (k.key.empty()) {
            error = "empty key";
            return false;
        }
        if (!haveFirst) {
            first = std::move(k);
            haveFirst = true;
        }
        if (next != MikeyPayload::keyData && next != MikeyPayload::last) {
            error = "unexpected payload inside KEMAC";
            return false;
        }
    }
    // Extra bytes mean that the lengths inside do not add up to the KEMAC's own length.
    if (!r.atEnd()) {
        error = "bytes after the key data";
        return false;
    }
    return haveFirst;
}

}  // namespace

// Gives 64-bit NTP time: seconds since 1900 in the high half, a binary fraction of a second in the
// low half.
uint64_t mikeyNtpNow()
{
    using namespace std::chrono;
    const auto since = system_clock::now().time_since_epoch();
    const uint64_t us = uint64_t(duration_cast<microseconds>(since).count());
    const uint64_t seconds = us / 1000000 + 2208988800ull;  // 1900 -> 1970
    // Scales microseconds to 1/2^32 of a second: 500000 gives 0x80000000. The remainder is below
    // 2^20, so the shift by 32 fits in 64 bits.
    const uint64_t fraction = ((us % 1000000) << 32) / 1000000;
    return seconds << 32 | fraction;
}

// Each entry is a parameter type and its value. With one-byte values an entry takes 3 bytes on the
// wire, so the ten of them make 30.
std::vector<MikeyPolicyParam> mikeySrtpPolicy()
{
    // RFC 3830 6.10.1: AES-CM, 16-byte session key, HMAC-SHA-1 with a 20-byte
    // key and an 80-bit tag, 14-byte salt, AES-CM PRF, SRTP/SRTCP encryption and
    // SRTP authentication on.
    return {{0, {1}}, {1, {16}}, {2, {1}}, {3, {20}}, {4, {14}}, {5, {0}},
            {7, {1}}, {8, {1}},  {10, {1}}, {11, {10}}};
}

bool buildMikeyInit(const MikeyInitMessage& msg, std::span<const uint8_t> psk, std::vector<uint8_t>& out)
{
    // The limits follow the field widths: one byte for the sender count and the RAND length, two
    // for key and salt. A larger value would be cut when written and make the message unreadable.
    if (msg.cs.size() > 255 || msg.rand.size() < kMinRand || msg.rand.size() > 255 || msg.key.key.empty() ||
        msg.key.key.size() > 0xFFFF || msg.key.salt.size() > 0xFFFF)
        return false;
    out.clear();
    Writer w{out};
    writeHeader(w, MikeyDataType::pskInit, MikeyPayload::t, msg.verify, msg.csbId, msg.cs);
    // The first byte of a payload names the one after it, so this announces RAND while the T
    // payload is being written.
    w.u8(MikeyPayload::rand);
    w.u8(kTsNtpUtc);
    w.u64(msg.timestamp);
    // The choice must match the block below: announcing a policy that is not written would make
    // the parser read the KEMAC as one.
    w.u8(msg.hasPolicy ? MikeyPayload::sp : MikeyPayload::kemac);
    w.u8(uint8_t(msg.rand.size()));
    w.bytes(msg.rand);
    if (msg.hasPolicy) {
        w.u8(MikeyPayload::kemac);
        w.u8(msg.policyNo);
        w.u8(msg.protType);
        size_t paramLen = 0;
        // Type and length bytes count as well, so the total has to be known before the first
        // parameter is written.
        for (const auto& p : msg.policy)
            paramLen += 2 + p.value.size();
        w.u16(uint16_t(paramLen));
        for (const auto& p : msg.policy) {
            w.u8(p.type);
            w.u8(uint8_t(p.value.size()));
            w.bytes(p.value);
        }
    }
    std::vector<uint8_t> keyData;
    // Room up front: GCC 12 otherwise warns about growing the empty vector.
    keyData.reserve(8 + msg.key.key.size() + msg.key.salt.size() + msg.key.kv.size());
    Writer kw{keyData};
    writeKeyData(kw, msg.key);
    const bool withPsk = !psk.empty();
    if (withPsk) {
        const EnvelopeKeys k = envelopeKeys(psk, msg.csbId, msg.rand);
        if (!kemacCipher(k, msg.csbId, msg.timestamp, keyData))
            return false;
        w.u8(MikeyPayload::last);
        w.u8(kEncrAesCm128);
        w.u16(uint16_t(keyData.size()));
        w.bytes(keyData);
        // The algorithm byte goes out before the MAC is computed, because the MAC covers the
        // message up to and including it. The parser marks the same point as `covered`.
        w.u8(kMacHmacSha1);
        uint8_t mac[kMacSize];
        hmacSha1(k.auth, out, mac);
        w.bytes(mac);
    } else {
        w.u8(MikeyPayload::last);
        w.u8(kEncrNull);
        w.u16(uint16_t(keyData.size()));
        w.bytes(keyData);
        w.u8(kMacNull);
    }
    // In the branch without a pre-shared key this buffer still holds the key in clear.
    secureWipe(keyData.data(), keyData.size());
    return true;
}

// `msg` is filled while reading, so after a false result it can hold part of a message and must be
// dropped. `error` then says why.
bool parseMikeyInit(std::span<const uint8_t> bytes, std::span<const uint8_t> psk, MikeyInitMessage& msg,
                    std::string& error)
{
    Reader r{bytes};
    msg = MikeyInitMessage{};
    if (r.u8() != kVersion || !r.ok) {
        error = "not a MIKEY version 1 message";
        return false;
    }
    if (r.u8() != MikeyDataType::pskInit) {
        error = "not a pre-shared-key initiator message";
        return false;
    }
    uint8_t next = r.u8();
    const uint8_t vPrf = r.u8();
    msg.verify = (vPrf & 0x80) != 0;
    if ((vPrf & 0x7F) != kPrfMikey1) {
        error = "unknown PRF";
        return false;
    }
    msg.csbId = r.u32();
    const uint8_t count = r.u8();
    if (r.u8() != kMapSrtpId) {
        error = "CS ID map is not SRTP-ID";
        return false;
    }
    // Stops at the first failed read, so a count of 255 in a short message does not add 255 empty
    // entries.
    for (unsigned i = 0; i < count && r.ok; ++i) {
        MikeyCsEntry e;
        e.policy = r.u8();
        e.ssrc = r.u32();
        e.roc = r.u32();
        msg.cs.push_back(e);
    }
    bool haveT = false, haveRand = false, haveKemac = false;
    // `next` holds the type announced by the payload before. A failed read ends the loop too and
    // is reported as truncation below.
    while (r.ok && next != MikeyPayload::last) {
        const uint8_t type = next;
        next = r.u8();
        switch (type) {
        case MikeyPayload::t: {
            const uint8_t tsType = r.u8();
            // Both NTP types carry 64 bits, a counter 32. The counter is widened, so it sits in
            // the low half when the IV is formed.
            if (tsType == kTsNtpUtc || tsType == kTsNtp)
                msg.timestamp = r.u64();
            else if (tsType == kTsCounter)
                msg.timestamp = r.u32();
            else {
                error = "unknown timestamp type";
                return false;
            }
            haveT = true;
            break;
        }
        case MikeyPayload::rand:
            msg.rand = r.bytes(r.u8());
            // Testing `r.ok` first keeps a cut-off message from being reported as a short RAND.
            if (r.ok && msg.rand.size() < kMinRand) {
                error = "RAND shorter than 128 bits";
                return false;
            }
            haveRand = true;
            break;
        case MikeyPayload::sp: {
            msg.hasPolicy = true;
            msg.policyNo = r.u8();
            msg.protType = r.u8();
            const std::vector<uint8_t> holder = r.bytes(r.u16());
            // Leaves just the switch; the loop then ends on `r.ok` and the common truncation error
            // is set.
            if (!r.ok)
                break;
            // A reader over the policy bytes alone keeps a wrong parameter length from running
            // into the next payload.
            Reader pr{holder};
            while (pr.ok && !pr.atEnd()) {
                MikeyPolicyParam p;
                p.type = pr.u8();
                p.value = pr.bytes(pr.u8());
                msg.policy.push_back(std::move(p));
            }
            if (!pr.ok) {
                error = "malformed security policy";
                return false;
            }
            break;
        }
        // Identities are read past and not kept: one type byte, then data with a 16-bit length.
        case MikeyPayload::id:
            r.u8();
            r.bytes(r.u16());
            break;
        case MikeyPayload::generalExt:
            r.u8();
            r.bytes(r.u16());
            break;
        case MikeyPayload::kemac: {
            // The MAC closes the message, so a payload behind it would not be covered.
            if (next != MikeyPayload::last) {
                error = "payloads after the KEMAC";
                return false;
            }
            // The timestamp enters the IV and RAND the envelope keys, so both must be known by
            // now.
            if (!haveT || !haveRand) {
                error = "KEMAC before T and RAND";
                return false;
            }
            const uint8_t encr = r.u8();
            std::vector<uint8_t> data = r.bytes(r.u16());
            const uint8_t macAlg = r.u8();
            const size_t covered = r.pos;
            if (!r.ok)
                break;
            if (!psk.empty()) {
                // With a pre-shared key set, a message that announces null encryption or a null
                // MAC is refused, so a sender cannot choose to go without.
                if (encr != kEncrAesCm128 || macAlg != kMacHmacSha1) {
                    error = "KEMAC not protected with the pre-shared key";
                    return false;
                }
                const std::vector<uint8_t> mac = r.bytes(kMacSize);
                if (!r.ok)
                    break;
                const EnvelopeKeys k = envelopeKeys(psk, msg.csbId, msg.rand);
                uint8_t expect[kMacSize];
                hmacSha1(k.auth, bytes.first(covered), expect);
                // The MAC is compared before anything is decrypted, and in constant time, so
                // timing does not tell how many bytes matched.
                if (CRYPTO_memcmp(expect, mac.data(), kMacSize) != 0) {
                    error = "MAC check failed";
                    return false;
                }
                if (!kemacCipher(k, msg.csbId, msg.timestamp, data)) {
                    error = "KEMAC decryption failed";
                    return false;
                }
            } else if (encr != kEncrNull || macAlg != kMacNull) {
                error = "protected KEMAC but no pre-shared key configured";
                return false;
            }
            const bool keyOk = readKeyData(data, msg.key, error);
            // The plain key bytes are wiped before the result is looked at, so a failed parse
            // clears them as well.
            secureWipe(data.data(), data.size());
            if (!keyOk)
                return false;
            haveKemac = true;
            break;
        }
        default:
            error = "unsupported payload " + std::to_string(type);
            return false;
        }
    }
    // Failed reads in the loop end up here. It comes before the other final checks because fields
    // read after a failure are only zeros.
    if (!r.ok) {
        error = "truncated message";
        return false;
    }
    if (!r.atEnd()) {
        error = "bytes after the last payload";
        return false;
    }
    // The chain may name its end early, so a well-formed message can still lack a payload that is
    // needed.
    if (!haveT || !haveRand || !haveKemac) {
        error = "T, RAND or KEMAC missing";
        return false;
    }
    return true;
}

// `init` is the message being answered. Its CSB ID and RAND give the envelope keys and its
// timestamp goes into the MAC, so it must be the one the initiator sent.
bool buildMikeyResponse(const MikeyInitMessage& init, std::span<const uint8_t> psk, uint64_t timestamp,
                        std::vector<uint8_t>& out)
{
    out.clear();
    Writer w{out};
    writeHeader(w, MikeyDataType::pskResp, MikeyPayload::t, false, init.csbId, init.cs);
    w.u8(MikeyPayload::v);
    w.u8(kTsNtpUtc);
    w.u64(timestamp);
    w.u8(MikeyPayload::last);
    if (psk.empty()) {
        // Without a pre-shared key the response ends after the null algorithm byte and carries no
        // MAC.
        w.u8(kMacNull);
        return true;
    }
    w.u8(kMacHmacSha1);
    // RFC 3830 5.2: the MAC covers the response and the initiator's timestamp.
    std::vector<uint8_t> covered = out;
    Writer cw{covered};
    // These eight bytes are added to the copy alone and are not sent; the initiator has to supply
    // its own timestamp to check the MAC.
    cw.u64(init.timestamp);
    const EnvelopeKeys k = envelopeKeys(psk, init.csbId, init.rand);
    uint8_t mac[kMacSize];
    hmacSha1(k.auth, covered, mac);
    w.bytes(mac);
    return true;
}

}  // namespace Corsa::CryptoDetail
