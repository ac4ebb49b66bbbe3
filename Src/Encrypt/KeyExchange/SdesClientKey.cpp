#include "Encrypt/KeyExchange/SdesClientKey.h"

#include "Corsa/Crypto/Srtp.h"
#include "Corsa/Sdp/SdpParser.h"
#include "FlumenLog.h"
#include "Utils/Base64.h"

#include <cstring>
#include <sstream>

namespace Ostrel::Flumen {

CSdesClientKey::CSdesClientKey() { FLUMEN_LOG(logInfo, "[%p], create CSdesClientKey\n", this); }

CSdesClientKey::~CSdesClientKey()
{
    for (SrtpKeyEntry& entry : m_entries)
        entry = SrtpKeyEntry{};
    FLUMEN_LOG(logInfo, "[%p], destroy CSdesClientKey\n", this);
}

Fundus::CVersion CSdesClientKey::getVersion()
{
    return Fundus::CVersion("CSdesClientKey", 1, 0, 0, "$Rev: 0 $", __DATE__);
}

int CSdesClientKey::parseCryptoLine(const std::string& value, SrtpKeyEntry& entry)
{
    std::istringstream in(value);
    std::string tag, suite, params;
    if (!(in >> tag >> suite >> params))
        return -1;
    int type;
    if (suite == "AES_CM_128_HMAC_SHA1_80")
        type = Corsa::srtpAesCm128HmacSha1_80;
    else if (suite == "AES_CM_128_HMAC_SHA1_32")
        type = Corsa::srtpAesCm128HmacSha1_32;
    else
        return -1;
    if (params.compare(0, 7, "inline:") != 0)
        return -1;
    const size_t bar = params.find('|', 7);
    std::string key = params.substr(7, bar == std::string::npos ? std::string::npos : bar - 7);
    // Master key and salt of AES_CM_128 take 40 characters; anything longer is not such a key.
    if (key.empty() || key.size() > 64)
        return -1;
    uint8_t decoded[64] = {};
    int length = Utils::base64DecodeEx2(decoded, sizeof decoded, key.c_str(), static_cast<int>(key.size()));
    if (length != static_cast<int>(Corsa::CSrtpSession::kMasterKeyAndSaltSize)) {
        std::memset(decoded, 0, sizeof decoded);
        return -1;
    }
    entry.encryptType = type;
    std::memcpy(entry.key, decoded, static_cast<size_t>(length));
    entry.keyLen = static_cast<uint32_t>(length);
    std::memset(decoded, 0, sizeof decoded);
    return 0;
}

int CSdesClientKey::parseKeyExchange(const char* sdpText, int length)
{
    if (!sdpText || length <= 0) {
        FLUMEN_LOG(logError, "[%p], invalid param, len: %d\n", this, length);
        return -1;
    }
    Corsa::CSdpParser sdp;
    if (sdp.attach(std::string(sdpText, static_cast<size_t>(length)).c_str()) < 0) {
        FLUMEN_LOG(logError, "[%p], sdp attach failed\n", this);
        return -1;
    }
    int keyed = 0;
    for (int i = 0; i < sdp.getMediaTotal() && i < kSrtpEntryCount; ++i) {
        if (sdp.getMediaProtocol(i) != "RTP/SAVP")
            continue;
        std::string line = sdp.getMediaAttrByIndex(i, "crypto");
        if (line.empty() || parseCryptoLine(line, m_entries[i]) < 0) {
            // The key text is not logged: it is the stream's secret.
            FLUMEN_LOG(logError, "[%p], media %d has no usable crypto attribute\n", this, i);
            return -1;
        }
        ++keyed;
    }
    return keyed > 0 ? 0 : -1;
}

int CSdesClientKey::setKeyConfig(const void* config, int length)
{
    if (!config || length != int(sizeof(Corsa::SrtpKeyConfig))) {
        FLUMEN_LOG(logError, "[%p], args invalid, len:%d, config:%p \n", this, length, config);
        return -1;
    }
    const auto* record = static_cast<const Corsa::SrtpKeyConfig*>(config);
    if (record->trackIndex < 0 || record->trackIndex >= kSrtpEntryCount) {
        FLUMEN_LOG(logError, "[%p], invalid mediaindex: %d\n", this, record->trackIndex);
        return -1;
    }
    m_entries[record->trackIndex].ssrc = record->ssrc;
    return 0;
}

int CSdesClientKey::getKeyConfig(void* config, int length)
{
    if (!config || length != int(sizeof(Corsa::SrtpKeyConfig))) {
        FLUMEN_LOG(logError, "[%p], args invalid, len:%d, config:%p \n", this, length, config);
        return -1;
    }
    auto* record = static_cast<Corsa::SrtpKeyConfig*>(config);
    if (record->trackIndex < 0 || record->trackIndex >= kSrtpEntryCount) {
        FLUMEN_LOG(logError, "[%p], invalid mediaindex: %d\n", this, record->trackIndex);
        return -1;
    }
    const SrtpKeyEntry& entry = m_entries[record->trackIndex];
    if (entry.encryptType == Corsa::srtpNone || entry.keyLen > sizeof record->key) {
        FLUMEN_LOG(logError, "[%p], no key for media %d\n", this, record->trackIndex);
        return -1;
    }
    record->encryptType = entry.encryptType;
    std::memcpy(record->key, entry.key, entry.keyLen);
    record->keyLen = static_cast<int32_t>(entry.keyLen);
    record->ssrc = entry.ssrc;
    record->roc = entry.roc;
    return 0;
}

} // namespace Ostrel::Flumen
