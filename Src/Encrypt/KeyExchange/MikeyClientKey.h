#pragma once

#include "Encrypt/KeyExchange/KeyExchangeInterfaces.h"
#include "Encrypt/KeyExchange/MikeyExchange.h"

namespace Ostrel::Flumen {

// The RTSP client's MIKEY responder: one negotiated key for all media,
// encrypt type, SSRC and rollover counter per media.
class FLUMEN_INTERNAL CMikeyClientKey : public IClientKeyExchange, public CMikeyExchange {
public:
    CMikeyClientKey();
    ~CMikeyClientKey() override;

    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override;

    int parseKeyExchange(const char* message, int length) override;
    int setKeyConfig(const void* config, int length) override { return setMikeyKeyConfig(config, length); }
    int getKeyConfig(void* config, int length) override { return getMikeyKeyConfig(config, length); }
};

class FLUMEN_INTERNAL CMikeyClientKeyFactory : public IClientKeyExchange::IFactory {
public:
    const char* getClassID() override { return "Local.MikeyClientKey"; }
    Component::IUnknown* create() override { return new CMikeyClientKey(); }
};

} // namespace Ostrel::Flumen
