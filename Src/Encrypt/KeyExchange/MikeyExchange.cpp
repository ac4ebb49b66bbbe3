#include "Encrypt/KeyExchange/MikeyExchange.h"

#include "FlumenLog.h"

#include <cstring>

namespace Ostrel::Flumen {

CMikeyExchange::CMikeyExchange() { FLUMEN_LOG(logInfo, "[%p], create CMikeyExchange\n", this); }

CMikeyExchange::~CMikeyExchange()
{
    for (SrtpKeyEntry& entry : m_entries)
        entry = SrtpKeyEntry{};
    FLUMEN_LOG(logInfo, "[%p], destroy CMikeyExchange\n", this);
}

int CMikeyExchange::parseMikeyMessage(const char* text, int length)
{
    if (!text || length < 0) {
        FLUMEN_LOG(logError, "[%p], param invalid, len: %d\n", this, length);
        return -1;
    }
    uint8_t empty[128] = {};
    if (m_mikey.setMikeyConfig(Corsa::CMikey::kPskType, empty, 0) < 0) {
        FLUMEN_LOG(logError, "[%p], set mikey config failed!\n", this);
        return -1;
    }
    if (!m_mikey.responderAuthenticate(text, length)) {
        FLUMEN_LOG(logError, "[%p], responderAuthenticate failed\n", this);
        return -1;
    }
    return 0;
}

int CMikeyExchange::initSrtpInfo()
{
    uint8_t key[128];
    int keyLen = sizeof(key);
    if (m_mikey.getSrtpInputKey(key, keyLen) < 0) {
        FLUMEN_LOG(logError, "[%p], getSrtpInputKey failed\n", this);
        return -1;
    }
    uint8_t kv[32];
    int kvLen = sizeof(kv);
    if (m_mikey.getKvDataInfo(kv, kvLen) < 0) {
        FLUMEN_LOG(logError, "[%p], getKvDataInfo failed\n", this);
        return -1;
    }
    if (keyLen < 0 || keyLen > 128) {
        FLUMEN_LOG(logError, "[%p], keylen is invalid, kvlen: %d\n", this, keyLen);
        return -1;
    }
    if (kvLen < 0 || kvLen > 32) {
        FLUMEN_LOG(logError, "[%p], kvlen is invalid, kvlen: %d\n", this, kvLen);
        return -1;
    }
    for (SrtpKeyEntry& entry : m_entries) {
        std::memcpy(entry.key, key, size_t(keyLen));
        entry.keyLen = uint32_t(keyLen);
        std::memcpy(entry.kv, kv, size_t(kvLen));
        entry.kvLen = kvLen;
    }
    std::memset(key, 0, sizeof(key));
    return 0;
}

int CMikeyExchange::initSrtpInfo(int mediaIndex)
{
    if (mediaIndex < 0 || mediaIndex >= kSrtpEntryCount) {
        FLUMEN_LOG(logError, "[%p], mediaindex: %d invalid\n", this, mediaIndex);
        return -1;
    }
    SrtpKeyEntry& entry = m_entries[mediaIndex];
    uint8_t key[128];
    int keyLen = sizeof(key);
    if (m_mikey.getSrtpInputKey(key, keyLen) < 0) {
        FLUMEN_LOG(logError, "[%p], getSrtpInputKey failed\n", this);
        return -1;
    }
    if (keyLen < 0 || keyLen > 128) {
        FLUMEN_LOG(logError, "[%p], keylen is invalid, kvlen: %d\n", this, keyLen);
        return -1;
    }
    std::memcpy(entry.key, key, size_t(keyLen));
    entry.keyLen = uint32_t(keyLen);
    std::memset(key, 0, sizeof(key));
    uint8_t kv[32];
    int kvLen = sizeof(kv);
    if (m_mikey.getKvDataInfo(kv, kvLen) < 0) {
        FLUMEN_LOG(logError, "[%p], getKvDataInfo failed\n", this);
        return -1;
    }
    if (kvLen < 0 || kvLen > 32) {
        FLUMEN_LOG(logError, "[%p], kvlen is invalid, kvlen: %d\n", this, kvLen);
        return -1;
    }
    std::memcpy(entry.kv, kv, size_t(kvLen));
    entry.kvLen = kvLen;
    return 0;
}

int CMikeyExchange::setMikeyKeyConfig(const void* config, int length)
{
    if (!validRecord(config, length)) {
        FLUMEN_LOG(logError, "[%p], args invalid, len:%d, config:%p \n", this, length, config);
        return -1;
    }
    Corsa::SrtpKeyConfig record;
    std::memcpy(&record, config, sizeof(record));
    if (record.trackIndex < 0 || record.trackIndex >= kSrtpEntryCount) {
        FLUMEN_LOG(logError, "[%p], mediaindex: %d invalid\n", this, record.trackIndex);
        return -1;
    }
    SrtpKeyEntry& entry = m_entries[record.trackIndex];
    entry.encryptType = record.encryptType;
    entry.ssrc = record.ssrc;
    std::memset(record.key, 0, sizeof(record.key));
    return 0;
}

int CMikeyExchange::getMikeyKeyConfig(void* config, int length)
{
    if (!validRecord(config, length)) {
        FLUMEN_LOG(logError, "[%p], args invalid, len:%d, config:%p \n", this, length, config);
        return -1;
    }
    auto* record = static_cast<Corsa::SrtpKeyConfig*>(config);
    if (record->trackIndex < 0 || record->trackIndex >= kSrtpEntryCount) {
        FLUMEN_LOG(logError, "[%p], invalid mediaindex: %d\n", this, record->trackIndex);
        return -1;
    }
    SrtpKeyEntry& entry = m_entries[record->trackIndex];
    record->encryptType = entry.encryptType;
    if (entry.keyLen > 128) {
        FLUMEN_LOG(logError, "[%p], invalid key, index: %d, keylen: %u\n", this, record->trackIndex, entry.keyLen);
        return -1;
    }
    std::memcpy(record->key, entry.key, entry.keyLen);
    record->keyLen = int32_t(entry.keyLen);
    if (entry.kvLen < 0 || entry.kvLen > 32) {
        FLUMEN_LOG(logError, "[%p], invalid kvlen, index: %d, kvlen: %d\n", this, record->trackIndex, entry.kvLen);
        return -1;
    }
    std::memcpy(record->kv, entry.kv, size_t(entry.kvLen));
    record->kvLen = entry.kvLen;
    uint32_t roc = entry.roc;
    if (m_mikey.getSender(entry.ssrc, roc) >= 0)
        entry.roc = roc;
    record->ssrc = entry.ssrc;
    record->roc = entry.roc;
    return 0;
}

} // namespace Ostrel::Flumen
