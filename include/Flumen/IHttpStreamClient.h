#pragma once
// The private HTTP streaming client as the host sees it: the component
// "Flumen::HttpStreamClient" (class id "Local") pulls live, playback and
// download streams from another device and pushes or talks back to it.
// Use: setConfig as needed, one init / initExt, play / pause / put_frame,
// then close before the object is released.

#include "Component/IUnknown.h"
#include "Corsa/MediaFrame.h"
#include "Flumen/Export.h"
#include "Flumen/IStreamAdaptor.h"
#include "Flumen/ISessionState.h"
#include "Flumen/RtspClientSession.h"
#include "Flumen/SdpMaker.h"
#include "Fundus/Function.h"
#include "Fundus/Reserved.h"
#include "Memory/SharedPtr.h"
#include "Tessel/Sock.h"
#include "Tessel/SockAddr.h"

#include <json/value.h>

#include <cstdint>
#include <string>

namespace Corsa {
struct RtpStatistics;
}

namespace Ostrel::Flumen {

// Keys of IHttpStreamClient::setConfig; each takes the record named beside
// it with exactly that record's length.
enum httpOxClientConfig : int {
    HttpoxclientConfigServerInfo = 1,           // HttpOxServerInfo
    HttpoxclientConfigAuthorization = 2,        // HttpOxAuthorization
    HttpoxclientConfigDataProc = 3,             // HttpOxDataProc
    HttpoxclientConfigPacketType = 4,           // uint32_t: 0 private frames, 1 RTP
    HttpoxclientConfigKeepAliveInterval = 5,    // int32_t seconds
    HttpoxclientConfigRecvBuffer = 6,           // int32_t bytes
    HttpoxclientConfigUsePrivateMethod = 7,     // uint8_t
    HttpoxclientConfigAppendHeader = 8,         // HttpOxHeader
    HttpoxclientConfigPlayParam = 9,            // httpOxRangeInfo
    HttpoxclientConfigSendBuffer = 10,          // int32_t bytes
    HttpoxclientConfigStreamInfo = 11,          // HttpOxStreamInfo
    HttpoxclientConfigZLVEncrypt = 12,          // 312-byte record
    HttpoxclientConfigOXEncrypt3 = 13,          // 340-byte record
    HttpoxclientConfigSendBlock = 14,           // uint8_t
    HttpoxclientConfigOXEncrypt4 = 15,          // 80-byte record
    HttpoxclientConfigTraceLevel = 16,          // uint32_t 1 normal, 2 debug
    HttpoxclientConfigTransportStrategy = 17,   // HttpOxTransportStrategy
    HttpoxclientConfigRecvPolicy = 18,          // HttpOxRecvPolicy
    HttpoxclientConfigRecvMediaOption = 19,     // uint8_t
    HttpoxclientConfigExtraPath = 20,           // HttpOxExtraPath
    HttpoxclientConfigTransformatParam = 21,    // HttpOxTransformatParam
    HttpoxclientConfigRealTimeRecv = 22,        // uint8_t
    HttpoxclientConfigPaasPushMode = 23,        // uint8_t
    HttpoxclientConfigPaasHeader = 24,          // HttpOxHeader
    HttpoxclientConfigSessionTracerEnable = 25, // uint8_t
    HttpoxclientConfigFlowEnable = 26,          // uint8_t
    HttpoxclientConfigCrossFileEnable = 27,     // uint8_t
    HttpoxclientConfigStreamTimeout = 28,       // int32_t seconds
    HttpoxclientConfigStreamVerifyEnable = 29,  // uint8_t
    HttpoxclientConfigMsgEncrypt = 30,          // the message-encryption record, any length
    HttpoxclientConfigDataProcExt = 31,         // HttpOxDataProcExt
    HttpoxclientConfigStreamAdapt = 32,         // StreamAdaptorConfig
};

// Keys of IHttpStreamClient::getInfo.
enum httpPrivateClientInfo : int {
    PrivateClientInfoInitInfo = 0,     // HttpOxInitInfo
    PrivateClientInfoSessionState = 1, // Json::Value
    PrivateClientInfoTraceInfo = 2,    // Json::Value
    PrivateClientInfoUnlinkInfo = 3,   // char buffer, at least 2 bytes
    PrivateClientInfoFileInfo = 4,     // HttpOxFileInfo
};

// Notices posted to the owner's handler (message code, 32-bit value).
namespace HttpClientNotice {
inline constexpr unsigned failed = 0x4000;         // value: error code
inline constexpr unsigned streamStarted = 0x4001;  // value: file range in seconds, -1 unknown
inline constexpr unsigned fileOver = 0x4002;
inline constexpr unsigned pauseAnswered = 0x4003; // value: track
inline constexpr unsigned playAnswered = 0x4004;  // value: track (0 for the platform push)
inline constexpr unsigned authSalt = 0x4005;
inline constexpr unsigned liveOver = 0x4006;
inline constexpr unsigned talkStopped = 0x4007;
inline constexpr unsigned liveCountDown = 0x4008;  // value: seconds left
inline constexpr unsigned vodCountDown = 0x4009;   // value: seconds left
inline constexpr unsigned initInfoReady = 0x400A;  // value: track
inline constexpr unsigned flowCountDown = 0x400B;  // value: seconds left
inline constexpr unsigned uploadInfoReady = 0x400C;
inline constexpr unsigned liveStopped = 0x4010;
inline constexpr unsigned userDefined = 0x4011;    // value: the server's code
inline constexpr unsigned unlinked = 0x4012;       // value: error code, 0 unknown
inline constexpr unsigned streamStalled = 0x4013;  // value: 0x025A0028
} // namespace HttpClientNotice

// Error codes carried by HttpClientNotice::failed: main cause << 16 | detail.
namespace HttpClientError {
inline constexpr uint32_t code(uint32_t main, uint32_t detail) { return (main << 16) | (detail & 0xFFFF); }
inline constexpr uint32_t detailOf(uint32_t code) { return code & 0xFFFF; }
inline constexpr uint32_t badRequest = 0x01900000;
inline constexpr uint32_t unauthorized = 0x01910000;
inline constexpr uint32_t accountBlocked = 0x0191000B;
inline constexpr uint32_t forbidden = 0x01930000;
inline constexpr uint32_t channelAuthFailed = 0x01930002;
inline constexpr uint32_t passwdUnitFailed = 0x01930003;
inline constexpr uint32_t notFound = 0x01940000;
inline constexpr uint32_t timeout = 0x01980000;       // no sign of life; | track for a request time-out
inline constexpr uint32_t unsupportedTransport = 0x01CD000A;
inline constexpr uint32_t serverError = 0x01F40000;
inline constexpr uint32_t separateFailed = 0x01F4000E;
inline constexpr uint32_t sourceStartFailed = 0x01F4001C;
inline constexpr uint32_t sinkDropFrame = 0x01F40020;
inline constexpr uint32_t sinkStoreFailed = 0x01F40021;
inline constexpr uint32_t unavailable = 0x01F70000;
inline constexpr uint32_t remoteClosed = 0x01F70001;
inline constexpr uint32_t overMaxConnect = 0x01F70004;
inline constexpr uint32_t exceedFlowLimit = 0x01F70006;
inline constexpr uint32_t overP2PMaxConnect = 0x01F70007;
inline constexpr uint32_t talkCheckFailed = 0x01F70008;
inline constexpr uint32_t talkBusyLine = 0x01F70009;
inline constexpr uint32_t talkHungUp = 0x01F70022;
inline constexpr uint32_t liveBusyLine = 0x01F70023;
inline constexpr uint32_t streamOccupied = 0x01F70029;
inline constexpr uint32_t connectFailed = 0x01F80000;
inline constexpr uint32_t connectTimeout = 0x01F8000F;
inline constexpr uint32_t socketException = 0x01F80010;
inline constexpr uint32_t udtFailed = 0x01F80024;
inline constexpr uint32_t sendError = 0x0259000C;
inline constexpr uint32_t sendTimeout = 0x0259000D;
inline constexpr uint32_t encryptFailed = 0x025A0011;
inline constexpr uint32_t streamStalled = 0x025A0028;
inline constexpr uint32_t deviceSleep = 0x025B0026;
inline constexpr uint32_t deviceSwitchSim = 0x025B0027;
inline constexpr uint32_t internal = 0x03E80000;
inline constexpr uint32_t keyMismatch = 0x03E80005; // received frames carry another key
inline constexpr uint32_t sessionStarting = 0x00C80025; // the tracer's exit code while the session runs
// Details of the codes made from the server's exit cause: the first of each
// run of causes that follow each other on the wire.
inline constexpr uint32_t serverExitStopDetail = 18;        // stop .. keep-alive time-out: 18 ..
inline constexpr uint32_t serverExitSeparatorDetail = 23;
inline constexpr uint32_t serverExitNotFoundDetail = 24;    // not found, SDP failed: 24, 25
inline constexpr uint32_t serverExitPlayFailedDetail = 26;  // play failed .. bad transport: 26 ..
inline constexpr uint32_t serverExitServerStopDetail = 31;
} // namespace HttpClientError

// Event-mask bits of HttpOxStreamInfo.
namespace HttpClientEventMask {
inline constexpr uint32_t startSuccess = 1;
inline constexpr uint32_t disconnect = 2;
inline constexpr uint32_t startFailure = 4;
inline constexpr uint32_t lostFrames = 8;
inline constexpr uint32_t frameDelay = 16;
inline constexpr uint32_t playReport = 32;
} // namespace HttpClientEventMask

using HttpClientFrameProc = Fundus::TFunction2<void, int, Corsa::CMediaFrame&>;
using HttpClientFrameProcExt = Fundus::TFunction3<int, int, Corsa::CMediaFrame&, StreamFeedbackInfo&>;
using HttpClientMsgProc = Fundus::TFunction1<void, const char*>;
using HttpClientMsgProcExt = Fundus::TFunction3<void, void*, const char*, void*>;

struct HttpOxServerInfo {
    std::string ip;
    uint16_t port = 0;
    uint8_t reserved[48 - 8 - sizeof(std::string)] = {};
};

struct HttpOxAuthorization {
    std::string user;
    std::string password;
    bool wsse = true;           // build a WSSE authorization for the first request
    std::string wssePassword;   // the secret input of the password digest
    std::string wsseCreated;    // the digest's "Created" value
    uint8_t reserved[168 - 8 - 4 * sizeof(std::string)] = {};
};

struct HttpOxDataProc {
    uint32_t dstPacketType = 0; // must be 0
    HttpClientFrameProc proc;
};

struct HttpOxDataProcExt {
    uint32_t dstPacketType = 0; // must be 0
    HttpClientFrameProc proc;
    HttpClientFrameProcExt procExt; // used when proc is empty
    uint32_t words[4] = {};
    uint64_t longWords[4] = {};
};

struct HttpOxStreamInfo {
    ISessionState::ReportProc reportProc;
    std::string requestId;
    uint32_t eventMask = 0;      // HttpClientEventMask bits
    uint32_t lostDuration = 60;  // seconds
    uint64_t startTime = 0;      // ms; 0: the time of init
    uint32_t words[6] = {};
    const char* streamId = nullptr;
    uint64_t longWords[3] = {};
};

struct HttpOxCrossFileInfo {
    std::string url; // the file to continue with
};

// Play parameters (play and setConfig key 9).
struct httpOxRangeInfo {
    int32_t rangeType = 255; // 0 time range, 1 frame range, 255 none
    double rangeStart = 0.0;
    double rangeEnd = -1.0;  // -1.0: open
    uint8_t useScale = 0;    // speed is a scale
    float speed = 1.0f;
    int32_t frame = 0;       // non-zero: frame-accurate playback
    int32_t operId = 0;
    uint8_t reserved[88] = {};
    HttpOxCrossFileInfo* crossFile = nullptr;
    uint8_t reserved2[56] = {};
};

struct HttpOxTransportStrategy {
    uint32_t words[5] = {1, 0, 0, 8192, 0};
    uint8_t reserved[80] = {};
};
static_assert(sizeof(HttpOxTransportStrategy) == 100);

struct HttpOxRecvPolicy {
    uint8_t enable = 0;
    float factor = 2.5f;
    uint32_t words[8] = {};
    uint64_t longWords[2] = {};
};
static_assert(sizeof(HttpOxRecvPolicy) == 56);

struct HttpOxTransformatParam {
    uint8_t enable = 1; // 0 with talk: no receive converter for the back channel
    uint32_t words[4] = {};
    uint64_t longWords[4] = {};
};
static_assert(sizeof(HttpOxTransformatParam) == 56);

struct HttpOxExtraPath {
    uint8_t enable = 0;
    Tessel::CSockAddrStorage address;
    const char* name = nullptr;
    Memory::TSharedPtr<Tessel::CSock> sock;
    int32_t value = 0;
};

struct HttpOxHeader {
    std::string name;
    std::string value;
    uint8_t reserved[80 - 2 * sizeof(std::string)] = {};
};

// getInfo key 0: milestones of the start in ms (0: not reached).
struct HttpOxInitInfo {
    uint64_t connectRequest = 0;
    uint64_t connectReply = 0;
    uint64_t request = 0;
    uint64_t reply = 0;
    uint8_t reserved[48] = {};
    int32_t initCost = 0; // never below 0
    std::string detailCost;
    uint8_t reserved2[168 - 88 - sizeof(std::string)] = {};
};
static_assert(sizeof(HttpOxInitInfo) == 168);

// getInfo key 4.
struct HttpOxFileInfo {
    int32_t range = -1; // seconds, -1 unknown
    uint64_t size = 0;
};
static_assert(sizeof(HttpOxFileInfo) == 16);

// The platform record of initExt in platform push mode.
struct HttpOxPaasInfo {
    std::string url;
    Json::Value body;
    uint32_t words[8] = {};
    uint64_t longWords[8] = {};
};

struct httpOxConnectInfo {
    const char* requestId = nullptr;
    uint32_t requestIdLen = 0;
    const char* localIp = nullptr;
    uint32_t localIpLen = 0;
    uint16_t localPort = 0;
    const char* peerIp = nullptr;
    uint32_t peerIpLen = 0;
    uint16_t peerPort = 0;
};

// Events of handleEvent.
namespace HttpClientEventType {
inline constexpr uint32_t none = 0;
inline constexpr uint32_t switchStream = 1;
} // namespace HttpClientEventType

struct FLUMEN_API IHttpClientEventParam {
    virtual ~IHttpClientEventParam();
    uint32_t type = HttpClientEventType::none;
    uint32_t reserved[7] = {};
};

// Values of SwitchStreamEventParam::mode.
namespace SwitchStreamMode {
inline constexpr int32_t adaptOff = 0; // as any value but adaptOn
inline constexpr int32_t adaptOn = 1;
} // namespace SwitchStreamMode

struct FLUMEN_API SwitchStreamEventParam : IHttpClientEventParam {
    SwitchStreamEventParam() { type = HttpClientEventType::switchStream; }
    ~SwitchStreamEventParam() override;
    int32_t level = -1; // the adaptor's level id; < 0 none
    int32_t mode = SwitchStreamMode::adaptOn;
};

struct FLUMEN_API IHttpClientEventResult {
    virtual ~IHttpClientEventResult();
};

class FLUMEN_API IHttpStreamClient : public Component::IUnknown {
public:
    class FLUMEN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
    };

    using MsgProc = HttpClientMsgProc;
    using MsgProcExt = HttpClientMsgProcExt;

    IHttpStreamClient() = default;
    IHttpStreamClient(const IHttpStreamClient&) = default;
    IHttpStreamClient& operator=(const IHttpStreamClient&) = default;

    virtual int init(const char* url, long ownerId, Memory::TSharedPtr<Tessel::CSock>& sock, MsgProc msgProc,
                     bool flag);
    virtual int init(const char* url, long ownerId, Tessel::CSock::SOCKET_TYPE sockType, MsgProc msgProc,
                     void* extra);
    virtual int setConfig(httpOxClientConfig key, void* value, int len);
    virtual int getConfig(httpOxClientConfig key, void* value, int len);
    virtual int close();
    virtual int pause();
    virtual int play(const httpOxRangeInfo& range);
    virtual int getAuthsalt(const char** salt, void* reserved);
    virtual int initStreamMode(const char* url, int mode, int type, unsigned int trackidFlags, void* reserved);
    virtual int initSdp(bool flag, VideoEncodeInfo& video, AudioEncodeInfo& audio, void* reserved);
    virtual int initSdp(bool flag, AudioEncodeInfo& talkAudio, void* reserved);
    virtual int getMediaEncode(AudioEncodeInfo& out, void* reserved);
    virtual int enableMedia(unsigned int flags, const char* url, void* reserved);
    virtual int disableMedia(unsigned int flags, const char* url, void* reserved);
    virtual int put_frame(int trackId, Corsa::CMediaFrame& frame, void* reserved);
    virtual int getConnectInfo(httpOxConnectInfo& info);
    virtual int getSdpInfo(std::string& sdp);
    virtual int streamControl(const char* url, void* reserved);
    virtual int initExt(const char* url, long ownerId, Memory::TSharedPtr<Tessel::CSock>& sock, void* user,
                        MsgProcExt msgProcExt, bool flag, void* reserved);
    virtual int initExt(const char* url, long ownerId, Tessel::CSock::SOCKET_TYPE sockType, void* user,
                        MsgProcExt msgProcExt, void* extra, void* paasInfo);
    virtual int getRtpStatInfo(int mediaIndex, Corsa::RtpStatistics& stats);
    virtual int getInfo(httpPrivateClientInfo key, void* value, int len);
    virtual int initBackSdp(bool flag, VideoEncodeInfo& video, AudioEncodeInfo& audio, void* reserved);
    virtual int GetStatisticInfo(int& kind, uint64_t& first, uint64_t& second);
    virtual int getStreamVerifyInfo(StreamVerifyInfo* info);
    virtual int setIFrame();
    virtual int announce(const Json::Value& info);
    virtual int handleEvent(const IHttpClientEventParam& param, IHttpClientEventResult* result);
    FUNDUS_RESERVED_SLOTS(4)

protected:
    ~IHttpStreamClient() override;
};

} // namespace Ostrel::Flumen

// Registers "Flumen::HttpStreamClient" (once; later calls only log). C
// linkage: hosts of the plain function interface call it too.
extern "C" FLUMEN_API void initFlumenHttpStreamClientComponent();
