#pragma once

#include "Flumen/Export.h"

#include <cstdint>
#include <string>
#include <vector>

// Configuration records made from the host's JSON configuration tables. The
// configuration supplier builds them and hands them to its observers in a
// Memory::TSharedPtr<IConfigItems>; the receiver casts to the concrete type by
// the table name. Every array record keeps its entry count beside the array:
// the receivers read the counts, the entry order and the copy and comparison
// rules, nothing else.
namespace Ostrel::Flumen {

struct FLUMEN_API IConfigItems {
    virtual ~IConfigItems();
};

// Table "RTSP".
struct FLUMEN_API CRtspConfig : IConfigItems {
    bool enable = false;
    int32_t port = 0;
    int32_t rtpStartPort = 0;
    int32_t rtpEndPort = 0;
    int32_t maxConnections = 0;
};

// Table "Qos": traffic class of live video sockets, carried as the host wrote it.
struct FLUMEN_API CQosConfig : IConfigItems {
    int32_t liveVideo = 0;
};

// Table "NTP": the host's time-zone index.
struct FLUMEN_API CNtpConfig : IConfigItems {
    int32_t timeZone = 0;
};

// One multicast destination of one channel and stream.
struct FLUMEN_API MulticastChannelConfig {
    bool enable = false;
    int32_t channel = 0;
    std::string streamType;     // a name of the stream-type table ("Main", "Extra1", ...)
    std::string localAddrType;  // "IPV4"; anything else means IPv6
    std::string localAddr;
    std::string multicastAddr;
    std::string ipv6MulticastAddr;
    int32_t port = 0;
    int32_t ttl = 0;

    bool operator==(const MulticastChannelConfig& rhs) const;
    bool operator!=(const MulticastChannelConfig& rhs) const { return !(*this == rhs); }
};

// The one record that all five multicast tables ("Multicast", "MultiRTPAV",
// "MultiRTPOX", "MultiPS", "MultiHPV") fill. A supplier keeps one and updates
// it in place, so receivers copy it (assignment) inside the observer call and
// detect changes with the comparison. m_rtp_multicast and
// m_rtp_multicast_audio always have the same count: entry i of one describes
// the same channel and stream as entry i of the other.
struct FLUMEN_API CMulticastConfig : IConfigItems {
    using Entries = std::vector<MulticastChannelConfig>;

    Entries m_rtp_multicast;
    Entries m_ts_multicast;
    Entries m_udp_multicast;
    Entries m_rtp_multicast_audio;
    Entries m_ox_multicast;
    Entries m_ps_multicast;
    Entries m_hpv_multicast;
    int32_t m_rtp_multicast_count = 0;
    int32_t m_ts_multicast_count = 0;
    int32_t m_udp_multicast_count = 0;
    int32_t m_rtp_multicast_audio_count = 0;
    int32_t m_ox_multicast_count = 0;
    int32_t m_ps_multicast_count = 0;
    int32_t m_hpv_multicast_count = 0;

    CMulticastConfig() = default;
    CMulticastConfig(const CMulticastConfig&) = default;
    CMulticastConfig& operator=(const CMulticastConfig&) = default;

    // Counts first, then the arrays entry by entry; the first difference in
    // an entry is logged at debug level.
    bool operator==(const CMulticastConfig& rhs) const;
    bool operator!=(const CMulticastConfig& rhs) const { return !(*this == rhs); }

    // Replace an array with `count` new entries, keeping its count field in
    // step (the RTP array and its audio twin are resized together).
    void resizeRtp(int32_t count);
    static void resize(Entries& entries, int32_t& countField, int32_t count);
};

// Table "RemoteChannel": one channel taken from a remote device.
struct FLUMEN_API RemoteChannelConfig {
    bool enable = false;
    std::string device;  // member name of the device in the "RemoteDevice" table
    int32_t channel = 0;

    bool operator==(const RemoteChannelConfig& rhs) const;
    bool operator!=(const RemoteChannelConfig& rhs) const { return !(*this == rhs); }
};

struct FLUMEN_API CRemoteChannelsConfig : IConfigItems {
    std::vector<RemoteChannelConfig> entries;
    int32_t count = 0;

    CRemoteChannelsConfig() = default;
    CRemoteChannelsConfig(const CRemoteChannelsConfig&) = default;
    // Assigning an equal record changes nothing (its array stays as it is).
    CRemoteChannelsConfig& operator=(const CRemoteChannelsConfig& rhs);

    bool operator==(const CRemoteChannelsConfig& rhs) const;
    bool operator!=(const CRemoteChannelsConfig& rhs) const { return !(*this == rhs); }
};

// Table "RemoteDevice": one remote device.
struct FLUMEN_API RemoteDeviceConfig {
    std::string name;
    std::string userName;
    std::string password;
    std::string address;
    int32_t port = -1;
    std::string protocolType;
    std::string serviceType;
    std::string mainStreamUrl;  // devices whose streams are named by URL
    std::string extraStreamUrl;

    // "General" (any RTSP server) and "Rtmp" devices name their streams by
    // "MainStreamUrl" / "ExtraStreamUrl".
    static bool streamsNamedByUrl(const std::string& protocolType)
    {
        return protocolType == "General" || protocolType == "Rtmp";
    }
};

// Devices in ascending name order. No copy or comparison: receivers read it
// inside the observer call or keep the shared pointer.
struct FLUMEN_API CRemoteDevicesConfig : IConfigItems {
    std::vector<RemoteDeviceConfig> entries;
    int32_t count = 0;

    CRemoteDevicesConfig() = default;
    CRemoteDevicesConfig(const CRemoteDevicesConfig&) = delete;
    CRemoteDevicesConfig& operator=(const CRemoteDevicesConfig&) = delete;
};

// Table "Encode": the encoding of one stream of one channel.
struct FLUMEN_API EncodeChannelConfig {
    int32_t channel = 0;
    int32_t subStream = 0;  // 0 main, k + 1 for extra stream k
    bool svc = false;
    int32_t bitRate = 0;
    int32_t vbr = 0;        // 1 for variable bit rate
};

struct FLUMEN_API CEncodeConfig : IConfigItems {
    std::vector<EncodeChannelConfig> entries;
    int32_t count = 0;
};

// Table "PliantAdaptEncode": adaptation switches per channel.
struct FLUMEN_API PliantAdaptChannelConfig {
    bool main = false;
    bool extra[4] = {false, false, false, false};
};
static_assert(sizeof(PliantAdaptChannelConfig) == 5);

struct FLUMEN_API CPliantAdaptorConfig : IConfigItems {
    uint32_t count = 0;
    std::vector<PliantAdaptChannelConfig> flags;
};

} // namespace Ostrel::Flumen
