#pragma once

#include "Component/IUnknown.h"
#include "Flumen/Export.h"
#include "Fundus/Function.h"
#include "Fundus/Reserved.h"

#include <json/value.h>

#include <string>
#include <vector>

namespace Ostrel::Flumen {

// Events of an RTC session to its owner, with their data.
namespace RtcSessionEvent {
inline constexpr int localSdpReady = 1;  // const char*: the SDP text
inline constexpr int closeRequest = 2;   // no data
inline constexpr int iceCandidates = 4;  // RtcIceCandidates*
} // namespace RtcSessionEvent

// Local ICE candidates of a full-ICE session (event 4).
struct RtcIceCandidates {
    int sdpMLineIndex = -1;
    std::string sdpMid;
    std::vector<std::string> candidates;
};

// One browser's WebRTC session: component "Flumen::IRtcSession", class id
// "Local.RtcSvrSession", created by the signalling session with the stream
// URL and the mode (factory slot 3). Used as init, then setParam and
// setRemoteSdp (once: a second remote SDP is refused), and ended with
// destroy.
class FLUMEN_API IRtcSession : public Component::IUnknown {
public:
    class FLUMEN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
        // No session without a URL.
        IUnknown* create() override;
        virtual IRtcSession* create(std::string url, int mode);
    };

    using EventProc = Fundus::TFunction2<void, int, void*>;

    IRtcSession() = default;
    IRtcSession(const IRtcSession&) = default;
    IRtcSession& operator=(const IRtcSession&) = default;
    ~IRtcSession() override;

    virtual bool init(EventProc proc);
    virtual bool setRemoteSdp(const std::string& sdp);
    virtual int setParam(const Json::Value& params);

    FUNDUS_RESERVED_SLOTS(28)
};

} // namespace Ostrel::Flumen
