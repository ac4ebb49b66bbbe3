#pragma once

#include "Encrypt/KeyExchange/KeyExchangeInterfaces.h"
#include "Encrypt/KeyExchange/MikeyExchange.h"

#include <string>

namespace Ostrel::Flumen {

// SDES (RFC 4568): the server's keys go into the SDP as "crypto" lines.
class FLUMEN_INTERNAL CCryptoSvrKey : public ISvrKeyExchange {
public:
    explicit CCryptoSvrKey(const std::string& url);
    ~CCryptoSvrKey() override;

    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override;

    int initSdpInfo(Corsa::CSdpParser& sdp) override;
    int parseKeyExchange(const void* record, int length) override { return 0; }
    int setKeyConfig(const void* config, int length) override;
    int getKeyConfig(void* config, int length) override;

    static void setPlainRtspAllowed(bool allowed);
    static bool plainRtspAllowed();

private:
    SrtpKeyEntry m_entries[kSrtpEntryCount];
    bool m_overTls;
};

class FLUMEN_INTERNAL CCryptoSvrKeyFactory : public ISvrKeyExchange::IFactory {
public:
    const char* getClassID() override { return "Local.CryptoSvrKey"; }
    Component::IUnknown* create() override { return create(std::string()); }
    Component::IUnknown* create(const std::string& url) override { return new CCryptoSvrKey(url); }
};

} // namespace Ostrel::Flumen
