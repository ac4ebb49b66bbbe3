#pragma once
// The HTTP-FLV and WebSocket-FLV server ("Flumen.HttpFlvSvr"), its settings
// and records, the host observer of session flows
// ("Flumen::HttpFlvSessionObserver") and the host's live frames behind a
// session ("Flumen.HttpFlvLiveStream").

#include "Component/IUnknown.h"
#include "Corsa/FlowNotifyStrategy.h"
#include "Corsa/MediaFrame.h"
#include "Flumen/Export.h"
#include "Fundus/Function.h"
#include "Fundus/Reserved.h"
#include "Memory/SharedPtr.h"

#include <json/value.h>

#include <cstdint>
#include <string>

namespace Tessel {
class CSock;
}

// Registers "Flumen.HttpFlvSvr" and "Flumen.FlvSteamComponent" once.
FLUMEN_API void initFlumenHttpFlvSvrComponent();

namespace Ostrel::Flumen {

// Ids of setConfig / getConfig; each copies the record named beside it.
enum httpflv_svr_config_t : int {
    HttpflvSvrConfigUrlMap = 0,        // HttpFlvUrlMapProc
    HttpflvSvrConfigSndBuffer = 1,     // int32_t, socket send buffer (> 0 applies)
    HttpflvSvrConfigListenAddr = 2,    // HttpFlvListenAddr
    HttpflvSvrConfigFlowStatistic = 3, // HttpFlvFlowStatistic
    HttpflvSvrConfigLimits = 16,       // HttpFlvLimits
    // int32_t each: seconds from accept by which the first request (and a
    // TLS handshake) must be complete (default 5, 1-3600); connections one
    // peer address may have waiting (default 32) and sessions it may hold
    // (default 256). Values below 1 are refused.
    HttpflvSvrConfigFirstRequestSeconds = 17,
    HttpflvSvrConfigMaxPendingPerAddress = 18,
    HttpflvSvrConfigMaxSessionsPerAddress = 19,
    HttpflvSvrConfigCorsOrigins = 20,  // HttpFlvCorsOrigins
};

// What the URL-map procedure is given: the request target and the whole
// request text (NUL-terminated, valid during the call).
struct HttpFlvUrlMapIn {
    const char* url = nullptr;
    const char* request = nullptr;
};

// urlType: 0 live, 1 playback, 2 unknown (refused); preset 2.
struct HttpFlvUrlMapOut {
    int32_t urlType = 2;
    int32_t reserved1[2] = {-1, -1};
    int32_t reserved2[8] = {};
    uint64_t reserved3[4] = {};
};

// What a URL-map procedure answers: the request is served, or refused as
// naming no stream (404, also any other value below 0) or as not let in by
// the host (403: a stream-URL token missing or wrong). A token is no HTTP
// login scheme, so no 401 with a challenge fits it.
enum HttpFlvUrlMapResult : int32_t {
    HttpFlvUrlMapped = 0,
    HttpFlvUrlNotFound = -1,
    HttpFlvUrlForbidden = -2,
};

// Maps a request: an HttpFlvUrlMapResult; mappedUrl (empty before the call)
// replaces the request target when set. The host decides who may watch.
using HttpFlvUrlMapProc = Fundus::TFunction3<int32_t, const HttpFlvUrlMapIn&, std::string&, HttpFlvUrlMapOut&>;

struct HttpFlvListenAddr {
    char tcpIpv4[32] = "0.0.0.0";
    char tcpIpv6[128] = "::";
    char sslIpv4[32] = "0.0.0.0";
    char sslIpv6[128] = "::";
    uint8_t reserved[32] = {};
};

struct HttpFlvFlowStatistic {
    uint8_t liveFlow = 0;
    uint8_t vodFlow = 0;
    uint32_t reserved[4] = {};
};

// Bounds of one server: connections that have not sent their request yet,
// and running sessions. New connections beyond either are closed.
struct HttpFlvLimits {
    uint32_t maxPending = 1024;
    uint32_t maxSessions = 4096;
};

// The web pages (origins) that may read the replies, NUL-terminated: "*"
// any (the default), or exact "scheme://host[:port]" origins separated by
// commas or spaces, echoed with credentials allowed; "" none. A text that
// is not such a list is refused and changes nothing.
struct HttpFlvCorsOrigins {
    char origins[1024] = "*";
};

struct HttpFlvSvrConfig {
    HttpFlvUrlMapProc urlMap;
    int32_t sndBuffer = 0;
    HttpFlvListenAddr listenAddr;
    HttpFlvFlowStatistic flowStatistic;
    HttpFlvLimits limits;
    int32_t firstRequestSeconds = 5;
    int32_t maxPendingPerAddress = 32;
    int32_t maxSessionsPerAddress = 256;
    HttpFlvCorsOrigins cors;
};

enum httpFlvSvrType : int {
    HttpFlvSvrTypeReuse = 0, // connections come through the host web server's port
    HttpFlvSvrTypeTcp = 1,
    HttpFlvSvrTypeSsl = 2,
};

// How stopSession picks the session to stop.
enum HttpFlvStopSessionKind : int {
    HttpFlvStopBySessionId = 0, // data points at the unsigned 32-bit session id
};

enum FlvStatisticType : int {
    FlvStatisticDataSrcRef = 0, // FlvDataSrcRefInfo
};

struct FlvDataSrcRefInfo {
    const char* name = nullptr;
    int32_t count = 0;
};

class FLUMEN_API IHttpFlvSvr : public Component::IUnknown {
public:
    class FLUMEN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid() { return "Flumen.HttpFlvSvr"; }
        ~IFactory() override;
    };

    ~IHttpFlvSvr() override;
    virtual bool startSvr(unsigned short port);
    virtual bool stopSvr(bool force);
    virtual bool setConfig(httpflv_svr_config_t id, void* data, int len);
    virtual bool getConfig(httpflv_svr_config_t id, void* data, int len);
    // TLS (type 2): options {"Ssl": {"CertPath", "KeyPath"} or {"PemPath"} ...}.
    // Reuse (type 0): options {"Uri": suffix} changes the ".flv" the probe looks for.
    virtual bool startServer(httpFlvSvrType type, unsigned short port, Json::Value options);
    virtual bool stopServer(httpFlvSvrType type, bool force, bool wait);
    virtual bool destroyServer();
    // "LiveSessionCount", "VodSessionCount", "LiveFlow", "VodFlow" (KiB since the previous call).
    virtual int getStatisticInfo(Json::Value& out);
    // type: HttpFlvStopSessionKind.
    virtual bool stopSession(int type, void* data, int len);
    virtual int getStatisticInfoEx(FlvStatisticType type, void* data);
    FUNDUS_RESERVED_SLOTS(22)
};

// The host's flow figures of sessions, made with no argument.
class FLUMEN_API IHttpFlvSessionObserver : public Component::IUnknown {
public:
    struct FlowSubscribe {
        const char* url = nullptr;
        int32_t reserved1[8] = {};
        uint64_t reserved2[4] = {};
    };
    struct FlowInfo {
        uint64_t flow = 0; // bytes since the previous report of this session
        const char* url = nullptr;
        int32_t sock = 0;
        uint8_t last = 0; // 1 in the report made when the session ends
        int32_t reserved1[8] = {};
        uint64_t reserved2[4] = {};
    };

    class FLUMEN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid() { return "Flumen::HttpFlvSessionObserver"; }
        ~IFactory() override;
    };

    virtual bool flowSubscription(FlowSubscribe& subscribe);
    virtual int notifyFlowInfo(FlowInfo& info);
    virtual int getNotifyStrategy(Corsa::FlowNotifyStrategy& strategy);
    FUNDUS_RESERVED_SLOTS(29)

protected:
    ~IHttpFlvSessionObserver() override;
};

struct AudioEncodeInfo;

// The host's live frames of one content (the session's mapped URL).
class FLUMEN_API IHttpFlvLiveStream : public Component::IUnknown {
public:
    // (unused, private frame), on the host's frame thread.
    using FrameProc = Fundus::TFunction2<void, int, Corsa::CMediaFrame&>;
    // (ok, SDP text).
    using SdpProc = Fundus::TFunction2<void, bool, const char*>;

    class FLUMEN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid() { return "Flumen.HttpFlvLiveStream"; }
        ~IFactory() override;
        using Component::IFactoryUnknown::create;
        // The frames of a content, or null when the host has none.
        virtual Component::IUnknown* create(const std::string& content) = 0;
    };

    ~IHttpFlvLiveStream() override;
    // Frames go to proc from now on; false: refused.
    virtual bool start(const FrameProc& proc) = 0;
    // Returns once proc runs no more.
    virtual bool stop(const FrameProc& proc) = 0;
    virtual bool setIFrame() = 0;
    // True: the host will hand the SDP to proc; false: the source builds it.
    virtual bool setSdpProc(const SdpProc& proc) = 0;
    // Fills the audio description when the host knows it (may do nothing).
    virtual void getAudioEncodeInfo(AudioEncodeInfo& info) = 0;
    FUNDUS_RESERVED_SLOTS(8)
};

} // namespace Ostrel::Flumen
