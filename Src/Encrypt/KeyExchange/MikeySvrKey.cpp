#include "Encrypt/KeyExchange/MikeySvrKey.h"

#include "ComponentStep.h"
#include "Corsa/Crypto/Srtp.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Flumen/KeyExchangeComponents.h"
#include "FlumenLog.h"

#include <cstring>

namespace Ostrel::Flumen {

CMikeySvrKey::CMikeySvrKey(const std::string& url) : m_url(url)
{
    FLUMEN_LOG(logInfo, "[%p], create CMikeySvrKey\n", this);
}

CMikeySvrKey::~CMikeySvrKey() { FLUMEN_LOG(logInfo, "[%p], destroy CMikeySvrKey\n", this); }

Fundus::CVersion CMikeySvrKey::getVersion()
{
    return Fundus::CVersion("CMikeySvrKey", 1, 0, 0, "$Rev: 0 $", __DATE__);
}

int CMikeySvrKey::setKeyConfig(const void* config, int length)
{
    if (!validRecord(config, length)) {
        FLUMEN_LOG(logError, "[%p], args invalid, len:%d, config:%p \n", this, length, config);
        return -1;
    }
    const auto* record = static_cast<const Corsa::SrtpKeyConfig*>(config);
    const int index = record->trackIndex;
    if (index < 0 || index >= kSrtpEntryCount) {
        FLUMEN_LOG(logError, "[%p], mediaindex: %d invalid\n", this, index);
        return -1;
    }
    SrtpKeyEntry& entry = m_entries[index];
    const uint32_t keyLen = uint32_t(record->keyLen);
    if (keyLen > 128) {
        FLUMEN_LOG(logError, "[%p], invalid key, index: %d, keylen: %u\n", this, index, keyLen);
        return -1;
    }
    std::memcpy(entry.key, record->key, keyLen);
    entry.keyLen = keyLen;
    const uint32_t kvLen = uint32_t(record->kvLen);
    if (kvLen > 32) {
        FLUMEN_LOG(logError, "[%p], invalid kvlen, index: %d, kvlen: %u\n", this, index, kvLen);
        return -1;
    }
    std::memcpy(entry.kv, record->kv, kvLen);
    entry.kvLen = int32_t(kvLen);
    entry.roc = record->roc;
    return setMikeyKeyConfig(config, length);
}

int CMikeySvrKey::initSdpInfo(Corsa::CSdpParser& sdp)
{
    const int total = sdp.getMediaTotal();
    for (int i = 0; i < total; ++i) {
        if (sdp.getMediaTypeByIndex(i) != Corsa::sdpMediaUnknown)
            sdp.setMediaProtocol(i, "RTP/SAVP");
    }
    if (m_url.find("&srtpmode=1") == std::string::npos) {
        FLUMEN_LOG(logInfo, "[%p], client decide mikey message, need parse setup request\n", this);
        return 0;
    }
    for (int i = 0; i < total; ++i) {
        const int track = Corsa::CSdpParser::getTrackIdByURL(sdp.getMediaURLByIndex(i));
        if (track < 0 || track >= kSrtpEntryCount) {
            FLUMEN_LOG(logError, "[%p], mediaindex: %d invalid\n", this, track);
            return -1;
        }
        const SrtpKeyEntry& entry = m_entries[track];
        m_mikey.addSender(entry.ssrc, entry.roc);
        if (entry.keyLen > 0)
            m_mikey.setSrtpInputKey(entry.key, int(entry.keyLen));
    }
    uint8_t empty[128] = {};
    if (m_mikey.setMikeyConfig(Corsa::CMikey::kPskType, empty, 0) < 0) {
        FLUMEN_LOG(logError, "[%p], set mikey config failed!\n", this);
        return -1;
    }
    char text[1024] = "mikey ";
    int length = int(sizeof(text)) - 7;
    if (m_mikey.initiatorCreateMessage(text + 6, length) < 0) {
        FLUMEN_LOG(logError, "[%p], mikey create message failed!\n", this);
        return -1;
    }
    sdp.addAttributeToSession("key-mgmt", text);
    if (CMikeyExchange::initSrtpInfo() < 0) {
        FLUMEN_LOG(logError, "[%p], initSrtpInfo failed\n", this);
        return -1;
    }
    return 0;
}

int CMikeySvrKey::parseKeyExchange(const void* record, int length)
{
    if (!record || length != int(sizeof(KeyExchangeMessage))) {
        FLUMEN_LOG(logError, "[%p], invalid param, len: %d, message: %p \n", this, length, record);
        return -1;
    }
    const auto* message = static_cast<const KeyExchangeMessage*>(record);
    if (parseMikeyMessage(message->message.data(), int(message->message.size())) < 0) {
        FLUMEN_LOG(logError, "[%p], parseMikeyMessage failed\n", this);
        return -1;
    }
    if (CMikeyExchange::initSrtpInfo(message->mediaIndex) < 0) {
        FLUMEN_LOG(logError, "[%p], initSrtpInfo failed\n", this);
        return -1;
    }
    return 0;
}

} // namespace Ostrel::Flumen

void initFlumenRtspSvrSrtpComponent()
{
    Corsa::initCorsaSrtpComponent();
    static Ostrel::Flumen::CMikeySvrKeyFactory factory;
    Ostrel::Flumen::registerComponentStep("initFlumenRtspSvrSrtpComponent", factory, "Flumen::SvrKeyExchange");
}
