#pragma once

#include "Flumen/Export.h"

#include "Corsa/MediaFrame.h"
#include "Corsa/RangeInfo.h"
#include "Corsa/RtspClientTypes.h"
#include "Fundus/Function.h"
#include "Memory/SharedPtr.h"
#include "Tessel/Sock.h"

#include <cstdint>
#include <string>

namespace Json {
class Value;
}

namespace Corsa {
class CSdpParser;
struct RtpStatistics;
} // namespace Corsa

namespace Ostrel::Flumen {

class CRtspClientSession_IF;

// Keys of CRtspClientSession::getInfo; each demands its own value record.
enum RtspClientInfo : int {
    RtspClientInfoTimes = 0,     // RtspClientTimesInfo, length sizeof(RtspClientTimesInfo) (168)
    RtspClientInfoUserInfo = 1,  // RtspClientUserInfo, length sizeof(RtspClientUserInfo) (96)
    RtspClientInfoEventJson = 2, // a Json::Value, length sizeof(Json::Value)
};

// Milestones of a session in milliseconds of the monotonic clock (0: not
// reached yet), and the server's own start-up cost.
struct RtspClientTimesInfo {
    uint64_t firstRequestSent;
    uint64_t firstAnswer;         // first message after the first request
    uint64_t firstPlaySent;
    uint64_t firstPlayAnswer;     // first message after the first PLAY
    uint64_t firstMediaEvent10;
    uint64_t firstMediaEvent19;
    uint64_t firstMediaEvent24;
    uint64_t unused[2];
    uint32_t initCost;            // 0 not known yet, 0xFFFFFFFF the server sent none
    std::string initCostDetail;
    uint8_t reserved[168 - 80 - sizeof(std::string)];
};

// The user-defined answer of the server's last reply.
struct RtspClientUserInfo {
    int32_t userCode;             // -1 when none came
    std::string userDetail;
    uint8_t reserved[96 - 8 - sizeof(std::string)];
};

// How a session's stream is decrypted, as its verification facts say: not
// at all, by the negotiated-key adapter, or by one of the option decryptors.
namespace StreamDecryptState {
inline constexpr int32_t none = 0;
inline constexpr int32_t keyAdapter = 1;  // the negotiated-key media adapter
inline constexpr int32_t zlvEncrypt = 2;  // clientConfigZLVEncrypt, "Local.ZLVEncrypt"
inline constexpr int32_t oxEncrypt3 = 3;  // clientConfigOXEncrypt3
inline constexpr int32_t oxEncrypt4 = 4;  // clientConfigOXEncrypt4
inline constexpr int32_t pvEncrypt5 = 5;  // clientConfigPVEncrypt5
} // namespace StreamDecryptState

// Stream verification facts of a session (present after option
// clientConfigStreamVerifyEnable).
struct StreamVerifyInfo {
    int32_t verifyWord;     // left 0 by the RTSP client
    int32_t packetType;     // the session's packing, -1 before it is known
    int32_t decryptState;   // StreamDecryptState
    int32_t socketType;     // 1 TCP, 5 UDT, 8 TLS, 9 QUIC, 10 KWRT; -1 before the connection
    int32_t extra;          // not written by the RTSP client
};

// Option ids of CRtspClientSession::setConfig.
enum RtspClientConfigOption : int {
    clientConfigStatisticsFlag = 0,
    clientConfigKeepAliveMethod = 1,
    clientConfigKeepAliveInterval = 2,
    clientConfigOnvifBackChannel = 3,
    clientConfigEncrypt = 4,
    clientConfigRecvBuf = 5,
    clientConfigSetOptimizingFlag = 6,
    clientConfigSetPacketType = 7,
    clientConfigFirstRequest = 8,
    clientConfigMediaNotify = 9,
    clientConfigVrqStrategy = 10,
    clientConfigRedirDisable = 11,
    clientConfigSetRtpNonstandard = 12,
    clientConfigDisorderWindow = 13,
    clientConfigWaitMessageTimeout = 14,
    clientConfigGetExtraError = 15,
    clientConfigSendBuf = 16,
    clientConfigMulticastSrcFilter = 17,
    clientConfigStreamInfo = 18,
    clientConfigSetInitFrameUtc = 19,
    clientConfigTOS = 20,
    clientConfigChannelInfo = 21,
    clientConfigOXEncrypt3 = 22,
    clientCloseAuthRetry = 23,
    clientConfigRecvFrameRateStat = 24,
    clientConfigSetupExtraMedia = 25,
    clientConfigSetRemoteTimeInfo = 26,
    clientConfigOXEncrypt4 = 27,
    clientConfigTraceLevel = 28,
    clientConfigRecvPolicy = 29,
    clientConfigRealTimeRecv = 30,
    clientConfigRtpStatEnable = 31,
    clientConfigGBRequire = 32,
    clientConfigMultiPath = 33,
    clientConfigRtspOverHttpBackStreamByGet = 34,
    clientConfigSetUtcByPts = 35,
    clientConfigStreamTimeout = 36,
    clientConfigZLVEncrypt = 37,
    clientConfigUdpConnect = 38,
    clientConfigUdpPortRange = 39,
    clientConfigTransformat = 40,
    clientConfigCheckAliveInterval = 41,
    clientConfigGMDecrypt = 42,
    clientConfigUnassigned = 43, // no option: setConfig refuses it
    clientConfigRtpStatEx = 44,
    clientConfigRtpDiscardFrameIfLost = 45,
    clientConfigNackSender = 46,
    clientConfigSupRawTrans = 47,
    clientConfigSessionTracerEnable = 48,
    clientConfigFlowEnable = 49,
    clientConfigPVEncrypt5 = 50,
    clientConfigSessionWithPackType = 51,
    clientConfigStreamVerifyEnable = 52,
    clientConfigSetupMedia = 53,
    clientConfigSdpCallbackEnable = 54,
    clientConfigForcePVPackField = 55,
    clientConfigPeerMileStone = 56,
    clientConfigOptionCount = 57,
};

// clientConfigKeepAliveMethod: OPTIONS or GET_PARAMETER by their RTSP method
// numbers (0 and 9), or this: choose by the server's Public header.
inline constexpr int clientAliveMethodFromServer = -1;

// clientConfigTraceLevel: what the servers' trace headers ask for.
inline constexpr int clientTraceNormal = 1;
inline constexpr int clientTraceDebug = 2;

// Value records of the setConfig options that take one (the exact length an
// option demands is the size of its record).

// clientConfigFirstRequest: the method to send first (2 ANNOUNCE for a push)
// and the CSeq to count from.
struct RtspClientFirstRequest {
    int32_t method;
    int32_t startCseq;
    uint8_t reserved[32];
};

// clientConfigMediaNotify: bit 0 of enable switches the media notice on;
// proc is called (1, 0, 0) when the media session reports it.
struct RtspClientMediaNotify {
    uint8_t enable;
    Fundus::TFunction3<void, int, void*, void*> proc;
    uint8_t reserved[72 - 8 - sizeof(Fundus::TFunction3<void, int, void*, void*>)];
};

// clientConfigStreamInfo: what the session-state reporter reports and how.
struct RtspClientStreamInfo {
    Fundus::TFunction1<void, Json::Value&> reportProc;
    std::string requestInfo; // sent as x-pcs-request-id when not empty
    uint8_t requestInfoPad[40 - sizeof(std::string)];
    uint32_t eventmask;      // 1 start, 2 disconnect, 4 start failed, 8 lost frames, 16 delays, 32 later plays
    int32_t lostDuration;    // seconds, > 0 when bit 8 is set
    uint32_t values[8];
    const char* streamId;    // sent as x-pcs-stream-id when not null
    void* reservedWords[3];
};

// clientConfigSetRemoteTimeInfo: the server's time zone and daylight-saving rules.
struct RtspClientRemoteTime {
    int32_t year, month, day, weekday, hour, minute;
    int32_t unused[6];
};
struct RtspClientRemoteTimeInfo {
    int32_t timeZone;
    uint8_t dst;
    RtspClientRemoteTime dstStart;
    RtspClientRemoteTime dstEnd;
    int16_t dstStartBias;
    int16_t dstEndBias;
    uint8_t reserved[152 - 108];
};

// clientConfigGBRequire: the cascade media connection. The media mode says
// whether the client makes the media link itself or is given its address
// and port; the TCP mode whether the link connects or listens.
namespace GBMediaMode {
inline constexpr int32_t none = 0;
inline constexpr int32_t clientLink = 1;
inline constexpr int32_t addressGiven = 2;
} // namespace GBMediaMode
namespace GBTcpMode {
inline constexpr int32_t active = 0;
inline constexpr int32_t passive = 1;
} // namespace GBTcpMode
struct RtspClientGBRequire {
    int32_t mediaMode; // GBMediaMode
    std::string mediaIp;
    int32_t mediaPort;
    int32_t tcpMode; // GBTcpMode
    uint8_t reserved[104 - 16 - sizeof(std::string)];
};

// clientConfigMultiPath: one more path of a UDT connection (add 0: nothing).
struct RtspClientMultiPath {
    uint8_t add;
    Tessel::CSockAddrStorage address;
    const char* name;
    Memory::TSharedPtr<Tessel::CSock> sock;
    int32_t value;
};

// clientConfigNackSender: retransmission requests over UDP.
struct RtspClientNackSender {
    uint8_t enable;
    int32_t value;
    uint8_t flag;
    uint8_t reserved[48 - 12];
};

// clientConfigUdpPortRange (also used for the buffer pairs of
// clientConfigRecvBuf / clientConfigSendBuf: first UDP, second TCP).
struct RtspClientIntPair {
    int32_t first;
    int32_t second;
};

static_assert(sizeof(RtspClientTimesInfo) == 168 && sizeof(RtspClientUserInfo) == 96);
static_assert(sizeof(StreamVerifyInfo) == 20 && sizeof(RtspClientFirstRequest) == 40);
static_assert(sizeof(void*) != 8 || (sizeof(RtspClientMediaNotify) == 72 && sizeof(RtspClientStreamInfo) == 144 &&
                                     sizeof(RtspClientGBRequire) == 104));
static_assert(sizeof(RtspClientRemoteTimeInfo) == 152 && sizeof(RtspClientNackSender) == 48);

using RtspTalkInfoProc = Fundus::TFunction1<int, const Corsa::TalkInfo&>;
using RtspRtcpProc = Fundus::TFunction3<void, int, const unsigned char*, int>;
using RtspReqExtInfoProc = Fundus::TFunction2<void, Corsa::RtspMethod, Corsa::RtspReqExtMsg&>;
using RtspDataProc = Fundus::TFunction2<void, int, Corsa::CMediaFrame&>;
using RtspMessageProc = Fundus::TFunction1<void, const char*>;
using RtspMessageProcEx = Fundus::TFunction3<void, void*, const char*, void*>;

// One RTSP client session, as a handle on its engine.
//
// Life: create() makes it, close() ends it (and frees the handle at once; the
// engine finishes on its reactor). Never delete it.
// Order for a pull: create; setConfig / setRtspMsgHeadField / setAuthorization
// / reg...CallBack; one init; wait for MSG_RTSP_READY at the owner;
// attachDataProc per track; play; pause / play / stop / queries; close.
// A push: setPushMode and initSdp before init, record instead of play, put.
// Threads: commands on the caller's threads; the owner's messages, data
// procedures and callbacks arrive on reactor threads. The handle has no lock.
// When the engine could not be made every operation logs and fails.
class FLUMEN_API CRtspClientSession {
public:
    struct RtspConnectInfo {
        const char* requestId;
        int32_t requestIdLength;
        const char* localAddr;
        int32_t localAddrLength;
        uint16_t localPort;
        const char* remoteAddr;
        int32_t remoteAddrLength;
        uint16_t remotePort;
    };

    // transProtocol: 0 and 3 UDP unicast, 1 TCP, 2 UDP multicast, 4 RTSP in
    // HTTP (privatePacking then taken as true). Null for any other number.
    // privatePacking: the session takes the library's private packing.
    static CRtspClientSession* create(int transProtocol, bool privatePacking);

    CRtspClientSession& operator=(const CRtspClientSession& other);

    int setPushMode();
    // Push mode: the first frame of each medium builds the announced description.
    int initSdp(const Corsa::CMediaFrame& frame, int mediaIndex);

    int init(const char* url, long ownerId, int fd, bool flag, const RtspMessageProc& proc);
    int init(const char* url, long ownerId, void* user, const RtspMessageProcEx& proc, int fd, bool flag,
             void* reserved);
    int init(const char* url, long ownerId, Tessel::CSock::SOCKET_TYPE socketType,
             Memory::TSharedPtr<Tessel::CSock>& sock, void* extra, bool flag, const RtspMessageProc& proc);
    int init(const char* url, long ownerId, Tessel::CSock::SOCKET_TYPE socketType,
             Memory::TSharedPtr<Tessel::CSock>& sock, void* user, const RtspMessageProcEx& proc, void* extra,
             bool flag, void* reserved);

    int attachDataProc(int track, const RtspDataProc& proc);
    int detachDataProc(int track);
    int play(int track);
    int record(int track);
    int inquirePause();
    int startAliveTimer();
    int pause();
    // TEARDOWN of one track (its control URL), or of the session for -1.
    int stop(int track);
    // Ends the session and frees this handle.
    void close();

    void setAuthorization(const char* user, const char* password);
    void setUserAuth(std::string& text);
    int setSetupInfo(int track);
    int setPlayInfo(const Corsa::RangeInfo& range, float speed, bool scale);
    int getPlayInfo(Corsa::RangeInfo& range);
    int getSdpInfo(char* buffer, int& length);
    int setSdpInfo(const char* sdp, int length);
    int setSdpParser(Corsa::CSdpParser* parser);
    const Corsa::CSdpParser* getSdpParser();

    // method: 0..10 (10 every request); mode 'a' append, 'l' line after,
    // 'p' prepend, 'r' replace.
    int setRtspMsgHeadField(int method, const char* name, const char* value, char mode);
    int sendRtspUserMsg(int method, const char* body);
    int sendRtspUserMsgExt(int method, const char* body, int length);
    // option: RtspClientConfigOption; value of the exact length the option demands.
    int setConfig(int option, const void* value, int length);
    int getConnectInfo(RtspConnectInfo& info);
    int getErrorCode(int* code);

    void regTalkInfoCallBack(const RtspTalkInfoProc& proc);
    void regRtcpCallBack(const RtspRtcpProc& proc);
    void regReqExtInfoCallBack(const RtspReqExtInfoProc& proc);

    int put(Corsa::CMediaFrame& frame);
    int put(Corsa::CMediaFrame& frame, int track);
    void setChannelId(int id);
    bool setIFrame();
    unsigned int getSsrc(int track);
    long getId();
    int getRtpStatInfo(int track, Corsa::RtpStatistics& statistics);
    int getInfo(RtspClientInfo key, void* value, int length);
    int GetStatisticInfo(int& kind, uint64_t& first, uint64_t& second);
    int getStreamVerifyInfo(StreamVerifyInfo* info);

private:
    CRtspClientSession();
    ~CRtspClientSession();
    CRtspClientSession(const CRtspClientSession&) = delete;

    CRtspClientSession_IF* m_impl = nullptr;
};

} // namespace Ostrel::Flumen
