#pragma once

#include "Fundus/Reserved.h"
#include "Component/IUnknown.h"
#include "Corsa/FlowNotifyStrategy.h"
#include "Flumen/Export.h"

#include <cstdint>

namespace Corsa {
class CSdpParser;
}

namespace Ostrel::Flumen {

// Implemented by the host (component "Flumen::RtspSessionObserver"): flow
// subscription and reports of the RTSP server sessions. The defaults answer
// "not implemented".
class FLUMEN_API IRtspSessionObserver : public Component::IUnknown {
public:
    struct FlowSubscribe {
        const char* content = nullptr;  // the session's stream content
        uint32_t reserved[8] = {};
    };
    struct FlowInfo {
        uint64_t bytes = 0;             // since the last report
        const char* url = nullptr;
        int32_t socket = -1;
        uint8_t last = 0;               // the session's final report
        uint8_t reserved[32] = {};
        const char* peer = nullptr;     // "addr:port", IPv6 in brackets
        uint8_t reserved2[24] = {};
    };
    struct SessionInfo {
        const char* user = nullptr;
        int32_t kind = 0;               // 0 talk, 1 live, 2 playback
        uint32_t sessionId = 0;
        uint32_t reserved[8] = {};
        uint64_t reserved64[4] = {};
    };

    class FLUMEN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
    };

    IRtspSessionObserver() = default;
    IRtspSessionObserver(const IRtspSessionObserver&) = default;
    IRtspSessionObserver& operator=(const IRtspSessionObserver&) = default;
    ~IRtspSessionObserver() override;

    virtual bool flowSubscription(FlowSubscribe& subscribe);
    virtual int notifyFlowInfo(FlowInfo& info);
    virtual int getNotifyStrategy(Corsa::FlowNotifyStrategy& strategy);
    virtual bool onSessionSdp(SessionInfo& session, Corsa::CSdpParser& sdp);

    // Reserved: keep the operation table's size when operations are added.
    FUNDUS_RESERVED_SLOTS(28)
};

} // namespace Ostrel::Flumen
