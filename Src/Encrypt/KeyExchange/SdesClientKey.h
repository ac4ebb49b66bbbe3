#pragma once

#include "Encrypt/KeyExchange/KeyExchangeInterfaces.h"
#include "Encrypt/KeyExchange/MikeyExchange.h"

namespace Ostrel::Flumen {

// The RTSP client's SDES (RFC 4568) side: the server's keys arrive in the
// DESCRIBE answer as "crypto" attributes, one per media. parseKeyExchange
// takes the whole SDP text; entries are kept per media index of that SDP.
class FLUMEN_INTERNAL CSdesClientKey : public IClientKeyExchange {
public:
    CSdesClientKey();
    ~CSdesClientKey() override;

    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override;

    int parseKeyExchange(const char* sdpText, int length) override;
    // Only the SSRC is taken: the suite and key are the server's.
    int setKeyConfig(const void* config, int length) override;
    int getKeyConfig(void* config, int length) override;

    // One "crypto" attribute value ("tag suite inline:key[|lifetime][|mki]")
    // into an entry; -1 for a suite or key this side cannot use.
    static int parseCryptoLine(const std::string& value, SrtpKeyEntry& entry);

private:
    SrtpKeyEntry m_entries[kSrtpEntryCount];
};

class FLUMEN_INTERNAL CSdesClientKeyFactory : public IClientKeyExchange::IFactory {
public:
    const char* getClassID() override { return "Local.CryptoClientKey"; }
    Component::IUnknown* create() override { return new CSdesClientKey(); }
};

} // namespace Ostrel::Flumen
