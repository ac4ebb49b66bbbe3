#pragma once
// The private HTTP streaming server ("Flumen::HttpOxSvr", class id "Local"):
// its own listener (plain or TLS), connections handed over by other
// listeners, the configuration store, stream stops and statistics.

#include "Component/IUnknown.h"
#include "Flumen/Export.h"
#include "Fundus/Reserved.h"
#include "Memory/SharedPtr.h"

#include <json/value.h>

#include <cstdint>
#include <string>

namespace Tessel {
class CSock;
}

namespace Ostrel::Flumen {

// Listener kinds of startServer.
enum httpOxServerType : int {
    httpOxServerNone = 0,  // any value but 1 and 2: no listener of its own
    httpOxServerTcp = 1,   // plain TCP
    httpOxServerTls = 2,   // TLS, configured by the settings document
};

// Configuration ids of setConfig / getConfig; records in HttpOxConfigRecords.h.
enum httpOxServerConfig : int {
    HttpOxSvrConfigUrlProc = 1,              // procedure: URL map
    HttpOxSvrConfigAuthType = 2,             // u32: 0 none, 1 Digest
    HttpOxSvrConfigZLVEncrypt = 3,           // HttpOxZLVEncryptConfig (312)
    HttpOxSvrConfigMaxConns = 4,             // HttpOxMaxConnsConfig (40)
    HttpOxSvrConfigTcpSendBuf = 5,           // u32
    HttpOxSvrConfigRtpMaxLen = 6,            // u32, 500..2000
    HttpOxSvrConfigPlaybackBlock = 7,        // bool (1 byte)
    HttpOxSvrConfigStreamDebug = 8,          // HttpOxStreamDebugConfig (80)
    HttpOxSvrConfigOXEncrypt3 = 9,           // HttpOxOXEncrypt3Config (340)
    HttpOxSvrConfigOXEncrypt4 = 10,          // HttpOxOXEncrypt4Config (80)
    HttpOxSvrConfigStreamControl = 11,       // HttpOxStreamControlStrategy (120)
    HttpOxSvrConfigMulticast = 12,           // get only: CMulticastConfig
    HttpOxSvrConfigUdpSendBuf = 13,          // u32
    HttpOxSvrConfigAuthHookProc = 14,        // procedure: authentication hook
    HttpOxSvrConfigKeepAlive = 15,           // u32 seconds (at least 60 is used)
    HttpOxSvrConfigMediaCacheEnable = 16,    // u32 bits: 1 private frames, 4 RTP
    HttpOxSvrConfigDigestAuth = 17,          // HttpOxDigestAuthConfig (56)
    HpvSvrConfigUdpSendStrategy = 18,        // u32: 0 plain, 1 shaped
    HttpOxSvrConfigVodSourceProc = 19,       // procedure: playback source creation
    HttpOxSvrConfigLiveSourceProc = 20,      // procedure: live source creation
    HttpOxSvrConfigSinkProc = 21,            // procedure: stream sink creation
    HttpOxSvrConfigAuthModuleProc = 22,      // procedure: authentication module creation
    HpvSvrConfigMediaFlowCalc = 23,          // HttpOxMediaFlowCalcConfig (40)
    HpvSvrConfigVRQSendStrategy = 24,        // HttpOxSendPolicyConfig (100)
    HttpOxSvrConfigTrace = 25,               // u8
    HttpOxSvrConfigSyncStart = 26,           // u8
    HttpOxSvrConfigStreamPreemptionEnable = 27, // u8
    // u32 each: seconds from accept by which the first bytes (and a TLS
    // handshake) must have arrived (default 5, 1-3600), and connections one
    // peer address may have waiting (default 32, at least 1).
    HttpOxSvrConfigFirstRequestSeconds = 28,
    HttpOxSvrConfigMaxPendingPerAddress = 29,
    // The web pages (origins) that may read the replies: set with a
    // NUL-terminated text (len counts the NUL), got as a std::string. "*"
    // any (the default), or exact "scheme://host[:port]" origins separated
    // by commas or spaces, echoed with credentials allowed; "" none. A text
    // that is not such a list is refused and changes nothing.
    HttpOxSvrConfigCorsOrigins = 30,
};

inline constexpr int httpOxConfigFirst = 1;
inline constexpr int httpOxConfigLast = 30;

// Kinds of stopSession; only streamStop is served.
enum httpStopType : int {
    httpStopStream = 0,
};

// The record of stopSession(httpStopStream, ...): len must be sizeof.
struct HttpOxStopRecord {
    std::string sessionId; // empty: every session
    int32_t streamKind = 0; // 0 live, 2 talk
};

// Stream kinds of HttpOxStopRecord.
namespace HttpOxStopKind {
inline constexpr int live = 0;
inline constexpr int talk = 2;
} // namespace HttpOxStopKind

// Options of a connection handed over by another listener. The caller fills
// what it knows and zeroes the rest; the session copies the whole record.
struct AddOxSessionOption {
    static constexpr uint32_t flagSet = 1; // the value of a set preAuthenticated or mustProtect
    uint32_t preAuthenticated = 0; // 1: the handing listener authenticated the peer
    uint32_t mustProtect = 0;      // 1: only a TLS or encrypted stream is served
    uint32_t msgEncryptType = 0;   // 1 pre-arranged hand-over, 2 '#'-enveloped messages
    uint64_t pushStartPts = 0;
    uint64_t pushReqPts = 0;
    uint32_t reserved1 = 0;
    uint32_t reserved2 = 0;
    void* msgEncryptInfo = nullptr; // type 1: 8-byte value; type 2: encryption record (400 bytes)
    uint64_t reserved64[3] = {};
};

// Values of AddOxSessionOption::msgEncryptType.
namespace HttpOxMsgEncrypt {
inline constexpr uint32_t none = 0;
inline constexpr uint32_t preArranged = 1;
inline constexpr uint32_t envelope = 2;
} // namespace HttpOxMsgEncrypt

class FLUMEN_API IHttpOxSvr : public Component::IUnknown {
public:
    class FLUMEN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
    };

    IHttpOxSvr() = default;
    IHttpOxSvr(const IHttpOxSvr&) = default;
    IHttpOxSvr& operator=(const IHttpOxSvr&) = default;
    ~IHttpOxSvr() override;

    // Plain listener on port.
    virtual bool startSvr(unsigned short port);
    // Closes the listener; force also ends every pending connection and session.
    virtual bool stopSvr(bool force);
    virtual bool setConfig(httpOxServerConfig id, void* value, int len);
    virtual bool getConfig(httpOxServerConfig id, void* value);
    // A connection another listener accepted, with the bytes it already read.
    // False: refused, the socket stays the caller's.
    virtual bool addNewConnect(Memory::TSharedPtr<Tessel::CSock>& sock, const char* buf, int len,
                               AddOxSessionOption* option);
    virtual bool startServer(httpOxServerType type, unsigned short port, Json::Value settings);
    virtual bool isHttpPrivateRequest(const char* buf, int len);
    virtual bool stopSession(httpStopType type, void* value, int len);
    virtual int getStatisticInfo(Json::Value& out);
    virtual int getStatisticInfoDetail(Json::Value& out);

    FUNDUS_RESERVED_SLOTS(22)
};

} // namespace Ostrel::Flumen

// "Flumen::HttpOxSvr" and the unicast media session "Flumen::Mediasession"
// ("Local.unicast").
FLUMEN_API void initFlumenHttpOxSvrComponent();
// The shared multicast media session "Flumen::Mediasession" ("Local.multicast").
FLUMEN_API void initFlumenHttpOxMulticastComponent();
