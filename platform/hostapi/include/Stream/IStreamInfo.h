#pragma once

#include "Fundus/Reserved.h"
#include "Component/IUnknown.h"
#include <json/value.h>

#include <cstdint>

namespace Stream {

// One stream a client pulls from the device, as the host's stream list
// keeps it. The layout is shared with the host: 128 bytes.
struct RtspStreamInfo {
    char clientIP[40];
    int32_t clientPort;
    int32_t channel;
    int32_t streamType;   // the stream subtype
    int32_t protocolType; // 0 TCP, 1 UDP, 2 UDT, 3 multicast, 7 TLS
    int32_t mediaProtocol;
    int32_t serviceType;  // 1 live, 2 playback, 4 talk, 0 other
    char user[32];
    uint8_t reserved[32];
};
static_assert(sizeof(RtspStreamInfo) == 128);

// The host's list of streams in use ("Stream::StreamInfo").
class IStreamInfo : public Component::IUnknown {
public:
    class IFactory : public Component::IFactoryUnknown {
    public:
        // The component name the host registers its factory under.
        static const char* iid();
        ~IFactory() override;
    };

    ~IStreamInfo() override;

    virtual bool add(const RtspStreamInfo& info);
    virtual bool remove(const RtspStreamInfo& info, int clientPort);
    virtual bool hostOperation7(); // the host's own
    // The forms with details ({"SessionId", "Url"}); the library tries
    // these first and falls back to the plain ones.
    virtual bool addWithDetails(const RtspStreamInfo& info, const Json::Value& details, int flags);
    virtual bool removeWithDetails(const RtspStreamInfo& info, const Json::Value& details, int flags);
    // Reserved: keep the operation table's size when operations are added.
    FUNDUS_RESERVED_SLOTS(26)
};

} // namespace Stream
