#pragma once

#include "Corsa/Crypto/Mikey.h"
#include "Corsa/SrtpKeyConfig.h"
#include "Flumen/Export.h"

#include <cstdint>

namespace Ostrel::Flumen {

// The SRTP key kept per media index (0-7).
struct SrtpKeyEntry {
    int32_t encryptType = 0;
    uint8_t key[128] = {};
    uint32_t keyLen = 0;
    uint8_t kv[32] = {};
    int32_t kvLen = 0;
    uint32_t ssrc = 0;
    uint32_t roc = 0;
};

constexpr int kSrtpEntryCount = 8;

// The MIKEY side shared by the server and client key exchanges: eight key
// entries and one codec. Results 0 / -1.
class FLUMEN_INTERNAL CMikeyExchange {
public:
    CMikeyExchange();
    virtual ~CMikeyExchange();
    CMikeyExchange(const CMikeyExchange&) = delete;
    CMikeyExchange& operator=(const CMikeyExchange&) = delete;

    // Authenticates a received initiator message as responder.
    int parseMikeyMessage(const char* text, int length);
    // The negotiated key and key validity data into every entry.
    int initSrtpInfo();
    // Encrypt type and SSRC of one media.
    int setMikeyKeyConfig(const void* config, int length);
    // The media's key in force, with the codec's rollover counter.
    int getMikeyKeyConfig(void* config, int length);

protected:
    // The negotiated key and key validity data into one entry.
    int initSrtpInfo(int mediaIndex);
    static bool validRecord(const void* config, int length)
    {
        return config && length == int(sizeof(Corsa::SrtpKeyConfig));
    }

    SrtpKeyEntry m_entries[kSrtpEntryCount];
    Corsa::CMikey m_mikey;
};

} // namespace Ostrel::Flumen
