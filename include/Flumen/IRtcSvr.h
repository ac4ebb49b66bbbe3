#pragma once

#include "Component/IUnknown.h"
#include "Flumen/Export.h"
#include "Fundus/Reserved.h"

#include <json/value.h>

#include <cstdint>

namespace Ostrel::Flumen {

// Configuration ids of IRtcSvr::setConfig / getConfig, with the type the
// value pointer points to.
namespace RtcSvrConfigId {
inline constexpr int useEcdsaCert = 0;    // bool, default true (read by the first start)
inline constexpr int iceListenAddrs = 1;  // std::vector<std::string>
inline constexpr int iceListenPort = 2;   // int, default -1
inline constexpr int stunServerAddr = 3;  // std::string
inline constexpr int stunServerPort = 4;  // int32_t, default 3478
inline constexpr int iceMode = 5;         // int32_t: RtcIceMode
inline constexpr int flowStat = 6;        // RtcFlowStatConfig
inline constexpr int transportMode = 7;   // int32_t: 0 adaptor, 1 standard (2, data channel, is refused: no SCTP)
} // namespace RtcSvrConfigId

namespace RtcIceMode {
inline constexpr int32_t lite = 0;
inline constexpr int32_t full = 1;
} // namespace RtcIceMode

// Value of RtcSvrConfigId::flowStat, 20 bytes: which sessions' flow the
// statistics count; the four words are kept and handed back unchanged.
struct RtcFlowStatConfig {
    uint8_t liveFlow = 0;
    uint8_t vodFlow = 0;
    uint8_t unused[2] = {};
    uint32_t reserved[4] = {};
};
static_assert(sizeof(RtcFlowStatConfig) == 20, "five 32-bit words");

// The WebRTC media server: component "Flumen::RtcSvr", class id "Local",
// one object per process. Configure, then start it on its shared UDP media
// port. Operations a build does not offer set the last error 0x10030010.
class FLUMEN_API IRtcSvr : public Component::IUnknown {
public:
    class FLUMEN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
    };

    IRtcSvr() = default;
    IRtcSvr(const IRtcSvr&) = default;
    IRtcSvr& operator=(const IRtcSvr&) = default;
    ~IRtcSvr() override;

    // port 1..65535 opens the shared UDP port; another value runs without one.
    virtual bool startRtcSvr(int port);
    virtual bool stopRtcSvr(bool force);
    // False for an unknown id or while the server is stopped.
    virtual bool setConfig(int id, void* value);
    virtual bool getConfig(int id, void* value);
    // "LiveSessionCount", "VodSessionCount", "LiveFlow", "VodFlow" (KiB since
    // the previous call); 0 or -1.
    virtual int getStatisticInfo(Json::Value& info);

    FUNDUS_RESERVED_SLOTS(27)
};

} // namespace Ostrel::Flumen
