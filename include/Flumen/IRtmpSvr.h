#pragma once
// The RTMP server ("IRtmpSvr", class id "Local", one per process), its
// configuration records and the host's observer of played streams
// ("Flumen::RtmpSvrSessionObserver").

#include "Component/IUnknown.h"
#include "Corsa/FlowNotifyStrategy.h"
#include "Flumen/Export.h"
#include "Fundus/Function.h"
#include "Fundus/Reserved.h"

#include <cstdint>
#include <string>

namespace Ostrel::Flumen {

class IStreamSink;

// The procedure records of ids 1 and 2 (32 bytes each, copied as they are).
// The sink of a published stream, from its name ("app/stream"), or null.
using RtmpStreamSinkCreateProc = Fundus::TFunction1<IStreamSink*, const char*>;
// (requested name, mapped name to fill) -> url type: 1 recording, >= 0 as
// asked, < 0 refuse the play.
using RtmpUrlMapProc = Fundus::TFunction2<int, const std::string&, std::string&>;
static_assert(sizeof(RtmpStreamSinkCreateProc) == 32 && sizeof(RtmpUrlMapProc) == 32);

// Ids of IRtmpSvr::setConfig and getConfig.
enum rtmp_svr_config_t : int {
    RtmpSvrConfigSndBuffer = 0,            // int: socket send buffer of new sessions (> 0 applies)
    RtmpSvrConfigStreamSinkCreateProc = 1, // 32-byte procedure record: IStreamSink* (const char* name)
    RtmpSvrConfigUrlMapProc = 2,           // 32-byte procedure record: int (std::string name, std::string& mapped)
    RtmpSvrConfigFlowStatistics = 3,       // RtmpFlowStatConfig
    // int RtmpTokenCheck: how play and publish names are checked.
    RtmpSvrConfigTokenCheck = 4,
    // Limits (int each, > 0 applies): connections waiting for their first
    // bytes (default none of its own), and live sessions (default 4096).
    RtmpSvrConfigMaxWaiting = 5,
    RtmpSvrConfigMaxSessions = 6,
    // int each: seconds from accept by which the handshake and "connect"
    // must be complete (default 5, 1-3600), and connections one peer
    // address may have waiting (default 32, at least 1).
    RtmpSvrConfigFirstRequestSeconds = 7,
    RtmpSvrConfigMaxPendingPerAddress = 8,
    // int: sessions one peer address may hold (default 256, at least 1).
    // A connection over this cap or the total one is closed at accept (or
    // with its first bytes, when the caps filled while it waited), with a
    // log line: RTMP has no refusal before "connect" that players read.
    RtmpSvrConfigMaxSessionsPerAddress = 9,
    // int: the largest audio, video or aggregate message a peer may
    // announce, in bytes (default 8 MiB, 65536-16777215). Commands, data and
    // control messages are capped at 256 KiB. A connection announcing a
    // larger message is closed, with a log line, before its bytes are kept.
    RtmpSvrConfigMaxMediaMessageBytes = 10,
    // int: MiB all connections together may hold in messages still being
    // reassembled (default 256, 36-65536); connections that have not yet
    // played or published share half of it. One connection holds at most
    // one media message at its cap and 256 KiB more. A connection that
    // would pass either bound is closed, with a log line.
    RtmpSvrConfigMaxHeldMegabytes = 11,
    // int: seconds after "connect" by which a session must play or publish
    // (default 10, 1-3600); one that has not is closed, with a log line.
    RtmpSvrConfigStreamStartSeconds = 12,
};

// Values of RtmpSvrConfigTokenCheck.
enum RtmpTokenCheck : int {
    rtmpTokenWhenService = 0, // names pass "Flumen::StreamUrlService" when it is registered
    rtmpTokenRequired = 1,    // and are refused while it is not
    rtmpTokenOff = 2,         // no check (benchmarks)
};

// Types of IRtmpSvr::getStatisticInfo.
enum rtmpStatisticType : int {
    rtmpStatisticSessionInfo = 0, // RtmpSessionStatistic, size 40
    rtmpStatisticDataSrcRef = 1,  // RtmpDataSrcRef, size 16
};

// Type of IRtmpSvr::stopSession: end the sessions whose request URL holds the text.
inline constexpr int rtmpStopByUrl = 3;

struct RtmpFlowStatConfig {
    uint8_t live = 0;     // count the bytes of live plays into statistic 0
    uint8_t playback = 0; // the same for plays of recordings
    uint8_t pad[2] = {};
    uint32_t reserved[4] = {};
};
static_assert(sizeof(RtmpFlowStatConfig) == 20);

struct RtmpSessionStatistic {
    uint32_t liveSessions = 0;
    uint32_t playbackSessions = 0;
    uint32_t liveKBytes = 0;     // since the previous call; written with the live flag
    uint32_t playbackKBytes = 0; // likewise with the playback flag
    uint32_t reserved[6] = {};
};
static_assert(sizeof(RtmpSessionStatistic) == 40);

struct RtmpDataSrcRef {
    const char* sourceId = nullptr; // in
    int32_t count = 0;              // out
    int32_t pad = 0;
};
static_assert(sizeof(RtmpDataSrcRef) == 16);

class FLUMEN_API IRtmpSvr : public Component::IUnknown {
public:
    class FLUMEN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
    };

    ~IRtmpSvr() override;
    virtual bool startsvr(int port);
    // force: ends every session and waits until they are gone (never from
    // a callback of this server).
    virtual bool stopsvr(bool force);
    virtual bool setConfig(rtmp_svr_config_t id, void* record);
    virtual bool getConfig(rtmp_svr_config_t id, void* record);
    virtual bool getStatisticInfo(rtmpStatisticType type, void* record, int size);
    virtual bool stopSession(int type, void* info, int size);
    FUNDUS_RESERVED_SLOTS(14)
};

// Implemented by the host, never by the library.
class FLUMEN_API IRtmpSvrSessionObserver : public Component::IUnknown {
public:
    class FLUMEN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
    };

    struct FlowSubscribe {
        const char* name = nullptr;
        uint32_t words[8] = {};
        uint64_t longs[4] = {};
    };
    struct FlowInfo {
        uint64_t flow = 0; // bytes sent since the previous report of this session
        const char* name = nullptr;
        uint32_t sock = 0;
        uint8_t end = 0;   // 1 in the last report of a session
        uint32_t words[8] = {};
        uint64_t longs[4] = {};
    };

    ~IRtmpSvrSessionObserver() override;
    virtual bool flowSubscription(FlowSubscribe& subscribe);
    virtual int notifyFlowInfo(FlowInfo& info);
    virtual int getNotifyStrategy(Corsa::FlowNotifyStrategy& strategy);
    FUNDUS_RESERVED_SLOTS(29)
};
static_assert(sizeof(IRtmpSvrSessionObserver::FlowSubscribe) == 72);
static_assert(sizeof(IRtmpSvrSessionObserver::FlowInfo) == 88);

} // namespace Ostrel::Flumen

// Registers "IRtmpSvr", "Flumen.RtmpSteamComponent" and "Flumen.FlvSteamSrcComponent".
FLUMEN_API void initFlumenRtmpServerComponent();
