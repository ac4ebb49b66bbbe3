#pragma once
// The HLS server: settings, the exported service and the host's HLS
// components ("Flumen::HlsKey", "RemoteDevVideoEnc" is in platform/hostapi).

#include "Component/IUnknown.h"
#include "Flumen/Export.h"
#include "Fundus/Function.h"
#include "Memory/SharedPtr.h"
#include "Fundus/Reserved.h"

#include <cstdint>
#include <string>

namespace Tessel {
class CSock;
}

namespace Json {
class Value;
}

namespace Ostrel::Flumen {

// The server a serverType argument picks.
namespace HlsServerType {
inline constexpr int plain = 0;
inline constexpr int tls = 1;
} // namespace HlsServerType

enum hls_svr_config_t : int {
    HlsConfigSlice = 0,
    HlsConfigUnsupported = 1, // refused: setConfig logs it and changes nothing
    HlsConfigCrossDomain = 2,
    HlsConfigM3u8Proc = 3,
    HlsConfigTsInitType = 4,
    HlsConfigAliveTime = 5,
    HlsConfigCharMap = 6,
    HlsConfigEndSingleChar = 7,
    HlsConfigMaxSessionConns = 8,
    HlsConfigTsSegProc = 9,
    HlsConfigVodSegUnique = 10,
    HlsConfigHttpHead = 11,
    HlsConfigPortService = 12,
    HlsConfigAuthProc = 13,
    HlsConfigUrlMapProc = 14,
    HlsConfigAuth = 15,
    HlsConfigFlowStat = 16,
    HlsConfigDisconnect = 17,
    HlsConfigSpeed = 18,
    HlsConfigHostInfo = 19,
    HlsConfigConnectionClose = 20,
    HlsConfigTcpSndLen = 21,
    HlsConfigReplayDelayTsNumEx = 22,
    HlsConfigTrunked = 23,
    HlsConfigHostProc = 24,
    HlsConfigSessionDuration = 25,
    HlsConfigVodETag = 26,
    // Bounds of the server (uint64 each): connections whose first request is
    // not complete yet (default 256), and bytes queued on one connection
    // before it is closed (0: four of its largest segments, at least 1 MiB).
    HlsConfigMaxPendingConns = 27,
    HlsConfigMaxQueuedBytes = 28,
    // Intake bounds (int32 each): seconds from accept by which a first
    // request (and TLS handshake) must be complete (default 5, 1-3600);
    // waiting connections one peer address may hold (default 32), and
    // sessions it may hold (default 256; one more is answered 503).
    HlsConfigFirstRequestSeconds = 29,
    HlsConfigMaxPendingPerAddress = 30,
    HlsConfigMaxSessionsPerAddress = 31,
    // The web pages (origins) that may read the replies (const char*): "*"
    // any (the default), or exact "scheme://host[:port]" origins, separated
    // by commas or spaces, which are echoed with credentials allowed; "" none.
    // A text that is not such a list is refused and changes nothing.
    HlsConfigCorsOrigins = 32,
    HlsConfigCount = 33,
};

// Bits of HlsConfigPortService (uint32): the server's own two ports, and
// the offer of port sharing to the host's web server ("WebApp").
namespace HlsPortService {
inline constexpr uint32_t ownPorts = 1u << 0;
inline constexpr uint32_t webAppShare = 1u << 1;
} // namespace HlsPortService

struct HlsSliceConfig {
    int32_t tsliveduration = 10;
    int32_t tsvodduration = 10;
    int32_t tslivenum = 3;
    int32_t livedelay = 300;
    int32_t voddelay = 600;
    int32_t initlivetsnum = 3;
    int32_t ts_transportstrategy = 0;
    int32_t fmp4livenum = 3;
    int32_t sliceReserved = 0;
};

struct HlsAliveTime {
    int32_t live = 300;
    int32_t vod = 600;
};

// authtype 0 none, 1 Basic, 2 Digest, 3 Basic or Digest; 4 "not set".
namespace HlsAuthType {
inline constexpr int32_t none = 0;
inline constexpr int32_t basic = 1;
inline constexpr int32_t digest = 2;
inline constexpr int32_t basicOrDigest = 3;
inline constexpr int32_t notSet = 4;
} // namespace HlsAuthType

struct HlsAuthConfig {
    int32_t authtype = HlsAuthType::notSet;
    bool checkchn = false;
    int32_t reserved[4] = {};
};

struct HlsFlowStatConfig {
    bool live = false;
    bool vod = false;
    int32_t reserved[4] = {};
};

struct HlsTrunkedConfig {
    bool onlytstrked = false;
    int32_t trkedtslicenum = 3;
    int32_t replym3u8_minindex = 0;
    int32_t inittsnum = 3;
    bool onlyfmp4trked = false;
    int32_t trkedfmp4slicenum = 3;
    int32_t replyfmp4_minindex = 0;
    int32_t initfmp4num = 3;
    uint8_t reserved[96] = {};
};

struct HlsSessionDuration {
    int32_t live = 0;
    int32_t vod = 0;
};

// Host callbacks.
// (authtype in/out, session URL, remote IP, whole request) -> 0 accept.
using HlsAuthProc = Fundus::TFunction4<int, int*, const char*, const char*, const char*>;
struct HlsUrlMapRequest {
    const char* path = nullptr;
    const char* request = nullptr;
    const char* remoteIp = nullptr;
    uint32_t reserved[8] = {};
    uint64_t reserved64[4] = {};
};
struct HlsUrlMapResult {
    int32_t channel = -1;
    uint32_t reserved[8] = {};
};
using HlsUrlMapProc = Fundus::TFunction3<int, HlsUrlMapRequest*, std::string&, HlsUrlMapResult*>;
// (store URL, 0, 0) -> false: the stream must close.
using HlsTsSegProc = Fundus::TFunction3<bool, const std::string&, int, int>;
// (store URL, 0 playlist ready / 1 failed): the result of initm3u8list.
using HlsM3u8Proc = Fundus::TFunction2<void, const char*, int>;
// (prefix out, request URL, caller value, 0): the segment URI prefix.
using HlsHostProc = Fundus::TFunction4<void, std::string&, const std::string&, int&, int>;

enum hlsStatisticType : int { hlsStatFlow = 0, hlsStatUrlFlow = 1 };
struct HlsStatisticInfo {
    uint64_t liveKiB = 0;
    uint64_t vodKiB = 0;
    uint32_t liveSessions = 0;
    uint32_t vodSessions = 0;
};
struct HlsUrlFlowInfo {
    std::string url;
    uint64_t flow = 0;
};

class HlsServerImpl;

// The HLS server of the process: a plain and a TLS server, each listening
// on its port and the port after it.
class FLUMEN_API CHlsService {
public:
    static CHlsService* instance();
    int start(unsigned short port);
    int stop();
    int startSslSvr(unsigned short port, const char* pemPath);
    int startSslServer(unsigned short port, const Json::Value& options);
    int stopSslSvr();
    int setConfig(hls_svr_config_t id, void* value);
    int getConfig(hls_svr_config_t id, void* out);
    unsigned long long getSessionCount();
    // 0 HLS, -1 not HLS, -2 more bytes needed.
    int isHlsRequest(const char* bytes, int length);
    // A connection the host accepted (plain TCP), with the bytes already read
    // from it (its whole first request); the service owns the socket after.
    int addNewConnect(int socketHandle, const char* bytes, int length);
    // The other way round: the plain (0) or TLS (1) server shows each
    // complete first request to the probe and gives the connection to the
    // hand-over when it answers 0.
    int setPortReuseCallback(int serverType, const Fundus::TFunction2<int, const char*, int>& probe,
                             const Fundus::TFunction3<int, Memory::TSharedPtr<Tessel::CSock>&, const char*, int>& handOver);
    int GetStatisticInfo(hlsStatisticType type, void* out, int serverType);
    // Starts the store of a URL before any player asks for it; the callback
    // of HlsConfigM3u8Proc hears once whether its playlist became ready.
    int initm3u8list(const std::string& url);
    CHlsService& operator=(const CHlsService& other);

private:
    CHlsService();
    ~CHlsService();
    HlsServerImpl* m_Imp = nullptr;
};

// Registers the TS segment-store factory ("Flumen::Segments",
// "Local.TsSegments") once per process.
FLUMEN_API void initFlumenTsSegmentsComponent();
// Registers the streamed TS store's factory ("Flumen::Segments",
// "Local.TstrkSegments") once per process: "/trunkedts/live/..." URLs.
FLUMEN_API void initFlumenTstrkSegmentsComponent();

// The host's listener to finished HLS replies ("Flumen::HlsSessionObserver"):
// one instance per connection, made with the connection's socket handle,
// told of every reply once it has gone out (a streamed segment once its
// last chunk has). Calls come from the connection's network thread.
class FLUMEN_API IHlsSessionObserver : public Component::IUnknown {
public:
    struct ResponseInfo {
        // What the reply carried (HlsContentKind: 0 playlist, 1 segment, 2
        // other, 3 initialisation segment, 4 cross-domain text).
        int32_t kind = 0;
        // Bytes reported for the reply: its head and body, a segment's bytes.
        int32_t length = 0;
        // Both owned by the session and valid only during the call.
        const char* clientIp = nullptr;
        const char* streamKey = nullptr;
        int32_t reserved[8] = {};
        void* reservedPtr[4] = {};
    };

    class FLUMEN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid() { return "Flumen::HlsSessionObserver"; }
        ~IFactory() override;
        using Component::IFactoryUnknown::create;
        virtual Component::IUnknown* create(int socketHandle) = 0;
    };

    // Sets the last error 0x10030010 and answers -1 unless overridden.
    virtual int notifyResponse(ResponseInfo& info);
    FUNDUS_RESERVED_SLOTS(31)

protected:
    ~IHlsSessionObserver() override;
};

// The host's key provider of AES-128 segments ("Flumen::HlsKey").
class FLUMEN_API IHlsKey : public Component::IUnknown {
public:
    class FLUMEN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid() { return "Flumen::HlsKey"; }
        ~IFactory() override;
        using Component::IFactoryUnknown::create;
        // The key provider of a store URL, or null (not encrypted).
        virtual Component::IUnknown* create(const std::string& url) = 0;
    };
    ~IHlsKey() override;
    virtual bool needEncrypt(const std::string& url) = 0;
    // The key text (exactly 16 characters) and the key URI of a segment.
    virtual void getKey(int index, std::string& keyUri, std::string& key) = 0;
    FUNDUS_RESERVED_SLOTS(8)
};

} // namespace Ostrel::Flumen
