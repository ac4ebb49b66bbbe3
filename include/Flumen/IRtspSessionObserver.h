#pragma once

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
    virtual bool rev_func28();
    virtual bool rev_func27();
    virtual bool rev_func26();
    virtual bool rev_func25();
    virtual bool rev_func24();
    virtual bool rev_func23();
    virtual bool rev_func22();
    virtual bool rev_func21();
    virtual bool rev_func20();
    virtual bool rev_func19();
    virtual bool rev_func18();
    virtual bool rev_func17();
    virtual bool rev_func16();
    virtual bool rev_func15();
    virtual bool rev_func14();
    virtual bool rev_func13();
    virtual bool rev_func12();
    virtual bool rev_func11();
    virtual bool rev_func10();
    virtual bool rev_func9();
    virtual bool rev_func8();
    virtual bool rev_func7();
    virtual bool rev_func6();
    virtual bool rev_func5();
    virtual bool rev_func4();
    virtual bool rev_func3();
    virtual bool rev_func2();
    virtual bool rev_func1();
};

} // namespace Ostrel::Flumen
