#pragma once

#include "Component/IUnknown.h"
#include "Flumen/Export.h"
#include "Fundus/Reserved.h"

#include <cstdint>

namespace Ostrel::Flumen {

enum MEDIA_TYPE : int32_t { MEDIA_TYPE_AUDIO = 0, MEDIA_TYPE_VIDEO = 1, MEDIA_TYPE_ALL = 2 };

// One destination of the quick multicast sender.
struct address_info {
    char ip[64] = {};     // IPv4 dotted or IPv6 (holds ':') text
    int32_t port = -1;
    int32_t ttl = -1;     // low byte applied, multicast destinations only
    MEDIA_TYPE type = MEDIA_TYPE_VIDEO; // audio or video only
};

// SetConfig ids and what the value points to.
enum mediasender_config_t : int32_t {
    mediaSendRtpFlag = 0,       // int32
    mediaSendRtpLen = 1,        // int32, 500..2000 (default 1456)
    mediaSendUniformPolicy = 2, // nine int32: policy, maxDelay, slot, six more
    addMembership = 3,          // one byte: bind multicast sockets to the group
    mediaSendUdpSndBufLen = 4,  // int32, for the next sender made
};

// What IUdpMediaSender::GetStatus says is started.
namespace MediaSenderStatus {
inline constexpr int none = -1;
inline constexpr int video = 1;
inline constexpr int audio = 2;
inline constexpr int audioAndVideo = 3;
} // namespace MediaSenderStatus

// Pushes the live stream of one local channel and stream type as RTP over UDP
// to one video and one audio destination: component "Flumen.UdpMediaSender",
// class "Local". One object per key for the life of the process; destroy
// does nothing. Operations a build does not offer set the last error
// 0x10030010.
class FLUMEN_API IUdpMediaSender : public Component::IUnknown {
public:
    class FLUMEN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
        using Component::IFactoryUnknown::create;
        // The sender of (channel, stream type, a, b), made on first use.
        virtual Component::IUnknown* instance(uint32_t channel, uint32_t streamType, uint32_t a, uint32_t b) = 0;
    };

    ~IUdpMediaSender() override;

    virtual bool Start(MEDIA_TYPE type);
    virtual bool Stop(MEDIA_TYPE type);
    virtual int AddTransfDst(const address_info* list, int count, const char* text);
    virtual int DelTransfDst(const address_info* list, int count, const char* text);
    virtual int Modify(const address_info newInfo, const address_info oldInfo);
    virtual int Clean(MEDIA_TYPE type);
    // MediaSenderStatus: which of audio and video are started.
    virtual int GetStatus();
    virtual int SetConfig(mediasender_config_t id, void* value);
    // interfaceAddress: IPv4 address in host byte order.
    virtual int SetMulticastIF(const address_info info, uint32_t interfaceAddress);
    FUNDUS_RESERVED_SLOTS(23)
};

} // namespace Ostrel::Flumen

// Registers the "Flumen.UdpMediaSender" factory once per process (the
// library's start-up does the same); logged on every call.
FLUMEN_API void initFlumenQuickMulticastComponent();
