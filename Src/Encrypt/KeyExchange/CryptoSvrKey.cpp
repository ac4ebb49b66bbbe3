#include "Encrypt/KeyExchange/CryptoSvrKey.h"

#include "ComponentStep.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Flumen/KeyExchangeComponents.h"
#include "FlumenLog.h"
#include "Utils/Base64.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace Ostrel::Flumen {

namespace {

std::atomic<bool> g_plainRtspAllowed{false};

bool isTlsUrl(const std::string& url)
{
    static const char scheme[] = "rtsps://";
    return url.size() >= 8 && std::equal(scheme, scheme + 8, url.begin(), [](char a, char b) {
               return a == std::tolower(static_cast<unsigned char>(b));
           });
}

} // namespace

void CCryptoSvrKey::setPlainRtspAllowed(bool allowed) { g_plainRtspAllowed = allowed; }
bool CCryptoSvrKey::plainRtspAllowed() { return g_plainRtspAllowed; }

CCryptoSvrKey::CCryptoSvrKey(const std::string& url) : m_overTls(isTlsUrl(url))
{
    FLUMEN_LOG(logInfo, "[%p], create CCryptoSvrKey\n", this);
}

CCryptoSvrKey::~CCryptoSvrKey()
{
    for (SrtpKeyEntry& entry : m_entries)
        entry = SrtpKeyEntry{};
    FLUMEN_LOG(logInfo, "[%p], destroy CCryptoSvrKey\n", this);
}

Fundus::CVersion CCryptoSvrKey::getVersion()
{
    return Fundus::CVersion("CCryptoSvrKey", 1, 0, 0, "$Rev: 0 $", __DATE__);
}

int CCryptoSvrKey::setKeyConfig(const void* config, int length)
{
    if (!config || length != int(sizeof(Corsa::SrtpKeyConfig))) {
        FLUMEN_LOG(logError, "[%p], args invalid, len:%d, config:%p \n", this, length, config);
        return -1;
    }
    const auto* record = static_cast<const Corsa::SrtpKeyConfig*>(config);
    const int index = record->trackIndex;
    if (index < 0 || index >= kSrtpEntryCount) {
        FLUMEN_LOG(logError, "[%p], invalid mediaindex: %d\n", this, index);
        return -1;
    }
    SrtpKeyEntry& entry = m_entries[index];
    entry.encryptType = record->encryptType;
    const uint32_t keyLen = uint32_t(record->keyLen);
    if (keyLen > 128) {
        FLUMEN_LOG(logError, "[%p], invalid key, index: %d, keylen: %u\n", this, index, keyLen);
        return -1;
    }
    std::memcpy(entry.key, record->key, keyLen);
    entry.keyLen = keyLen;
    entry.ssrc = record->ssrc;
    entry.roc = record->roc;
    return 0;
}

int CCryptoSvrKey::getKeyConfig(void* config, int length)
{
    if (!config || length != int(sizeof(Corsa::SrtpKeyConfig))) {
        FLUMEN_LOG(logError, "[%p], args invalid, len:%d, config:%p \n", this, length, config);
        return -1;
    }
    auto* record = static_cast<Corsa::SrtpKeyConfig*>(config);
    const int index = record->trackIndex;
    if (index < 0 || index >= kSrtpEntryCount) {
        FLUMEN_LOG(logError, "[%p], invalid mediaindex: %d\n", this, index);
        return -1;
    }
    const SrtpKeyEntry& entry = m_entries[index];
    if (entry.keyLen > 128) {
        FLUMEN_LOG(logError, "[%p], invalid key, index: %d, keylen: %u\n", this, index, entry.keyLen);
        return -1;
    }
    record->encryptType = entry.encryptType;
    std::memcpy(record->key, entry.key, entry.keyLen);
    record->keyLen = int32_t(entry.keyLen);
    record->ssrc = entry.ssrc;
    record->roc = entry.roc;
    return 0;
}

int CCryptoSvrKey::initSdpInfo(Corsa::CSdpParser& sdp)
{
    if (!m_overTls && !plainRtspAllowed()) {
        // The inline keys would be readable by anyone on the path.
        FLUMEN_LOG(logError, "[%p], SDES keys are sent over RTSP on TLS only \n", this);
        return -1;
    }
    const int total = sdp.getMediaTotal();
    for (int i = 0; i < total; ++i) {
        if (sdp.getMediaTypeByIndex(i) != Corsa::sdpMediaUnknown)
            sdp.setMediaProtocol(i, "RTP/SAVP");
    }
    for (int i = 0; i < total; ++i) {
        const int track = Corsa::CSdpParser::getTrackIdByURL(sdp.getMediaURLByIndex(i));
        if (track < 0 || track >= kSrtpEntryCount) {
            FLUMEN_LOG(logError, "[%p], mediaindex: %d invalid\n", this, track);
            return -1;
        }
        const SrtpKeyEntry& entry = m_entries[track];
        if (entry.encryptType == Corsa::srtpNone) {
            FLUMEN_LOG(logError, "[%p], enctype is SRTP_NOT_ENCRYPT\n", this);
            return -1;
        }
        const int encodedLength = Utils::base64EncodeLen(int(entry.keyLen));
        if (encodedLength < 0 || encodedLength >= 128) {
            FLUMEN_LOG(logError, "[%p], encodelen: %lu invalid \n", this, (unsigned long)(encodedLength));
            return -1;
        }
        char inlineKey[128];
        if (Utils::base64Encode(inlineKey, sizeof(inlineKey), entry.key, int(entry.keyLen)) < 0)
            return -1;
        char line[192];
        std::snprintf(line, sizeof(line), "1 %s inline:%s",
                      entry.encryptType == Corsa::srtpAesCm128HmacSha1_80 ? "AES_CM_128_HMAC_SHA1_80"
                                                                           : "AES_CM_128_HMAC_SHA1_32",
                      inlineKey);
        sdp.addAttributeToMedia(i, "crypto", line);
        std::memset(inlineKey, 0, sizeof(inlineKey));
        std::memset(line, 0, sizeof(line));
    }
    return 0;
}

} // namespace Ostrel::Flumen

void initFlumenCryptoSvrKeyComponent()
{
    static Ostrel::Flumen::CCryptoSvrKeyFactory factory;
    Ostrel::Flumen::registerComponentStep("initFlumenCryptoSvrKeyComponent", factory, "Flumen::SvrKeyExchange");
}

void setFlumenSdesOverPlainRtsp(bool allowed) { Ostrel::Flumen::CCryptoSvrKey::setPlainRtspAllowed(allowed); }
