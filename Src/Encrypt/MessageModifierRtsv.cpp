/*
 * Wraps messages in envelopes with an eight-byte head and unwraps them, the body being plain or
 * AES-256-OFB. checkHead reports type and total length, encode uses the configured mode and key,
 * and decode follows the type in the head it is given. The receiving key comes from the
 * configuration or is derived from the envelope's salt, then cached until another salt arrives.
 * The members have no lock here, so calls on one object must not overlap when one of them changes
 * keys. The functions at the end register the factory and set the shared pass phrase.
 */
#include "Encrypt/MessageModifierRtsv.h"

#include "ComponentStep.h"
#include "Corsa/Random.h"
#include "FlumenLog.h"

#include <openssl/crypto.h>

#include <cstring>
#include <new>

namespace Ostrel::Flumen {

namespace {

constexpr int configSize = static_cast<int>(sizeof(MsgEncryptConfig));
// The head plus one body byte, 8 + 1 = 9, so an empty message has no valid envelope.
constexpr int minEnvelope = CRtsvMsgEncrypt::headSize + 1;

// The length covers the whole envelope, high byte first: bytes 00 00 01 08 give 264, which is a
// body of 256. Reading through uint8_t keeps bytes above 0x7f from being sign-extended. Both
// callers check for minEnvelope bytes first.
uint32_t readTotal(const char* msg)
{
    const auto* p = reinterpret_cast<const uint8_t*>(msg);
    return (uint32_t(p[2]) << 24) | (uint32_t(p[3]) << 16) | (uint32_t(p[4]) << 8) | uint32_t(p[5]);
}

// Must stay the mirror of readTotal. A null salt, as plain envelopes pass, leaves zeros in the
// last two bytes.
void writeHead(uint8_t* p, uint8_t flags, uint32_t total, const uint8_t salt[2])
{
    p[0] = '#';
    p[1] = flags;
    p[2] = uint8_t(total >> 24);
    p[3] = uint8_t(total >> 16);
    p[4] = uint8_t(total >> 8);
    p[5] = uint8_t(total);
    p[6] = salt ? salt[0] : 0;
    p[7] = salt ? salt[1] : 0;
}

} // namespace

CRtsvMsgEncrypt::CRtsvMsgEncrypt() { FLUMEN_LOG(logDebug, "[%p], CRtsvMsgEncrypt create \n", static_cast<void*>(this)); }

CRtsvMsgEncrypt::~CRtsvMsgEncrypt()
{
    // An ordinary memset just before the object dies could be dropped by the optimiser;
    // OPENSSL_cleanse is not.
    OPENSSL_cleanse(m_encodeKey, sizeof m_encodeKey);
    OPENSSL_cleanse(m_decodeKey, sizeof m_decodeKey);
    FLUMEN_LOG(logDebug, "[%p], CRtsvMsgEncrypt destory \n", static_cast<void*>(this));
}

Fundus::CVersion CRtsvMsgEncrypt::getVersion()
{
    return Fundus::CVersion("CRtsvMsgEncrypt", 1, 0, 0, "$Rev: 0 $", __DATE__);
}

int CRtsvMsgEncrypt::calcPvEncryptKey(const uint8_t* salt, int saltLength, uint8_t* key, int keyLength)
{
    // derive takes bare pointers and cannot see the sizes behind them, so they are compared here.
    if (!salt || !key || saltLength != int(MessageKey::saltSize) || keyLength != int(MessageKey::keySize)) {
        FLUMEN_LOG(logError, "[%p], invalid salt or key, salt:%p, saltLen:%d, key:%p, keyLen:%d\n", nullptr,
                   static_cast<const void*>(salt), saltLength, static_cast<void*>(key), keyLength);
        return -1;
    }
    if (!MessageKey::derive(salt, key)) {
        FLUMEN_LOG(logError, "[%p], PKCS5_PBKDF2_HMAC failed\n", nullptr);
        return -1;
    }
    return 0;
}

// Returns the total length named in the head, which may exceed length, so a stream reader learns
// how many bytes to collect. encryptType is set only on success and may be a type that decode
// refuses.
int CRtsvMsgEncrypt::checkHead(const char* msg, int length, int& encryptType)
{
    if (!msg || length < 1 || msg[0] != '#') {
        FLUMEN_LOG(logError, "[%p], invalid, msg:%p\n", static_cast<void*>(this), static_cast<const void*>(msg));
        return -1;
    }
    if (length < minEnvelope)
        return -1;
    const uint32_t total = readTotal(msg);
    // A length that cannot be an envelope would make a stream reader stall
    // or overflow: refused here already.
    if (total < uint32_t(minEnvelope) || total > uint32_t(INT32_MAX)) {
        FLUMEN_LOG(logError, "[%p], invalid envelope length:%u\n", static_cast<void*>(this), total);
        return -1;
    }
    encryptType = (static_cast<uint8_t>(msg[1]) >> MsgEncryptType::headShift) & MsgEncryptType::headMask;
    return static_cast<int>(total);
}

// Only an aes256Ofb record changes anything; a record of another type leaves mode and keys as they
// are and still returns 0.
int CRtsvMsgEncrypt::setEncryptConfig(const void* config, int length)
{
    if (!config || length != configSize) {
        FLUMEN_LOG(logError, "[%p], invalid, config:%p, len:%d\n", static_cast<void*>(this), config, length);
        return -1;
    }
    const auto& record = *static_cast<const MsgEncryptConfig*>(config);
    if (record.encryptType == MsgEncryptType::aes256Ofb) {
        // A record without key or salt asks for a generated pair: a random salt and the key
        // derived from it. A peer with the same pass phrase can repeat the derivation from the
        // salt in the head. The two lengths only tell present from absent; the copies below use
        // the full member sizes.
        if (record.keyLength < 1 || record.saltLength < 1) {
            uint8_t salt[MessageKey::saltSize];
            uint8_t key[MessageKey::keySize];
            if (!Corsa::random_bytes(salt, sizeof salt) ||
                calcPvEncryptKey(salt, sizeof salt, key, sizeof key) != 0) {
                FLUMEN_LOG(logError, "[%p], set encrypt key failed\n", static_cast<void*>(this));
                return -1;
            }
            // The members change only after both steps succeeded, so a failure keeps the previous
            // pair in use.
            std::memcpy(m_encodeSalt, salt, sizeof salt);
            std::memcpy(m_encodeKey, key, sizeof key);
            OPENSSL_cleanse(key, sizeof key);
        } else {
            std::memcpy(m_encodeSalt, record.salt, sizeof m_encodeSalt);
            std::memcpy(m_encodeKey, record.key, sizeof m_encodeKey);
        }
        m_encryptType = MsgEncryptType::aes256Ofb;
        // The first configuration also seeds the receiving side, so a peer that answers with the
        // same salt costs no derivation. A receiving key already in place is kept, since it may
        // belong to the peer's own salt.
        if (!m_decodeKeyValid) {
            std::memcpy(m_decodeSalt, m_encodeSalt, sizeof m_decodeSalt);
            std::memcpy(m_decodeKey, m_encodeKey, sizeof m_decodeKey);
            m_decodeKeyValid = true;
        }
    }
    FLUMEN_LOG(logInfo, "[%p], Set msg encrypt type:%d\n", static_cast<void*>(this), record.encryptType);
    return 0;
}

// The record is both request and result: the caller sets encryptType to aes256Ofb, and salt and
// key are filled in. They are the receiving pair, which can differ from the one encode uses.
int CRtsvMsgEncrypt::getEncryptConfig(const void* config, int length)
{
    if (!config || length != configSize) {
        FLUMEN_LOG(logError, "[%p], invalid, config:%p, len:%d\n", static_cast<void*>(this), config, length);
        return -1;
    }
    // The interface passes the record as const although it is written.
    auto& record = *static_cast<MsgEncryptConfig*>(const_cast<void*>(config));
    if (record.encryptType != MsgEncryptType::aes256Ofb || !m_decodeKeyValid)
        return -1;
    record.saltLength = int(MessageKey::saltSize);
    record.keyLength = int(MessageKey::keySize);
    std::memcpy(record.salt, m_decodeSalt, sizeof m_decodeSalt);
    std::memcpy(record.key, m_decodeKey, sizeof m_decodeKey);
    return 0;
}

// Builds into a local frame and assigns envelope last, so a failure leaves the caller's frame
// alone. A 100-byte message becomes 108 bytes, with 00 00 00 6C as the length in the head.
int CRtsvMsgEncrypt::encode(const Corsa::CMediaFrame& plain, Corsa::CMediaFrame& envelope)
{
    // Subtracting on the constant side avoids overflow in the sum and keeps the total within what
    // checkHead accepts.
    if (!plain.getBuffer() || plain.size() == 0 || plain.size() > size_t(INT32_MAX) - headSize) {
        FLUMEN_LOG(logError, "[%p], encode, invalid msg\n", static_cast<void*>(this));
        return -1;
    }
    const size_t total = plain.size() + headSize;
    Corsa::CMediaFrame out(total);
    if (!out.valid() || !out.setSize(total)) {
        FLUMEN_LOG(logError, "[%p], encode, create outMsg failed\n", static_cast<void*>(this));
        return -1;
    }
    uint8_t* p = out.getBuffer();
    if (m_encryptType != MsgEncryptType::aes256Ofb) {
        writeHead(p, uint8_t(MsgEncryptType::plain << MsgEncryptType::headShift), uint32_t(total), nullptr);
        std::memcpy(p + headSize, plain.getBuffer(), plain.size());
    } else {
        writeHead(p, uint8_t(MsgEncryptType::aes256Ofb << MsgEncryptType::headShift), uint32_t(total), m_encodeSalt);
        if (!MessageKey::crypt(m_encodeKey, plain.getBuffer(), plain.size(), p + headSize)) {
            FLUMEN_LOG(logError, "[%p], encode, set encrypt key failed \n", static_cast<void*>(this));
            return -1;
        }
    }
    envelope = out;
    return 0;
}

// The head decides how the body is read, not m_encryptType, so a plain envelope is accepted in
// either mode. Bytes beyond the stated total are ignored.
int CRtsvMsgEncrypt::decode(const char* envelope, int length, Corsa::CMediaFrame& plain)
{
    if (!envelope || length < minEnvelope || envelope[0] != '#') {
        FLUMEN_LOG(logError, "[%p], invalid msg[%p] or msg not enough\n", static_cast<void*>(this),
                   static_cast<const void*>(envelope));
        return -1;
    }
    const uint32_t total = readTotal(envelope);
    // The upper bound keeps the body inside the buffer. The lower one keeps total - headSize from
    // wrapping: 9 gives a body of 1, while 3 would give a huge size.
    if (total > uint32_t(length) || total < uint32_t(minEnvelope)) {
        FLUMEN_LOG(logError, "[%p], msg not enough, msgLen:%d, totalLen:%d\n", static_cast<void*>(this), length,
                   static_cast<int>(total));
        return -1;
    }
    const int type = (static_cast<uint8_t>(envelope[1]) >> MsgEncryptType::headShift) & MsgEncryptType::headMask;
    const size_t bodySize = total - headSize;
    const auto* body = reinterpret_cast<const uint8_t*>(envelope + headSize);
    if (type != MsgEncryptType::plain && type != MsgEncryptType::aes256Ofb) {
        FLUMEN_LOG(logError, "[%p], decode, unsupport encrypt type:%d\n", static_cast<void*>(this), type);
        return -1;
    }
    if (type == MsgEncryptType::aes256Ofb) {
        const uint8_t* salt = reinterpret_cast<const uint8_t*>(envelope + 6);
        // The derivation takes 2000 iterations, so it runs only when the salt differs from the
        // cached one. A configured key therefore stays in use for as long as the peer sends its
        // salt.
        if (!m_decodeKeyValid || std::memcmp(salt, m_decodeSalt, sizeof m_decodeSalt) != 0) {
            uint8_t key[MessageKey::keySize];
            if (calcPvEncryptKey(salt, int(MessageKey::saltSize), key, sizeof key) != 0) {
                FLUMEN_LOG(logError, "[%p], decode, set encrypt key failed\n", static_cast<void*>(this));
                return -1;
            }
            // Salt and key are replaced together, after the derivation succeeded, so the cache
            // never pairs a new salt with an old key.
            std::memcpy(m_decodeSalt, salt, sizeof m_decodeSalt);
            std::memcpy(m_decodeKey, key, sizeof key);
            OPENSSL_cleanse(key, sizeof key);
            m_decodeKeyValid = true;
        }
    }
    Corsa::CMediaFrame out(bodySize);
    if (!out.valid() || !out.setSize(bodySize)) {
        FLUMEN_LOG(logError, "[%p], decode, create decryptFrame failed, len: %d\n", static_cast<void*>(this),
                   static_cast<int>(bodySize));
        return -1;
    }
    if (type == 0) {
        std::memcpy(out.getBuffer(), body, bodySize);
    } else if (!MessageKey::crypt(m_decodeKey, body, bodySize, out.getBuffer())) {
        FLUMEN_LOG(logError, "[%p], set decrypt key failed \n", static_cast<void*>(this));
        return -1;
    }
    plain = out;
    return 0;
}

// With nothrow, exhausted memory gives a null pointer instead of an exception.
Component::IUnknown* CRtsvMsgEncryptFactory::create() { return new (std::nothrow) CRtsvMsgEncrypt; }

} // namespace Ostrel::Flumen

void initFlumenRtsvMsgEncryptComponent()
{
    // Static, so the factory passed to the registration outlives this call.
    static Ostrel::Flumen::CRtsvMsgEncryptFactory factory;
    Ostrel::Flumen::registerComponentStep("initFlumenRtsvMsgEncryptComponent", factory,
                                          Ostrel::Flumen::IMessageModifier::IFactory::iid());
}

bool setFlumenMessagePassPhrase(const char* passPhrase)
{
    // Null is tested first because building a std::string from a null pointer is undefined.
    return passPhrase && Ostrel::Flumen::MessageKey::setPassPhrase(passPhrase);
}
