#pragma once

#include "Encrypt/KeyExchange/KeyExchangeInterfaces.h"
#include "Encrypt/KeyExchange/MikeyExchange.h"

#include <string>

namespace Ostrel::Flumen {

// MIKEY (RFC 3830 in SDP and RTSP, RFC 4567): with "&srtpmode=1" in the
// request URL the server writes the initiator message into the SDP;
// otherwise the client sends one with each SETUP.
class FLUMEN_INTERNAL CMikeySvrKey : public ISvrKeyExchange, public CMikeyExchange {
public:
    explicit CMikeySvrKey(const std::string& url);
    ~CMikeySvrKey() override;

    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override;

    int initSdpInfo(Corsa::CSdpParser& sdp) override;
    // record: a KeyExchangeMessage.
    int parseKeyExchange(const void* record, int length) override;
    int setKeyConfig(const void* config, int length) override;
    int getKeyConfig(void* config, int length) override { return getMikeyKeyConfig(config, length); }

private:
    std::string m_url;
};

class FLUMEN_INTERNAL CMikeySvrKeyFactory : public ISvrKeyExchange::IFactory {
public:
    const char* getClassID() override { return "Local.MikeySvrKey"; }
    Component::IUnknown* create() override { return create(std::string()); }
    Component::IUnknown* create(const std::string& url) override { return new CMikeySvrKey(url); }
};

} // namespace Ostrel::Flumen
