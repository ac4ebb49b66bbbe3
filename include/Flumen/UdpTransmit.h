#pragma once
// The UDP transmitter: one UDP stream for video and one for audio (or one
// for everything), sending the host's frames converted by the media entries
// and handing received packets back. Component "Flumen::IUdpTransmit",
// class "Local", registered by initFlumenUdpTransmitComponent().

#include "Component/IUnknown.h"
#include "Corsa/MediaFrame.h"
#include "Flumen/Export.h"
#include "Flumen/MediaRelay.h"
#include "Fundus/Reserved.h"

#include <cstdint>
#include <string>

namespace Ostrel::Flumen {

// One UDP socket; heads IUdpTransmit::InitInfo, and a MediaConfig entry
// may point to one of its own (udpSock).
struct UdpSockInfo {
    std::string localAddress = "0.0.0.0";
    int32_t localPort = -1; // below 1: attach fd, or the first free port from 20000
    std::string remoteAddress;
    int32_t remotePort = -1;
    bool connect = true;
    int32_t fd = 0;
    bool needClose = true;
    bool openFlag = false;
    uint16_t reserved16 = 0;
    int32_t reserved[4] = {};
    uint64_t reserved64[4] = {};
};

// Setting ids of IUdpTransmit::setConfig; the length must be exact.
enum udp_transmit_config_t : int {
    udpTransmitConfigReportRemote = 0,   // bool
    udpTransmitConfigSendPolicy = 1,     // int32
    udpTransmitConfigChannelOption1 = 2, // int32
    udpTransmitConfigChannelOption0 = 3, // int32
    udpTransmitConfigRecvPolicy = 4,     // UdpRecvPolicy
    udpTransmitConfigIgnoreException = 5, // bool
    udpTransmitConfigAdaptRemotePort = 6, // bool
    udpTransmitConfigNack = 7,           // UdpNackConfig
    udpTransmitConfigEnableRecv = 8,     // int32
    udpTransmitConfigWorkMode = 9,       // int32
    udpTransmitConfigVrqBitRate = 10,    // Corsa::ChannelPolicy (76 bytes)
};

// Receive buffer that follows the largest key frame.
struct UdpRecvPolicy {
    bool enable = false;
    float factor = 2.5f; // buffer = factor x the largest key frame
    int32_t reserved[8] = {};
    int64_t reserved64[2] = {};
};
static_assert(sizeof(UdpRecvPolicy) == 56);

// Retransmission requests (RTCP generic NACK) for the received RTP flow.
struct UdpNackConfig {
    UdpNackConfig() = default;
    UdpNackConfig(bool retransmitOn, uint32_t wait, int32_t capacity)
        : retransmit(retransmitOn), waitMs(wait), caps(capacity) {}
    bool retransmit = false;
    uint32_t waitMs = 20;  // how long a packet waits behind a gap
    int32_t caps = 100;    // packets held at most; 0: no NACK component
    int32_t reserved[4] = {};
    int64_t reserved64[2] = {};
};
static_assert(sizeof(UdpNackConfig) == 48);

// The sender of a received packet (RelayTransportInfo kind 2).
struct RelayRemoteAddr {
    const char* ip = nullptr;
    int32_t port = -1;
    int32_t reserved[8] = {};
    int64_t reserved64[4] = {};
};
static_assert(sizeof(RelayRemoteAddr) == 80);

namespace RelayTransportKind {
inline constexpr int none = 0;
inline constexpr int remoteAddr = 2; // info points to a RelayRemoteAddr
} // namespace RelayTransportKind

class FLUMEN_API IUdpTransmit : public Component::IUnknown {
public:
    class FLUMEN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
    };

    struct InitInfo : UdpSockInfo {
        MediaConfig* media = nullptr;
        int32_t mediaNum = 0;
        RelayDataProc dataProc;
        int32_t reservedInit[8] = {};
        uint64_t reservedInit64[4] = {};
    };

    ~IUdpTransmit() override;
    virtual int init(InitInfo& info);
    // 0, or -1 for an unknown id or a wrong length.
    virtual int setConfig(int id, const void* opt, int len);
    // ip and port (>= 1): send there, and keep it as the remote address.
    virtual int put(Corsa::CMediaFrame& frame, const char* ip, int port);
    virtual int put(Corsa::CMediaFrame& frame);
    virtual int close();
    FUNDUS_RESERVED_SLOTS(27)
};

} // namespace Ostrel::Flumen

extern "C" FLUMEN_API void initFlumenUdpTransmitComponent();
