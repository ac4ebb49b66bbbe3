#pragma once

#include "Component/IUnknown.h"
#include "Flumen/Export.h"
#include "Fundus/Reserved.h"

#include <json/value.h>

namespace Ostrel::Flumen {

// The WebRTC signalling server: component "Flumen::WebrtcSigSvr", class id
// "Local", one object per process. Browsers POST their offers (or ask for
// ours) as HTTP/JSON on its TCP or TLS port; each connection drives one RTC
// session of the RTC server ("Flumen::RtcSvr"), which must be running.
class FLUMEN_API IWebrtcSigSvr : public Component::IUnknown {
public:
    class FLUMEN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
    };

    IWebrtcSigSvr() = default;
    IWebrtcSigSvr(const IWebrtcSigSvr&) = default;
    IWebrtcSigSvr& operator=(const IWebrtcSigSvr&) = default;
    ~IWebrtcSigSvr() override;

    // port 1..65535.
    virtual bool startSvr(int port);
    virtual bool stopSvr(bool force);
    // config: {"Ssl": {"PemPath": certificate and key}}.
    virtual bool startSSLSvr(int port, const Json::Value& config);
    virtual bool stopSSLSvr(bool force);
    // Settings read by the next requests: "AuthType" (0 none, 1 Basic,
    // 2 Digest, 3 Basic or Digest; default 2), "MaxBodyBytes" (default
    // 65536), "IdleTimeoutMs" (default 30000), "MaxSessions" (default 256),
    // "LocalPortRange" ([first, last]: where a "localport=" hint may point),
    // "CorsOrigins" (the pages that may read the replies: "*" any, the
    // default, or exact "scheme://host[:port]" origins separated by commas,
    // echoed with credentials allowed; a text that is not such a list
    // refuses the whole change, false).
    virtual bool setConfig(const Json::Value& config);

    FUNDUS_RESERVED_SLOTS(27)
};

} // namespace Ostrel::Flumen
