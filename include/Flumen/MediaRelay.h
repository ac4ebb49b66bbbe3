#pragma once
// Media relay records and the outgoing media connector: component
// "Flumen::IMediaConnector", class "Local", registered by
// initFlumenMediaConnectorComponent().

#include "Component/IUnknown.h"
#include "Corsa/MediaFrame.h"
#include "Flumen/Export.h"
#include "Fundus/Function.h"
#include "Fundus/Reserved.h"

#include <cstdint>
#include <string>

namespace Ostrel::Flumen {

// Stream formats the relay tools handle (codes of the stream-parse factory).
namespace RelayFormat {
inline constexpr int privateFrame = 0;
inline constexpr int interleavedRtp = 2;   // '$', channel, 16-bit length
inline constexpr int tsOverRtp = 3;
inline constexpr int psOverRtp = 4;
inline constexpr int datagram1440 = 6;     // the stream cut into 1440-byte datagrams
inline constexpr int ts = 7;
inline constexpr int jtt1078 = 16;
inline constexpr int lengthPrefixedRtp = 18;
inline constexpr int unframed = 99;
} // namespace RelayFormat

namespace RelayDirection {
inline constexpr int in = 1;  // received from the link
inline constexpr int out = 2; // sent to the link
} // namespace RelayDirection

namespace RelayMediaType {
inline constexpr int video = 1;
inline constexpr int audio = 2;
inline constexpr int sdp = 3; // encodeInfo is the whole SDP text
} // namespace RelayMediaType

namespace RelayPackType {
inline constexpr int jtt = 1;
inline constexpr int rtp = 2;
} // namespace RelayPackType

// Event codes handed to a relay component's event callback.
namespace RelayEvent {
inline constexpr int failed = 1;
inline constexpr int connected = 2; // established or bound
} // namespace RelayEvent

inline constexpr int relayPackConfigSize = 72;
inline constexpr int relayEventRecordSize = 136;

// Values of RtpPackConfig::tcpHeadParam.
namespace RtpTcpHead {
inline constexpr int32_t plain = 1;
inline constexpr int32_t lengthPrefixed = 2; // RTP behind a 16-bit length on TCP
} // namespace RtpTcpHead

// Values of RtpPackConfig::multiVideo: above off, video streams sharing a
// payload type are told apart by SSRC.
namespace RtpMultiVideo {
inline constexpr int32_t off = 0;
inline constexpr int32_t bySsrc = 1;
inline constexpr int32_t bySsrcTrack1OnChannel0 = 2; // also maps track 1 to channel 0 when sending interleaved RTP
} // namespace RtpMultiVideo

struct RtpPackConfig {
    int32_t pt = -1;
    uint8_t firstFrameMark = 0;
    uint8_t checkPt = 1;
    uint8_t usePCM = 0;
    int32_t dtmfPt = -1;
    int32_t discardFrameIfLostPack = 1;
    int32_t tcpHeadParam = RtpTcpHead::plain;
    int32_t multiVideo = RtpMultiVideo::off;
    int32_t pktSize = -1;
    uint32_t ssrc = 0;
    int32_t reserved[2] = {};
    uint8_t reservedBytes[32] = {};
};
static_assert(sizeof(RtpPackConfig) == relayPackConfigSize);

struct JTPackConfig {
    int32_t logicChannel = 0;
    uint8_t sim[6] = {}; // BCD, 12 digits
    uint8_t reserved[62] = {};
};
static_assert(sizeof(JTPackConfig) == relayPackConfigSize);

struct MediaConfig {
    int32_t direction = 0;
    int32_t srcType = RelayFormat::unframed;
    int32_t dstType = RelayFormat::unframed;
    int32_t mediaType = 0;
    void* encodeInfo = nullptr;
    void* packConfig = nullptr;
    int32_t packConfigLen = 0;
    int32_t packType = 0;
    int32_t videoChannel = 0;
    uint32_t reserved[14] = {};
    void* udpSock = nullptr;
    uint64_t reserved64[3] = {};
};

struct RelayUserInfo {
    std::string name;
    uint64_t value64 = 0;
    uint32_t value32 = 0;
    uint8_t reserved[64] = {};
};

struct RelayTransportInfo {
    int32_t kind = 0;
    void* info = nullptr;
    uint32_t length = 0;
    uint8_t reserved[128] = {};
};

using RelayDataProc = Fundus::TFunction4<void, int, const Corsa::CMediaFrame&, RelayTransportInfo*, RelayUserInfo>;
using RelayEventProc = Fundus::TFunction3<void, const void*, int, RelayUserInfo>;

class FLUMEN_API IMediaConnector : public Component::IUnknown {
public:
    class FLUMEN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
    };

    struct InitConfig {
        int32_t sockType = 7; // 1 TCP, 5 UDT
        std::string localAddress = "0.0.0.0";
        int32_t localPort = -1;
        RelayDataProc dataProc;
        RelayEventProc eventProc;
        RelayUserInfo user;
        int32_t vrqLimit = -1; // KB
        int32_t reserved[7] = {};
        uint8_t reservedBytes[64] = {};
    };

    struct ConnConfig {
        std::string remoteAddress;
        uint16_t remotePort = 65535;
        MediaConfig* media = nullptr;
        int32_t mediaNum = 0;
        int32_t reserved[8] = {};
        uint64_t reserved64[8] = {};
    };

    ~IMediaConnector() override;
    virtual int init(InitConfig* cfg);
    virtual int start(ConnConfig* cfg);
    virtual int put(Corsa::CMediaFrame& frame);
    virtual int close();
    FUNDUS_RESERVED_SLOTS(28)
};

// Checks that an incoming relay stream belongs to the configured link.
class FLUMEN_API IMediaCheck {
public:
    IMediaCheck() = default;
    IMediaCheck(const IMediaCheck&) = default;
    IMediaCheck& operator=(const IMediaCheck&) = default;
    virtual ~IMediaCheck();
    virtual int init(const void* config, int length) = 0;
    virtual bool Check(int channelId) = 0;
    virtual void destroy() = 0;
};

} // namespace Ostrel::Flumen

// C linkage, so that hosts of the plain function interface can call it too.
extern "C" FLUMEN_API void initFlumenMediaConnectorComponent();
