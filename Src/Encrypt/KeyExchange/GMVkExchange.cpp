#include "Encrypt/KeyExchange/GMVkExchange.h"

#include "Encrypt/KeyExchange/HexDump.h"
#include "Encrypt/KeyExchange/VkCrypto.h"

#include "ComponentStep.h"
#include "Corsa/Crypto/AesEncrypt.h"
#include "Corsa/OXFrame.h"
#include "Flumen/KeyExchangeComponents.h"
#include "FlumenLog.h"
#include "Util/LogRedact.h"

#include <openssl/crypto.h>

#include <cstring>

namespace Ostrel::Flumen {

namespace {

constexpr size_t kKeyTextField = 256;  // a PEM text and its zero must fit
constexpr size_t kVkIdSize = 16;
constexpr size_t kB5MinRecord = 27;    // up to the key check value

// One length-prefixed field of the key block (16-bit big-endian length).
bool readField(const uint8_t*& p, size_t& left, size_t limit, const uint8_t*& field, size_t& fieldLen, const void* self)
{
    if (left < 2) {
        FLUMEN_LOG(logWarn, "[%p], invaid len:%d ", self, int(left));
        return false;
    }
    const size_t len = size_t(p[0]) << 8 | p[1];
    p += 2;
    left -= 2;
    if (len >= limit || len > left) {
        FLUMEN_LOG(logWarn, "[%p], check len error, buflen:%d, out_len:%d, out_max:%d \n", self, int(left), int(len),
                   int(limit));
        return false;
    }
    field = p;
    fieldLen = len;
    p += len;
    left -= len;
    return true;
}

} // namespace

CGMVkExchange::CGMVkExchange() { FLUMEN_LOG(logInfo, "[%p], create CGMVkExchange\n", this); }

CGMVkExchange::~CGMVkExchange()
{
    wipe();
    FLUMEN_LOG(logInfo, "[%p], destroy CGMVkExchange\n", this);
}

void CGMVkExchange::wipe()
{
    if (!m_privateKey.empty())
        OPENSSL_cleanse(m_privateKey.data(), m_privateKey.size());
    m_privateKey.clear();
    OPENSSL_cleanse(m_keys, sizeof(m_keys));
}

Fundus::CVersion CGMVkExchange::getVersion()
{
    return Fundus::CVersion("CGMVkExchange", 1, 0, 0, "$Rev: 0 $", __DATE__);
}

bool CGMVkExchange::setConfig(int type, const void* record, int length)
{
    if (type != configAlgorithms || !record || length <= 0) {
        FLUMEN_LOG(logWarn, "[%p], not support type:%d or param(%p) is NULL\n", this, type, record);
        return false;
    }
    // The record's own length bounds the text: it need not be zero-terminated.
    const char* start = static_cast<const char*>(record);
    const std::string text(start, strnlen(start, size_t(length)));
    FLUMEN_LOG(logInfo, "[%p], set config[alg]:%s \n", this, redactForLog(text).c_str());
    const size_t first = text.find('|');
    if (first == std::string::npos) {
        FLUMEN_LOG(logWarn, "[%p], first '|' not found \n", this);
        return false;
    }
    const std::string cipher = text.substr(0, first);
    m_vkCipher = cipher.find("SM4") != std::string::npos      ? cipherSm4
                 : cipher.find("AES256") != std::string::npos ? cipherAes256
                                                              : cipherNone;
    const size_t second = text.find('|', first + 1);
    if (second == std::string::npos) {
        FLUMEN_LOG(logWarn, "[%p], second '|' not found in vkencryptalg:%s \n", this, redactForLog(text).c_str());
        return false;
    }
    const std::string pair = text.substr(first + 1, second - first - 1);
    m_keyPair = pair.find("SM2") != std::string::npos       ? pairSm2
                : pair.find("RSA2048") != std::string::npos ? pairRsa2048
                                                            : pairNone;
    if (m_vkCipher < 1 || m_vkCipher > 4 || m_keyPair < 1 || m_keyPair > 4) {
        FLUMEN_LOG(logWarn, "[%p], not match alg, alg1:%d, alg2:%d \n", this, m_vkCipher, m_keyPair);
        return false;
    }
    if (m_vkCipher == cipherAes256 || m_keyPair == pairRsa2048) {
        FLUMEN_LOG(logWarn, "[%p], not support alg, alg1:%d, alg2:%d \n", this, m_vkCipher, m_keyPair);
        return false;
    }
    return true;
}

bool CGMVkExchange::generalKeyPair()
{
    std::string publicPem, privatePem, error;
    const auto kind = m_keyPair == pairSm2 ? VkCrypto::keyPairSm2 : VkCrypto::keyPairRsa2048;
    const bool made = VkCrypto::generateKeyPair(kind, publicPem, privatePem, error);
    bool ok = made;
    if (!made) {
        FLUMEN_LOG(logWarn, "[%p], %s \n", this, error.c_str());
    } else if (publicPem.size() < 1 || publicPem.size() >= kKeyTextField) {
        FLUMEN_LOG(logWarn, "[%p], invalid key len:%d \n", this, int(publicPem.size()));
        ok = false;
    } else if (privatePem.size() < 1 || privatePem.size() >= kKeyTextField) {
        FLUMEN_LOG(logWarn, "[%p], invalid key len:%d \n", this, int(privatePem.size()));
        ok = false;
    }
    if (ok) {
        wipe();
        m_publicKey = publicPem;
        m_privateKey = privatePem;
    }
    if (!privatePem.empty())
        OPENSSL_cleanse(privatePem.data(), privatePem.size());
    return ok;
}

bool CGMVkExchange::getPublicKeyInfo(SecurityUnit::VkKeyInfo& info)
{
    if (m_keyPair != pairSm2 && m_keyPair != pairRsa2048) {
        FLUMEN_LOG(logWarn, "[%p], invalid encrypt alg:%d \n", this, m_keyPair);
        return false;
    }
    if (!generalKeyPair())
        return false;
    std::memset(info.data, 0, kKeyTextField);
    std::memcpy(info.data, m_publicKey.data(), m_publicKey.size());
    info.length = int32_t(m_publicKey.size());
    FLUMEN_LOG(logInfo, "[%p], get public key(%d) \n", this, info.length);
    return true;
}

bool CGMVkExchange::unwrapVideoKey(const uint8_t* vkek, size_t vkekLen, const uint8_t* in, size_t inLen,
                                   VideoKeyRecord& out)
{
    const bool sm4 = m_vkCipher == cipherSm4;
    const size_t needed = sm4 ? 16 : 32;
    std::string error;
    uint8_t key[64];
    if (vkekLen < needed || inLen > sizeof(key) || !VkCrypto::decryptOfb(sm4, vkek, in, inLen, key, error)) {
        if (!error.empty())
            FLUMEN_LOG(logWarn, "[%p], %s \n", this, error.c_str());
        FLUMEN_LOG(logWarn, "[%p], vk decrypt failed, alg:%d, key:%d\n", this, m_vkCipher, int(vkekLen));
        OPENSSL_cleanse(key, sizeof(key));
        return false;
    }
    std::memset(out.key, 0, sizeof(out.key));
    std::memcpy(out.key, key, inLen);
    out.keyLen = int32_t(inLen);
    OPENSSL_cleanse(key, sizeof(key));
    return true;
}

bool CGMVkExchange::setEncKeyInfo(const SecurityUnit::VkKeyInfo& info)
{
    if (m_vkCipher < 1 || m_vkCipher > 4 || m_keyPair < 1 || m_keyPair > 4 || info.length <= 0 ||
        info.length > int32_t(sizeof(info.data))) {
        FLUMEN_LOG(logWarn, "[%p], invalid alg1:%d or alg2:%d or kelen:%d \n", this, m_vkCipher, m_keyPair,
                   info.length);
        return false;
    }
    FLUMEN_LOG(logInfo, "[%p], set key(%d) \n", this, info.length);

    const uint8_t* p = info.data;
    size_t left = size_t(info.length);
    const uint8_t *vkekField = nullptr, *evk1 = nullptr, *id1 = nullptr, *evk2 = nullptr, *id2 = nullptr;
    size_t vkekFieldLen = 0, evk1Len = 0, id1Len = 0, evk2Len = 0, id2Len = 0;
    if (!readField(p, left, 256, vkekField, vkekFieldLen, this)) {
        FLUMEN_LOG(logWarn, "[%p], parser vkek failed \n", this);
        return false;
    }
    if (!readField(p, left, 64, evk1, evk1Len, this)) {
        FLUMEN_LOG(logWarn, "[%p], parser evkek failed \n", this);
        return false;
    }
    if (!readField(p, left, 64, id1, id1Len, this)) {
        FLUMEN_LOG(logWarn, "[%p], parser vkid failed \n", this);
        return false;
    }
    const bool second = left > 0;
    if (second) {
        if (!readField(p, left, 64, evk2, evk2Len, this)) {
            FLUMEN_LOG(logWarn, "[%p], parser evkek failed \n", this);
            return false;
        }
        if (!readField(p, left, 64, id2, id2Len, this)) {
            FLUMEN_LOG(logWarn, "[%p], parser vkid failed \n", this);
            return false;
        }
    }

    if (m_privateKey.empty()) {
        FLUMEN_LOG(logWarn, "[%p], invalid private key, alg:%d \n", this, m_keyPair);
        return false;
    }
    uint8_t vkek[256];
    size_t vkekLen = 0;
    std::string error;
    const auto kind = m_keyPair == pairSm2 ? VkCrypto::keyPairSm2 : VkCrypto::keyPairRsa2048;
    if (!VkCrypto::decryptWithPrivateKey(kind, m_privateKey, vkekField, vkekFieldLen, vkek, sizeof(vkek), vkekLen,
                                         error)) {
        FLUMEN_LOG(logWarn, "[%p], %s \n", this, error.c_str());
        return false;
    }
    // Unwrap into copies first: a failure leaves the keys in force untouched.
    VideoKeyRecord next[2] = {m_keys[0], m_keys[1]};
    std::memset(next[0].id, 0, sizeof(next[0].id));
    std::memcpy(next[0].id, id1, id1Len);
    next[0].idLen = int32_t(id1Len);
    bool ok = evk1Len == 0 || unwrapVideoKey(vkek, vkekLen, evk1, evk1Len, next[0]);
    if (ok && second) {
        std::memset(next[1].id, 0, sizeof(next[1].id));
        std::memcpy(next[1].id, id2, id2Len);
        next[1].idLen = int32_t(id2Len);
        ok = evk2Len == 0 || unwrapVideoKey(vkek, vkekLen, evk2, evk2Len, next[1]);
    }
    OPENSSL_cleanse(vkek, sizeof(vkek));
    if (ok) {
        m_keys[0] = next[0];
        m_keys[1] = next[1];
        FLUMEN_LOG(logInfo, "[%p], vk1:%d vkid1=[%s]\n", this, m_keys[0].keyLen,
                   hexDumpString(m_keys[0].id, m_keys[0].idLen, 64).c_str());
        FLUMEN_LOG(logInfo, "[%p], vk2:%d vkid2=[%s]\n", this, m_keys[1].keyLen,
                   hexDumpString(m_keys[1].id, m_keys[1].idLen, 64).c_str());
    }
    OPENSSL_cleanse(next, sizeof(next));
    return ok;
}

bool CGMVkExchange::decode(const Corsa::CMediaFrame& in, Corsa::CMediaFrame& out)
{
    const uint8_t* buf = in.valid() ? in.getBuffer() : nullptr;
    if (!buf) {
        FLUMEN_LOG(logWarn, "[%p], invalid private frame\n", this);
        out.reset();
        return false;
    }
    if (Corsa::COXFrame::CheckFrameHeadFlag(buf, uint32_t(in.size()), true) < 0) {
        FLUMEN_LOG(logWarn, "[%p], invalid private frame header\n", this);
        out.reset();
        return false;
    }
    const int extLen = buf[22];
    const int at = Corsa::COXFrame::FindExtFlagLocate(buf + 24, extLen, Corsa::CAESEncrypt::kB5Tag);
    if (at < 0) {
        out = in;
        return true;
    }
    if (size_t(at) + kB5MinRecord > size_t(extLen)) {
        FLUMEN_LOG(logWarn, "[%p], invalid 0xB5 record, dropped\n", this);
        out.reset();
        return false;
    }
    const uint8_t* ext = buf + 24 + at;
    const uint8_t* frameVkId = ext + 9;
    const VideoKeyRecord* chosen = nullptr;
    for (const VideoKeyRecord& record : m_keys) {
        if (record.idLen > 0 && std::memcmp(record.id, frameVkId, kVkIdSize) == 0) {
            chosen = &record;
            break;
        }
    }
    if (!chosen || chosen->keyLen == 0) {
        FLUMEN_LOG(logWarn, "[%p], nout match vkid, vkid=[%s]\n", this, hexDumpString(frameVkId, 16, 16).c_str());
        out.reset();
        return false;
    }
    if (chosen->keyLen < 1 || chosen->keyLen > 64) {
        FLUMEN_LOG(logWarn, "[%p], invalid vk len:%d\n", this, chosen->keyLen);
        out.reset();
        return false;
    }
    const uint16_t computed = Corsa::CAESEncrypt::generateCRC16(
        ext[2], frameVkId, kVkIdSize, reinterpret_cast<const char*>(chosen->key), size_t(chosen->keyLen));
    const uint16_t stored = uint16_t(ext[25] | ext[26] << 8);
    if (computed != stored) {
        FLUMEN_LOG(logWarn, "[%p], key crc check faild, crc16 result:0x%2x, encrypt crc16:0x%2x\n", this, computed,
                   stored);
        out.reset();
        return false;
    }
    Corsa::CAESEncrypt::B5EncryptConfig config{};
    std::memcpy(config.key, chosen->key, size_t(chosen->keyLen));
    std::string error;
    bool wasEncrypted = true;
    const int rc = Corsa::CAESEncrypt::aesDecodeOXFrame(in, out, config, error, wasEncrypted);
    OPENSSL_cleanse(config.key, sizeof(config.key));
    if (rc < 0) {
        FLUMEN_LOG(logWarn, "[%p], frame decryption failed: %s\n", this, error.c_str());
        out.reset();
        return false;
    }
    return true;
}

} // namespace Ostrel::Flumen

void initFlumenGMVkExchangeComponent()
{
    static Ostrel::Flumen::CGMVkExchangeFactory factory;
    Ostrel::Flumen::registerComponentStep("initFlumenGMVkExchangeComponent", factory, "Flumen::VkExchange");
}
