#pragma once

#include "Corsa/RtspServiceTypes.h"
#include "Corsa/TransportPolicy.h"
#include "Flumen/Config/ConfigItems.h"
#include "Flumen/Export.h"

#include "AuthCenter/LoginGuard.h"
#include "Flumen/SdpMaker.h"
#include "Fundus/Function.h"

#include <cstdint>
#include <cstring>

namespace Ostrel::Flumen {

// A callback setting as the host hands it over: any Fundus function object,
// kept byte for byte (function objects are trivially copyable by design).
struct SettingProc {
    Fundus::Detail::FunctionStorage storage;

    bool empty() const { return storage.kind == Fundus::Detail::functionEmpty; }
};
static_assert(sizeof(SettingProc) == 32);

// A Fundus function object as a setting (the same 32 bytes).
template <class Function>
SettingProc toSettingProc(const Function& function)
{
    static_assert(sizeof(Function) == sizeof(SettingProc));
    SettingProc proc;
    std::memcpy(static_cast<void*>(&proc), static_cast<const void*>(&function), sizeof(proc));
    return proc;
}

// Pacing of the send path; only the first three words mean something to us.
struct SendPolicyConfig {
    uint32_t policy = Corsa::sendPolicyNone; // Corsa::SendPolicyKind
    uint32_t maxDelay = 30;
    uint32_t slot = 0;
    uint32_t reserved[6] = {};
};
static_assert(sizeof(SendPolicyConfig) == 36);

struct StreamSendStrategyConfig {
    uint32_t optionStrategy = Corsa::sendOptionStandard;
    uint32_t policy = 0;
    uint32_t maxQueueDelay = 0;
    uint32_t maxDataLength = 8192;
    uint32_t threshold = 0;
    uint8_t reserved[80] = {};
};
static_assert(sizeof(StreamSendStrategyConfig) == 100);

struct ListenAddrConfig {
    char addrv4[32] = "0.0.0.0";
    char addrv6[128] = "::";
    char sslAddrV4[32] = "0.0.0.0";
    char sslAddrV6[128] = "::";
    uint8_t reserved[24] = {};
};
static_assert(sizeof(ListenAddrConfig) == 344);

using SrtpEncryptConfig = Corsa::SrtpEncryptConfig;

struct Block72Config {
    uint8_t flag = 0;
    uint32_t words[4] = {};
    uint64_t longs[4] = {};
};
static_assert(sizeof(Block72Config) == 56);

struct MediaFlowCalcConfig {
    uint32_t streamTypeMask = 0;
    uint32_t reserved[3] = {};
};

// Bits of SessionEventConfig::eventMask: which reports the sessions make.
enum SessionReportBit : uint32_t {
    reportStartOk = 0x1,
    reportDisconnect = 0x2,
    reportStartFailed = 0x4,
    reportLostFrames = 0x8,
    reportDelay = 0x10,
    reportResumeTimeout = 0x20, // a resume or seek that brings no frame in time
    reportStreamEnd = reportDisconnect | reportStartFailed,
    reportAllBits = 0x3F,
    // What a URL's traceinfo=normal turns on.
    reportNormalTrace = reportStartOk | reportStreamEnd | reportResumeTimeout,
};

// The words of a session-event record a session reads and keeps (each
// viewer holds one for as long as it plays, without the record's reserved
// room).
struct SessionEventSettings {
    uint32_t eventMask = 0; // SessionReportBit
    uint32_t lostFrameReportSeconds = 60;
    uint32_t delayReportSeconds = 60;
    uint32_t videoDelayThresholdMs = 1000;
    uint32_t resumeTimeoutThresholdMs = 5000;
    uint32_t audioDelayThresholdMs = 200;
};

// Which session events the sessions report, and their thresholds, as the
// configuration record holds them.
struct SessionEventConfig : SessionEventSettings {
    uint32_t reserved32[6] = {};
    uint64_t reserved64[4] = {};
};
static_assert(sizeof(SessionEventConfig) == 80);

struct SessionAliveConfig {
    uint8_t enable = 0;
    uint32_t channel = 0;
    uint32_t subtype = 0;
    uint32_t packetType = 0;
    uint32_t reserved1[5] = {};
    int32_t timeout = 0;  // both at least 1 once set
    int32_t interval = 0;
    uint32_t reserved2[4] = {};
};
static_assert(sizeof(SessionAliveConfig) == 60);

struct PortRangeConfig {
    int32_t tcpMinPort = 10000;
    int32_t tcpMaxPort = 60000;
    int32_t udpMinPort = 10000;
    int32_t udpMaxPort = 60000;
};

struct LowLatencyConfig {
    uint32_t configmask = 0;
    int32_t cachenum = 0;
};

// The value of the SDP options setting: the mask always, each part only
// when its pointer is set.
struct SdpInfoConfigValue {
    uint32_t mask = 0;
    uint8_t* dewarp = nullptr;
    SdpPayloadNames* payloadNames = nullptr;
    SdpBackChannelAudio* backChannel = nullptr;
    SdpSessionInfo* sessionInfo = nullptr;
};

// The value of the frame-event setting: the mask, and the procedure kept
// unless the given one is empty.
struct SendFrameEventValue {
    uint32_t mask = 0;
    SettingProc proc{};
};

struct SndBufLenValue {
    int32_t scene = 0;
    int32_t buflen = 0;
};

// The server-wide session settings. The service owns the master copy and
// hands whole copies to its listeners, whose sessions read them.
struct FLUMEN_INTERNAL RtspSvrSessionConfig {
    RtspSvrSessionConfig();

    int32_t rtpStartPort = 20000;
    int32_t rtpEndPort = 40000;
    int32_t maxConns = -1; // negative: not set, defaultMaxSessions applies
    int32_t timeZone = 13;
    int32_t tcpSndBufLen = 0;
    int32_t tcpRcvBufLen = 0;
    int32_t keepAliveSeconds = 60;
    uint8_t needRtcp = 1;
    uint8_t rtcpNtp = 0;
    // 0 none, 1 Basic, 2 Digest, 3 Alter, 4 accepted as given; 5 = not
    // configured, which refuses every request until the host picks one.
    uint32_t rtspAuthType = Corsa::authTypeUnset;
    Block72Config block72;
    uint32_t rtspOverHttpAuthType = Corsa::authTypeUnset;
    SettingProc sessionEventProc{};
    SettingProc urlMapProc{};
    SettingProc vodSrcCreateProc{};
    SettingProc liveSrcCreateProc{};
    SettingProc talkSinkCreateProc{};
    SettingProc transCreateProc{};
    // The host's "Multicast" table as last applied (copied deep).
    CMulticastConfig multicast;
    SettingProc rtspMsgProc{};
    SettingProc rtspMsgPreProc{};
    uint32_t onvifAuthType = Corsa::authTypeUnset;
    uint8_t playbackBlock = 1;
    int32_t rtpMaxLen = 1456;
    int32_t onvifRecvInterval = -1;
    uint32_t subscribeRtspState = 0;
    uint8_t channelAuth = 0;
    void* authHookProc = nullptr;
    StreamSendStrategyConfig streamSendStrategy;
    int32_t sndBufLen[1] = {0};
    SettingProc authCreateProc{};
    SettingProc srcTypeProc{};
    uint8_t byteOption36 = 0xFF;
    uint8_t sendKeepAliveEnable = 0;
    MediaFlowCalcConfig mediaFlowCalc;
    int32_t udpSndBufLen = 0;
    int32_t udpRcvBufLen = 0;
    SettingProc urlParserProc{};
    uint32_t sendFrameEventMask = 0;
    ListenAddrConfig listenAddr;
    SrtpEncryptConfig srtpEncrypt;
    int32_t syncPts = 0;
    SettingProc pushStreamSinkCreateProc{};
    SendPolicyConfig udpSendPolicy{Corsa::sendPolicyUniform, 30, 0, {}};
    SendPolicyConfig tcpSendPolicy;
    // The host's "Encode" table: per-channel encoding the sessions adapt to.
    CEncodeConfig encode;
    SettingProc rtspOverHttpReqProc{};
    uint8_t multicastRtcpEnable = 0;
    uint32_t mediaCacheEnable = 0;
    uint8_t rtpExtraNtp = 0;
    float sdpInitSpeed = 8.0f;
    uint32_t sdpMask = 0;
    uint8_t sdpDewarp = 0;
    SdpPayloadNames sdpPayloadNames = {{"96", "98"}};
    SdpBackChannelAudio sdpBackChannel;
    SdpSessionInfo sdpSessionInfo;
    uint8_t liveNoreuse = 0;
    uint8_t scaleDropFrame = 1;
    LowLatencyConfig lowLatency;
    SessionEventConfig sessionEvent;
    uint8_t clockTime = 0;
    uint8_t charMap = 0;
    SettingProc rtpPtsInitProc{};
    SessionAliveConfig sessionAlive;
    uint8_t multicastIgnoreSetupConfig = 0;
    uint8_t byteOption73 = 0;
    uint8_t vodStreamUtcSupport = 0;
    uint8_t gbCascadeSupport = 0;
    uint8_t multicastRtpOxDisable = 0;
    PortRangeConfig gbCascade;
    int32_t mtu = -1; // not set
    uint8_t byteOption80 = 0;
    uint8_t byteOption81 = 0;
    // Connections waiting for their first request, per listener; negative: no cap.
    int32_t maxPendingConns = 256;
    // Refused logins from one address before its attempts are held off.
    LoginGuardConfig loginGuard;
    // 1: Basic credentials are taken only on a TLS connection (off by
    // default, so old devices that only speak Basic keep working).
    uint8_t basicOnlyOverTls = 0;
    // Seconds from accept to a complete first request (TLS handshake included).
    int32_t firstRequestSeconds = 5;
    // Connections from one address waiting for their first request; negative: no cap.
    int32_t maxPendingPerAddress = 32;
    // Sessions from one address per listener; negative: no cap.
    int32_t maxSessionsPerAddress = 256;
    // Seconds between requests for a session that has never played.
    int32_t idleRequestSeconds = 10;
};

// The session cap in force: maxConns when set, else a default a busy
// recorder can live with, so that an unset cap never means no cap.
inline constexpr int32_t defaultMaxSessions = 4096;
inline int32_t effectiveMaxSessions(const RtspSvrSessionConfig& config)
{
    return config.maxConns >= 0 ? config.maxConns : defaultMaxSessions;
}

} // namespace Ostrel::Flumen
