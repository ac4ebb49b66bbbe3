#pragma once

#include "Fundus/Reserved.h"
#include "Component/IUnknown.h"
#include "Flumen/Export.h"
#include "Fundus/Function.h"

#include <json/value.h>

#include <cstdint>
#include <string>

namespace Ostrel::Flumen {

// The ids of the session reports' "protocolType", "mediaProtocol" and
// "serviceType" (the host's stream records carry the same numbers).
namespace SessionReport {
inline constexpr int32_t transportTcp = 0;
inline constexpr int32_t transportUdp = 1;
inline constexpr int32_t transportUdt = 2;
inline constexpr int32_t transportMulticast = 3;
inline constexpr int32_t transportTls = 7;
inline constexpr int32_t transportQuic = 8;

inline constexpr int32_t protocolRtsp = 2;
inline constexpr int32_t protocolHttpPrivate = 5;
inline constexpr int32_t protocolRtspOverHttp = 6;
inline constexpr int32_t protocolRtspOverWebSocket = 7;
inline constexpr int32_t protocolPrivateUrlStyle = 9; // an RTSP session asked with the private URL form

inline constexpr int32_t serviceNone = 0; // no service id (a video talk)
inline constexpr int32_t serviceLive = 1;
inline constexpr int32_t servicePlayback = 2;
inline constexpr int32_t serviceDownload = 3;
inline constexpr int32_t serviceTalk = 4;
} // namespace SessionReport

// The track ids of the lost-frame and delay statistics: the video, the
// audio, the back channel the client sends on, and the talk audio.
namespace SessionTrack {
inline constexpr int32_t video = 0;
inline constexpr int32_t audio = 1;
inline constexpr int32_t backChannel = 5;
inline constexpr int32_t talkAudio = 6;
} // namespace SessionTrack

// Lost-frame statistics a session hands to its reporter.
struct LostFrameStat {
    int32_t trackId = SessionTrack::video; // SessionTrack; video, or one of the three audio tracks
    const char* lostStartTime = nullptr; // may be null
    uint32_t lostDuration = 0;         // ms
    uint32_t lostNumber = 0;
    uint32_t inBandwidth = 0;
    uint32_t outBandwidth = 0;
    uint32_t lostCount = 0;
};

// Frame-delay statistics (server side only).
struct FrameDelayStat {
    int32_t trackId = SessionTrack::video; // SessionTrack: video, audio or talk audio
    const char* delayStartTime = nullptr; // may be null
    uint32_t threshold = 0;
    uint32_t statPeriod = 0;            // ms
    uint32_t maxDelay = 0;
    uint32_t inBandwidth = 0;
    uint32_t outBandwidth = 0;
};

// A stream abnormality (server side only).
struct AbnormalStat {
    std::string currentTime;
    std::string type;
    std::string detail;
};

// The session-state reporter (component "SessionState"; class ids
// "Flumen::CClientSessState" and "Flumen::CSvrSessState"). A session feeds it
// facts about itself; it turns them into JSON reports at fixed moments.
// Operations it does not support set the last error 0x10030010 and answer
// false.
class FLUMEN_API ISessionState : public Component::IUnknown {
public:
    // Receives each report document (client side).
    using ReportProc = Fundus::TFunction1<void, Json::Value&>;

    // Event codes of getEventInfo: 1 / 32 init report, 2 / 4 exit report,
    // 8 lost frames, 16 delay.
    enum EventCode { eventInit = 1, eventExit = 2, eventDisconnect = 4, eventLostFrame = 8, eventDelay = 16,
                     eventInitTimeOut = 32 };

    class FLUMEN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
    };

    ISessionState() = default;
    ISessionState(const ISessionState&) = default;
    ISessionState& operator=(const ISessionState&) = default;

    virtual bool setIpInfo(const char* remoteAddress, uint32_t remotePort, uint32_t mediaProtocol);
    virtual bool setSourceInfo(int channel, int streamType, int serviceType, const char* url);
    virtual bool setSockType(uint32_t socketType, bool multicast);
    virtual bool setRequestInfo(const char* requestId, const char* userAgent);
    virtual bool setInitStart(const std::string& startTime, uint64_t startMs);
    virtual bool setInitstat(const char* step, uint64_t timeMs);
    virtual bool initend(uint64_t timeMs, uint32_t thresholdMs);
    virtual bool setExitStat(const std::string& exitTime, uint32_t exitCode, const char* detail);
    virtual bool setSockBufInfo(uint32_t sendBytes, uint32_t recvBytes);
    virtual bool addLostFrameCalc(const LostFrameStat& stat);
    virtual bool addFrameDelayCalc(const FrameDelayStat& stat);
    virtual bool setReportProc(const ReportProc& proc);
    virtual bool addStreamAbnormal(const AbnormalStat& stat);
    virtual bool getEventInfo(int eventCode, std::string& text, int mediaIndex);
    virtual bool getEventInfoJson(int eventCode, Json::Value& report);

    // Reserved: keep the operation table's size when operations are added.
    FUNDUS_RESERVED_SLOTS(17)

protected:
    ~ISessionState() override;
};

} // namespace Ostrel::Flumen

// Registers the client-side reporter under "SessionState" (once); the host
// calls it when it wants client-side reports.
FLUMEN_API void initFlumenClientStateComponent();
// Registers the server-side reporter (once); library start-up runs it too.
FLUMEN_API void initFlumenSvrStatComponent();
