#pragma once
// The passive end of a media relay: listens on a (possibly shared) port and
// takes one incoming connection as its own, the one whose stream passes its
// check (the JT/T 1078 logical channel) or, in the connect mode, the first
// one accepted. Component "Flumen::MediaListener", class "Local",
// registered by initFlumenMediaListenerComponent().

#include "Component/IUnknown.h"
#include "Corsa/MediaFrame.h"
#include "Flumen/Export.h"
#include "Flumen/MediaRelay.h"
#include "Fundus/Reserved.h"

#include <cstdint>
#include <string>

namespace Ostrel::Flumen {

class FLUMEN_API IMediaListener : public Component::IUnknown {
public:
    class FLUMEN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
    };

    enum ConfigType : int {
        mediaListenerConfigListenPort = 0, // u16
    };

    struct InitConfig {
        int32_t sockType = 1; // 1 TCP, 2 UDP, 5 UDT, 8 TLS, 9 QUIC
        const char* localIp = nullptr;
        uint16_t portMin = 0; // a single port when equal to portMax
        uint16_t portMax = 0;
        int32_t evenPort = 0;
        RelayDataProc dataProc;
        RelayEventProc eventProc;
        RelayUserInfo userInfo;
        int32_t vrqMaxDataLength = -1; // KB; negative: no send strategy
        int32_t bindOnConnect = 0;     // 1: bind the first accepted connection at once
        // When set, connections of the port from any other address are
        // closed at accept (unless another listener of the port names none).
        const char* allowedPeer = nullptr;
        // Connections of the port that may wait for a listener at once
        // (0: 64); the last listener's init sets it for every port.
        int32_t maxWaitingConnections = 0;
        int32_t reserved[6] = {};
        uint64_t reserved64[4] = {};
    };

    IMediaListener() = default;
    IMediaListener(const IMediaListener&) = default;
    IMediaListener& operator=(const IMediaListener&) = default;
    ~IMediaListener() override;

    virtual int init(const InitConfig& config);
    virtual int configMedia(MediaConfig* config, unsigned num);
    virtual int start();
    virtual int close();
    virtual int getInfo(ConfigType type, void* buf, unsigned& len);
    virtual int put(Corsa::CMediaFrame& frame);
    FUNDUS_RESERVED_SLOTS(26)
};

} // namespace Ostrel::Flumen

extern "C" FLUMEN_API void initFlumenMediaListenerComponent();
