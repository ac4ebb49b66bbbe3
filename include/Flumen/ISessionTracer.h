#pragma once

#include "Fundus/Reserved.h"
#include "Component/IUnknown.h"
#include "Flumen/Export.h"

#include <json/value.h>

#include <cstdint>

namespace Ostrel::Flumen {

// Which side traces (SessionTracerKey::mode and the session's own record).
namespace TraceMode {
inline constexpr uint32_t clientPlay = 0;
inline constexpr uint32_t clientPush = 1;
inline constexpr uint32_t server = 2;
} // namespace TraceMode

// Key the host's tracer factory gets for each session (72 bytes by value).
struct SessionTracerKey {
    uint32_t mode = TraceMode::clientPlay;
    uint32_t traceId = 0;
    uint8_t reserved[64] = {};
};
static_assert(sizeof(SessionTracerKey) == 72);

// Trace sink the host supplies as component "ISessionTracer": receives the
// milestones of every RTSP and private HTTP session as an event number and
// a JSON object.
class FLUMEN_API ISessionTracer : public Component::IUnknown {
public:
    enum TraceEvent {
        TraceEventInit = 0,
        TraceEventSendFirstReq = 1,
        TraceEventRecvLastRsp = 2,
        TraceEventRecvFirstReq = 3,
        TraceEventSendLastRsp = 4,
        TraceEventSendFirstIFrame = 5,
        TraceEventRecvFirstIFrame = 6,
        TraceEventSendFirstAFrame = 7,
        TraceEventRecvFirstAFrame = 8,
        TraceEventVideoRecvJitter = 9,
        TraceEventStopMedia = 10,
        TraceEventClose = 11,
    };

    class FLUMEN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
        using Component::IFactoryUnknown::create;
        // A sink for one session; null when none is wanted.
        virtual Component::IUnknown* create(SessionTracerKey key);
    };

    ISessionTracer() = default;
    ISessionTracer(const ISessionTracer&) = default;
    ISessionTracer& operator=(const ISessionTracer&) = default;

    // The result is not examined.
    virtual int Trace(TraceEvent event, const Json::Value& report);

    // Reserved: keep the operation table's size when operations are added.
    FUNDUS_RESERVED_SLOTS(31)

protected:
    ~ISessionTracer() override;
};

} // namespace Ostrel::Flumen
