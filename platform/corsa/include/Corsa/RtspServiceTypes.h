#pragma once

#include "Memory/SharedPtr.h"

#include <cstdint>

namespace Tessel {
class CSock;
}

// Records with which a connection accepted elsewhere is handed to the RTSP
// service, and the ids of the service's settings.
namespace Corsa {

// Where a handed-over connection comes from: a trusted origin whose
// requests are not authenticated again, or none given.
namespace SessionOrigin {
inline constexpr int32_t trusted = 1;
inline constexpr int32_t notGiven = 2;
} // namespace SessionOrigin

// The host's demand that a handed-over connection be served only over TLS
// or encrypted: the word of AddSessionOption::words that carries it, and its
// value when set.
namespace SessionProtection {
inline constexpr int word = 0;
inline constexpr int32_t required = 1;
} // namespace SessionProtection

struct AddSessionOption {
    int32_t originKind = SessionOrigin::notGiven; // SessionOrigin
    Memory::TSharedPtr<Tessel::CSock> socket;  // a second socket of the session, when one goes with it
    int32_t words[8] = {};                     // words[6] is the session flag; SessionProtection
};

struct ReuseSessionOption {
    int32_t originKind = 0;
    int32_t reserved[7] = {};
};

// Values of the authentication-type settings (RtspSvrConfigRtspAuthType,
// RtspSvrConfigRtspOverHttpAuthType, RtspSvrConfigOnvifAuthType); the
// server's authentication modules are made by the same numbers, and an
// Authorization text's scheme is read into them.
enum RtspAuthType : int {
    authTypeNone = 0,
    authTypeBasic = 1,
    authTypeDigest = 2,
    authTypeAlter = 3, // Basic or Digest, whichever the client answers with
    authTypeWsse = 4,
    authTypeUnset = 5, // a scheme none of the above; a setting not given yet
};

// Setting ids of the RTSP service (setConfig / getConfig). The numbers are
// fixed: hosts store them in their own configuration. Gaps are ids the
// service does not handle.
enum rtsp_svr_config_t : int {
    RtspSvrConfigRtspAuthType = 1,
    RtspSvrConfigRtspOverHttpAuthType = 2,
    RtspSvrConfigKeepAliveSeconds = 4,
    RtspSvrConfigUrlMapProc = 6,
    RtspSvrConfigLiveSrcCreateProc = 7,
    RtspSvrConfigVodSrcCreateProc = 8,
    RtspSvrConfigOnvifPlaybackSdpProc = 11,
    RtspSvrConfigMaxConns = 12,
    RtspSvrConfigStartChannel = 13,
    RtspSvrConfigPWQTEncrypt = 14,
    RtspSvrConfigNeedRtcp = 15,
    RtspSvrConfigTcpSndBufLen = 16,
    RtspSvrConfigTcpRcvBufLen = 17,
    RtspSvrConfigRtspMsgProc = 18,
    RtspSvrConfigExtUrlMapProc = 19,
    RtspSvrConfigOnvifAuthType = 20,
    RtspSvrConfigUdpSendStrategy = 21,
    RtspSvrConfigPlaybackBlock = 22,
    RtspSvrConfigSendFrameEvent = 23,
    RtspSvrConfigOnvifRecvInterval = 24,
    RtspSvrConfigSubcribeRtspState = 25,
    RtspSvrConfigChannelAuth = 26,
    RtspSvrConfigAuthHookProc = 27,
    RtspSvrConfigSRTPEncrypt = 28,
    RtspSvrConfigStreamSendStrategy = 29,
    RtspSvrConfigSndBufLen = 30,
    RtspSvrConfigAuthCreateProc = 31,
    RtspSvrConfigByteOption32 = 32,
    RtspSvrConfigSrcTypeProc = 33,
    RtspSvrConfigTalkSinkCreateProc = 34,
    RtspSvrConfigRtspMsgPreProc = 35,
    RtspSvrConfigByteOption36 = 36,
    RtspSvrConfigSendKeepAliveEnable = 37,
    RtspSvrConfigMediaFlowCalc = 38,
    RtspSvrConfigUdpSndBufLen = 39,
    RtspSvrConfigUdpRcvBufLen = 40,
    RtspSvrConfigZLVEncrypt = 41,
    RtspSvrConfigUrlParserProc = 42,
    RtspSvrConfigSendFrameEventProc = 43,
    RtspSvrConfigListenAddr = 44,
    RtspSvrConfigtransCreateProc = 45,
    RtspSvrConfigLowLatency = 46,
    RtspSvrConfigSyncPts = 47,
    RtspSvrConfigPushStreamSinkCreateProc = 48,
    RtspSvrConfigRtpMaxLen = 49,
    RtspSvrConfigVrqSendPolicy = 50,
    RtspSvrConfigRtspOverHttpReqProc = 51,
    RtspSvrConfigMulticastRtcpEnable = 52,
    RtspSvrConfigMediaCacheEnable = 53,
    RtspSvrConfigRtpExtraNtp = 54,
    RtspSvrConfigSdpInitSpeed = 55,
    RtspSvrConfigSdpInfoConfig = 56,
    RtspSvrConfigTcpSendStrategy = 57,
    RtspSvrConfigLiveNoreuse = 58,
    RtspSvrConfigScaleDropFrame = 59,
    RtspSvrConfigLowLatencyEx = 60,
    RtspSvrConfigSessionEvent = 61,
    RtspSvrConfigClockTime = 62,
    RtspSvrConfigCharMap = 63,
    RtspSvrConfigOXEncrypt3 = 64,
    RtspSvrConfigAudioWeakCheck = 65,
    RtspSvrConfigRtpPtsInitProc = 66,
    RtspSvrConfigRemoteChannelAhead = 67,
    RtspSvrConfigOnvifServiceProc = 68,
    RtspSvrConfigSessionAlive = 69,
    RtspSvrConfigOXEncrypt4 = 70,
    RtspSvrConfigMulticastIgnoreSetupConfig = 71,
    RtspSvrConfigBlock72 = 72,
    RtspSvrConfigByteOption73 = 73,
    RtspSvrConfigVodStreamUtcSupport = 74,
    RtspSvrConfigGBCascadeSupport = 75,
    RtspSvrConfigMulticastRtpOxDisable = 76,
    RtspSvrConfigGBCascadeConfig = 77,
    RtspSvrConfigMTU = 78,
    RtspSvrConfigRtcpNtp = 79,
    RtspSvrConfigByteOption80 = 80,
    RtspSvrConfigByteOption81 = 81,
    // i32: connections that may wait for their first request at one time
    // per listener (default 256, negative: no cap).
    RtspSvrConfigMaxPendingConns = 101,
    // char[256]: the folder below which the "rtsp" console command may
    // write its stream and statistics dumps; empty (default): none.
    RtspSvrConfigDumpFolder = 102,
    // {u32 maxFailures, u32 windowSeconds, u32 holdSeconds}: refused logins
    // from one address within the window before its attempts are held off
    // (default {5, 60, 60}; maxFailures 0: no guard).
    RtspSvrConfigLoginGuard = 103,
    // u8: 1 takes Basic credentials only on TLS connections (default 0).
    RtspSvrConfigBasicOnlyOverTls = 104,
    // i32: seconds from accept within which a connection's first request
    // (and its TLS handshake) must be complete (default 5, at least 1).
    RtspSvrConfigFirstRequestSeconds = 105,
    // i32: connections from one peer address that may wait for their first
    // request at one time per listener (default 32, negative: no cap).
    RtspSvrConfigMaxPendingPerAddress = 106,
    // i32: sessions from one peer address per listener (default 256,
    // negative: no cap).
    RtspSvrConfigMaxSessionsPerAddress = 107,
    // i32: seconds a session that has never played may stay between two
    // requests (default 10, at least 1).
    RtspSvrConfigIdleRequestSeconds = 108,
};

// u32 values of RtspSvrConfigUdpSendStrategy: UDP packets as they come, or
// spread evenly over the frame interval.
namespace RtspUdpSendStrategy {
inline constexpr uint32_t none = 0;
inline constexpr uint32_t uniform = 1;
} // namespace RtspUdpSendStrategy

// Ids of the stream-server library's read-only figures.
enum rtsp_static_config_t : int {
    RtspStaticConfigDataSrcRef = 0,  // users of a data source, by source id
};

// The record of RtspSvrConfigSRTPEncrypt (176 bytes): the SRTP master key
// (and salt) the service writes into SDES "crypto" lines; encrypt type as
// in SrtpKeyConfig.h. Without one, SDES streams are refused.
struct SrtpEncryptConfig {
    uint32_t enctype = 0;
    uint8_t key[128] = {};
    uint32_t keylen = 0; // never above sizeof(key)
    uint8_t reserved[40] = {};
};
static_assert(sizeof(SrtpEncryptConfig) == 176);

} // namespace Corsa
