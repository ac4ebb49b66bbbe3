#pragma once

#include "Component/IUnknown.h"
#include "Flumen/Export.h"

#include <cstdint>
#include <string>

namespace Corsa {
class CSdpParser;
}

namespace Ostrel::Flumen {

// What a server session hands to parseKeyExchange: the MIKEY message that a
// SETUP request carried for one media (passed by address with its size).
struct KeyExchangeMessage {
    int32_t mediaIndex = -1;
    std::string message;
};

// Server side of SRTP keying (component "Flumen::SvrKeyExchange": class ids
// "Local.CryptoSvrKey" SDES, "Local.MikeySvrKey" MIKEY). One per RTSP
// session, used from that session's callbacks. Results 0 / -1.
class FLUMEN_INTERNAL ISvrKeyExchange : public Component::IUnknown {
public:
    class FLUMEN_INTERNAL IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
        using Component::IFactoryUnknown::create;
        // url: the request URL of the session.
        virtual Component::IUnknown* create(const std::string& url) = 0;
    };

    virtual int initSdpInfo(Corsa::CSdpParser& sdp);
    virtual int parseKeyExchange(const void* record, int length);
    // Corsa::SrtpKeyConfig records, length 376.
    virtual int setKeyConfig(const void* config, int length);
    virtual int getKeyConfig(void* config, int length);
};

// Client side of MIKEY keying (component "Flumen::ClientKeyExchange", class
// id "Local.MikeyClientKey"). Results 0 / -1.
class FLUMEN_INTERNAL IClientKeyExchange : public Component::IUnknown {
public:
    class FLUMEN_INTERNAL IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
    };

    // The MIKEY message text of the DESCRIBE reply's "key-mgmt" attribute.
    virtual int parseKeyExchange(const char* message, int length);
    virtual int setKeyConfig(const void* config, int length);
    virtual int getKeyConfig(void* config, int length);
};

} // namespace Ostrel::Flumen
