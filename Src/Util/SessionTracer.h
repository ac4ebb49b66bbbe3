#pragma once

#include "Flumen/Export.h"

#include "Component/ComPtr.h"
#include "Flumen/ISessionTracer.h"

#include <json/value.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Ostrel::Flumen {

// What a session tells its tracer; the session writes it directly.
struct SessionTraceInfo {
    static constexpr uint32_t unsetTransport = 128;
    static constexpr uint32_t unsetMode = 153;
    static constexpr uint32_t unsetProtocol = 153;
    // What the session carries (mediaKind); the RTSP client's stream type
    // takes the same numbers.
    static constexpr int32_t mediaLive = 1;
    static constexpr int32_t mediaPlayback = 2;
    static constexpr int32_t mediaTalk = 4;
    // A private HTTP download: traced, but without a stream-type text.
    static constexpr int32_t mediaDownload = 3;
    // streamKind: live video and talk in one session, traced part by part.
    static constexpr int32_t streamLiveAndTalk = 3;
    // streamProtocol, the index of the report's "streamProto" text.
    static constexpr uint32_t protocolRtsv = 0;
    static constexpr uint32_t protocolRtsp = 1;
    static constexpr uint32_t protocolRtmp = 2;
    static constexpr uint32_t protocolHls = 3;

    uint32_t traceId = 0;
    int32_t mediaKind = -1;
    int32_t streamKind = -1;
    uint16_t remotePort = 0;
    uint32_t transport = unsetTransport; // socket type
    uint32_t errorCode = 0;
    uint64_t lastFrameTime = 0;          // CTime::getCurrentMilliSecond, 0 none
    bool partialStop = false;
    bool livePartStarted = false;
    bool talkPartStarted = false;
    uint32_t mode = unsetMode;           // TraceMode
    uint32_t streamProtocol = unsetProtocol;
    std::string url;
    std::string remoteIp;
    std::string paasStreamId;
    std::string paasSessionId;
    int32_t audioEncode = -1;
    uint32_t lostCount = 0;
    uint32_t lostFrames = 0;
    uint32_t maxInterval = 0;
    std::vector<uint16_t> jitterThresholds;
    std::vector<uint16_t> jitterCounts;  // entry i belongs to threshold i
    uint16_t videoWidth = 0;
    uint16_t videoHeight = 0;
    uint8_t iFrameInterval = 0;
    uint8_t videoEncode = 0;
    uint8_t frameRate = 0;
    uint32_t iFrameSize = 0;
    int32_t sockFd = -1;
    uint64_t recvMediaBytes = 0;
};

// Reports a session's milestones to the host's trace sink ("ISessionTracer")
// and to the log. Owned by one session and called from its callbacks only.
class FLUMEN_INTERNAL CSessionTracer {
public:
    CSessionTracer();
    ~CSessionTracer();
    CSessionTracer(const CSessionTracer&) = delete;
    CSessionTracer& operator=(const CSessionTracer&) = delete;

    // A server session's tracer with its connection filled in; null (logged
    // for the session) when it cannot be made.
    static CSessionTracer* createForSession(const void* session, uint32_t transport, const std::string& remoteIp,
                                            uint16_t remotePort);

    SessionTraceInfo& info() { return m_info; }
    bool isInitialised() const { return m_initialised; }

    // The engine's seven first-I-frame words: track, frame size, width,
    // height, encoding, frame rate, key-frame interval.
    static constexpr int firstIFrameWords = 7;
    void takeFirstIFrame(const uint32_t* values);

    void tracerInit();
    void tracerSendFirstReq();
    void tracerRecvLastRsp();
    void tracerRecvFirstReq();
    void tracerSendLastRsp();
    void tracerSendFirstIFrame();
    void tracerRecvFirstIFrame();
    void tracerSendFirstAFrame();
    void tracerRecvFirstAFrame();
    void tracerVideoRecvJitter();
    void tracerStopMedia(bool partialStop);
    void tracerClose();
    // The close report of a session that has ended: with its end code and
    // the media bytes it sent.
    void tracerClose(uint32_t exitCode, uint64_t sentMediaBytes);

    static const char* videoEncodeName(int encode);
    static const char* audioEncodeName(int encode);

private:
    bool checkEventParam(ISessionTracer::TraceEvent event) const;
    std::string partName() const;
    Json::Value newReport() const;
    std::string streamTypeText() const;
    void firstRequest(ISessionTracer::TraceEvent event);
    void lastReply(ISessionTracer::TraceEvent event);
    void addLastFrameInterval(Json::Value& report) const;
    void send(ISessionTracer::TraceEvent event, const Json::Value& report);

    bool m_initialised = false;
    Component::TComPtr<ISessionTracer> m_sink;
    SessionTraceInfo m_info;
};

} // namespace Ostrel::Flumen
