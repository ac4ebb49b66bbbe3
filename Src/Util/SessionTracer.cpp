/*
 * Follows one streaming session and sends a JSON report to a trace sink at each milestone, from
 * the first request to the close. The session fills m_info, and each tracer method checks it as
 * its event needs, builds a report from it and passes that to send, which logs it and hands it to
 * the sink. tracerInit creates the sink, so events sent before it reach only the log unless a sink
 * is already set. A session that carries live and talk together has its two parts tracked by
 * separate started flags, and mediaKind tells which part a call is about.
 */
#include "Util/SessionTracer.h"

#include "Component/Component.h"
#include "FlumenLog.h"
#include "Fundus/Time.h"
#include "Tessel/Sock.h"
#include "Util/LogRedact.h"

#include <json/writer.h>

#include <new>

namespace Ostrel::Flumen {

namespace {

// The names are looked up by the numeric value of the event, so their order must follow the enum,
// and a new event needs both a name and a higher bound in the test below. Values out of range give
// an empty string.
const char* eventName(ISessionTracer::TraceEvent event)
{
    static const char* const names[] = {
        "TraceEventInit",           "TraceEventSendFirstReq",    "TraceEventRecvLastRsp",
        "TraceEventRecvFirstReq",   "TraceEventSendLastRsp",     "TraceEventSendFirstIFrame",
        "TraceEventRecvFirstIFrame", "TraceEventSendFirstAFrame", "TraceEventRecvFirstAFrame",
        "TraceEventVideoRecvJitter", "TraceEventStopMedia",      "TraceEventClose",
    };
    int i = static_cast<int>(event);
    return i >= 0 && i < 12 ? names[i] : "";
}

const char* modeName(uint32_t mode)
{
    if (mode == TraceMode::clientPlay || mode == TraceMode::clientPush)
        return "client";
    if (mode == TraceMode::server)
        return "server";
    return "";
}

struct EncodeName {
    int id;
    const char* name;
};

// Several ids may share a name: 2 and 8 both give "H264".
const EncodeName videoNames[] = {
    {1, "MP4V-ES"}, {2, "H264"}, {5, "JPEG"}, {8, "H264"},  {9, "MPV"},  {11, "SVAC"},
    {12, "H265"},   {14, "H26L"}, {15, "SVAC2"}, {16, "AVS3"}, {17, "SVAC3"},
};

const EncodeName audioNames[] = {
    {7, "PCMA"},     {8, "G729"},     {9, "DVI4"},     {10, "PCMU"},          {11, "G721"},    {12, "PCM8_VWIS"},
    {13, "MS_ADPCM"}, {14, "PCMA"},   {15, "AMR-NB"},  {16, "L16"},           {25, "G723.1"},  {26, "MPEG4-GENERIC"},
    {27, "G726-40"}, {28, "G726-32"}, {29, "G726-24"}, {30, "G726-16"},       {31, "MPA"},     {33, "MPA"},
    {34, "G7221"},   {35, "G722"},    {38, "opus"},    {41, "G7221"},         {42, "G7221"},   {47, "PCMA"},
};

// The array size is deduced, so entries can be added to either table without touching the search.
// The first match wins, and an unknown id gives an empty string, never null.
template <size_t N>
const char* findName(const EncodeName (&table)[N], int id)
{
    for (const EncodeName& entry : table) {
        if (entry.id == id)
            return entry.name;
    }
    return "";
}

} // namespace

CSessionTracer::CSessionTracer() { FLUMEN_LOG(logInfo, "[%p], session trace create\n", static_cast<void*>(this)); }

CSessionTracer::~CSessionTracer()
{
    FLUMEN_LOG(logInfo, "[%p], session trace destroyed\n", static_cast<void*>(this));
}

// Returns null when memory runs out, so the caller must be able to go on without a tracer. The
// transport and peer address are stored here because tracerInit reports them; the mode, ids and
// url still have to be set before that call.
CSessionTracer* CSessionTracer::createForSession(const void* session, uint32_t transport, const std::string& remoteIp,
                                                 uint16_t remotePort)
{
    auto* tracer = new (std::nothrow) CSessionTracer();
    if (tracer == nullptr) {
        FLUMEN_LOG(logError, "[%p], config svr trace enable, but malloc SessionTracer failed.\n", session);
        return nullptr;
    }
    tracer->m_info.transport = transport;
    tracer->m_info.remoteIp = remoteIp;
    tracer->m_info.remotePort = remotePort;
    return tracer;
}

// Reads values[1] to values[6], so the array needs at least seven elements; values[0] is not used.
// Width and height keep 16 bits, and encoding, frame rate and interval 8 bits, so they must be
// below 65536 and 256. Call it before tracerRecvFirstIFrame, which reports these fields.
void CSessionTracer::takeFirstIFrame(const uint32_t* values)
{
    m_info.iFrameSize = values[1];
    m_info.videoWidth = static_cast<uint16_t>(values[2]);
    m_info.videoHeight = static_cast<uint16_t>(values[3]);
    m_info.videoEncode = static_cast<uint8_t>(values[4]);
    m_info.frameRate = static_cast<uint8_t>(values[5]);
    m_info.iFrameInterval = static_cast<uint8_t>(values[6]);
}

const char* CSessionTracer::videoEncodeName(int encode) { return findName(videoNames, encode); }
const char* CSessionTracer::audioEncodeName(int encode) { return findName(audioNames, encode); }

// Ties each event to the side that can produce it: sending a request and receiving its reply
// belong to the client modes, the reverse to the server mode. The remaining events need just some
// mode to be set. A mismatch is logged and the caller drops the event.
bool CSessionTracer::checkEventParam(ISessionTracer::TraceEvent event) const
{
    int e = static_cast<int>(event);
    int mode = static_cast<int>(m_info.mode);
    switch (event) {
    case ISessionTracer::TraceEventSendFirstReq:
    case ISessionTracer::TraceEventRecvLastRsp:
        if (m_info.mode == TraceMode::clientPlay || m_info.mode == TraceMode::clientPush)
            return true;
        FLUMEN_LOG(logError, "[%p], check client event[%d] failed, invalid mode[%d]\n",
                   static_cast<const void*>(this), e, mode);
        return false;
    case ISessionTracer::TraceEventRecvFirstReq:
    case ISessionTracer::TraceEventSendLastRsp:
        if (m_info.mode == TraceMode::server)
            return true;
        FLUMEN_LOG(logError, "[%p], check server event[%d] failed, invalid mode[%d]\n",
                   static_cast<const void*>(this), e, mode);
        return false;
    default:
        if (m_info.mode != SessionTraceInfo::unsetMode)
            return true;
        FLUMEN_LOG(logError, "[%p], check general event[%d] failed, invalid mode[%d]\n",
                   static_cast<const void*>(this), e, mode);
        return false;
    }
}

// Only a combined live and talk session has part names; for other sessions the result is empty and
// newReport leaves "visualTalk" out.
std::string CSessionTracer::partName() const
{
    if (m_info.streamKind != SessionTraceInfo::streamLiveAndTalk)
        return std::string();
    if (m_info.mediaKind == SessionTraceInfo::mediaLive)
        return "real";
    if (m_info.mediaKind == SessionTraceInfo::mediaTalk)
        return "videotalk";
    return std::string();
}

Json::Value CSessionTracer::newReport() const
{
    Json::Value report(Json::objectValue);
    std::string part = partName();
    if (!part.empty())
        report["visualTalk"] = part;
    return report;
}

std::string CSessionTracer::streamTypeText() const
{
    // Tested first, since in a combined session mediaKind names just the current part, not the
    // whole stream.
    if (m_info.streamKind == SessionTraceInfo::streamLiveAndTalk)
        return "live&talk";
    switch (m_info.mediaKind) {
    case SessionTraceInfo::mediaLive:
        return "live";
    case SessionTraceInfo::mediaPlayback:
        return "vod";
    case SessionTraceInfo::mediaTalk:
        return "talk";
    default:
        return std::string();
    }
}

void CSessionTracer::send(ISessionTracer::TraceEvent event, const Json::Value& report)
{
    Json::FastWriter writer;
    // The sink gets the URL as it is; the log line a masked copy.
    Json::Value logged(report);
    if (logged.isMember("url") && logged["url"].isString())
        logged["url"] = redactUrlForLog(logged["url"].asString());
    std::string text = writer.write(logged);
    // FastWriter ends its text with a newline, and the log format adds its own.
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    // The event name becomes part of the format string, so the names in eventName must not contain
    // a percent sign. The session id and report text are passed as arguments and may contain one.
    std::string line = std::string("[%p], session[%s] [%s] trace event: ") + eventName(event) + ", report: %s\n";
    FLUMEN_LOG(logInfo, line.c_str(), static_cast<void*>(this), m_info.paasSessionId.c_str(), modeName(m_info.mode),
               text.c_str());
    // Without a sink the event is still logged.
    if (m_sink)
        m_sink->Trace(event, report);
}

// Sends the init event once per tracer. When the mode is not set yet, nothing is marked, so a
// later call can still succeed.
void CSessionTracer::tracerInit()
{
    if (m_initialised)
        return;
    if (!checkEventParam(ISessionTracer::TraceEventInit))
        return;
    // A sink that is already there is kept. A new one is chosen by mode and trace id, so both must
    // be final by now; later changes do not reach the key.
    if (!m_sink) {
        SessionTracerKey key;
        key.mode = m_info.mode;
        key.traceId = m_info.traceId;
        m_sink = Component::createComponentObject<ISessionTracer>(nullptr, Component::ClassID::local, key);
    }
    Json::Value report = newReport();
    report["url"] = m_info.url;
    report["paasStreamId"] = m_info.paasStreamId;
    report["paasSessionId"] = m_info.paasSessionId;
    report["streamType"] = streamTypeText();
    report["remoteIp"] = m_info.remoteIp;
    report["remotePort"] = static_cast<Json::UInt>(m_info.remotePort);
    static const char* const protocols[] = {"RTSV", "RTSP", "RTMP", "HLS"};
    // protocolHls must stay the index of the last entry, as this test keeps other values from
    // reading past the table. A higher protocol leaves "streamProto" out.
    if (m_info.streamProtocol <= SessionTraceInfo::protocolHls)
        report["streamProto"] = protocols[m_info.streamProtocol];
    switch (m_info.transport) {
    case Tessel::CSock::SOCK_TYPE_TCP:
        report["transProto"] = "TCP";
        break;
    case Tessel::CSock::SOCK_TYPE_UDP:
        report["transProto"] = "UDP";
        break;
    case Tessel::CSock::SOCK_TYPE_SSL:
    case Tessel::CSock::SOCK_TYPE_SSL_ASYNC:
        report["transProto"] = "TLS";
        break;
    case Tessel::CSock::SOCK_TYPE_UDT:
        report["transProto"] = "LHTS";
        break;
    case Tessel::CSock::SOCK_TYPE_QUIC:
        report["transProto"] = "QCTS";
        break;
    // An unknown transport leaves "transProto" out; the init event is sent all the same.
    default:
        break;
    }
    report["sockFd"] = m_info.sockFd;
    send(ISessionTracer::TraceEventInit, report);
    m_initialised = true;
}

// In a combined session each part reports its first request once, until tracerStopMedia clears its
// flag. With live already started, another live request is dropped while the first talk request
// still goes out. Other sessions have no such flag, so there every call sends an event. The mode
// check comes first, so an event from the wrong side does not mark a part as started.
void CSessionTracer::firstRequest(ISessionTracer::TraceEvent event)
{
    if (!checkEventParam(event))
        return;
    if (m_info.streamKind == SessionTraceInfo::streamLiveAndTalk) {
        if (m_info.mediaKind == SessionTraceInfo::mediaLive) {
            if (m_info.livePartStarted)
                return;
            m_info.livePartStarted = true;
        } else if (m_info.mediaKind == SessionTraceInfo::mediaTalk) {
            if (m_info.talkPartStarted)
                return;
            m_info.talkPartStarted = true;
        } else {
            return;
        }
    }
    send(event, newReport());
}

void CSessionTracer::lastReply(ISessionTracer::TraceEvent event)
{
    if (!checkEventParam(event))
        return;
    if (m_info.streamKind == SessionTraceInfo::streamLiveAndTalk) {
        // A reply is reported only for a part whose first request was seen, so firstRequest has to
        // run before this with the same mediaKind.
        bool started = (m_info.mediaKind == SessionTraceInfo::mediaLive && m_info.livePartStarted) ||
                       (m_info.mediaKind == SessionTraceInfo::mediaTalk && m_info.talkPartStarted);
        if (!started)
            return;
    }
    send(event, newReport());
}

void CSessionTracer::tracerSendFirstReq() { firstRequest(ISessionTracer::TraceEventSendFirstReq); }
void CSessionTracer::tracerRecvFirstReq() { firstRequest(ISessionTracer::TraceEventRecvFirstReq); }
void CSessionTracer::tracerRecvLastRsp() { lastReply(ISessionTracer::TraceEventRecvLastRsp); }
void CSessionTracer::tracerSendLastRsp() { lastReply(ISessionTracer::TraceEventSendLastRsp); }

void CSessionTracer::tracerSendFirstIFrame()
{
    if (checkEventParam(ISessionTracer::TraceEventSendFirstIFrame))
        send(ISessionTracer::TraceEventSendFirstIFrame, newReport());
}

void CSessionTracer::tracerSendFirstAFrame()
{
    if (checkEventParam(ISessionTracer::TraceEventSendFirstAFrame))
        send(ISessionTracer::TraceEventSendFirstAFrame, newReport());
}

void CSessionTracer::tracerRecvFirstIFrame()
{
    if (!checkEventParam(ISessionTracer::TraceEventRecvFirstIFrame))
        return;
    Json::Value report = newReport();
    report["VideoWidth"] = static_cast<Json::Int>(m_info.videoWidth);
    report["VideoHeight"] = static_cast<Json::Int>(m_info.videoHeight);
    report["FrameRate"] = static_cast<Json::Int>(m_info.frameRate);
    report["IFrameSize"] = static_cast<Json::UInt>(m_info.iFrameSize);
    report["IFrameInterVal"] = static_cast<Json::Int>(m_info.iFrameInterval);
    report["VideoEncode"] = videoEncodeName(m_info.videoEncode);
    send(ISessionTracer::TraceEventRecvFirstIFrame, report);
}

void CSessionTracer::tracerRecvFirstAFrame()
{
    if (!checkEventParam(ISessionTracer::TraceEventRecvFirstAFrame))
        return;
    Json::Value report = newReport();
    // An encoding missing from the table is reported as an empty string, not left out.
    report["AudioEncode"] = audioEncodeName(m_info.audioEncode);
    send(ISessionTracer::TraceEventRecvFirstAFrame, report);
}

void CSessionTracer::tracerVideoRecvJitter()
{
    // Without thresholds there is nothing to count against, and a pure talk session has no video.
    // A combined session passes, because its type text is "live&talk".
    if (m_info.jitterThresholds.empty() || streamTypeText() == "talk")
        return;
    Json::Value report = newReport();
    report["LostCount"] = m_info.lostCount;
    report["LostFrames"] = m_info.lostFrames;
    report["MaxInterval"] = m_info.maxInterval;
    Json::Value& jitter = report["Jitter"];
    jitter = Json::Value(Json::arrayValue);
    for (size_t i = 0; i < m_info.jitterThresholds.size(); ++i) {
        Json::Value entry(Json::objectValue);
        entry["Threshold"] = static_cast<Json::Int>(m_info.jitterThresholds[i]);
        // The two lists may differ in length: thresholds 100 and 200 with the single count 3 give
        // the pairs 100/3 and 200/0.
        entry["Count"] = static_cast<Json::Int>(i < m_info.jitterCounts.size() ? m_info.jitterCounts[i] : 0);
        jitter.append(entry);
    }
    send(ISessionTracer::TraceEventVideoRecvJitter, report);
}

void CSessionTracer::addLastFrameInterval(Json::Value& report) const
{
    // Zero means no frame time was recorded, so the member is left out instead of showing the
    // whole clock value as an interval.
    if (m_info.lastFrameTime == 0)
        return;
    uint64_t now = Fundus::CTime::getCurrentMilliSecond();
    report["lastFrameInterval"] = static_cast<Json::UInt>(static_cast<uint32_t>(now - m_info.lastFrameTime));
}

// Ends the part that mediaKind names and moves the session on to the other one. With both parts
// running and mediaKind live, the live flag is cleared, the report says "real", and mediaKind
// becomes talk. A second call with partialStop false then reports "videotalk".
void CSessionTracer::tracerStopMedia(bool partialStop)
{
    if (m_info.streamKind != SessionTraceInfo::streamLiveAndTalk)
        return;
    m_info.partialStop = partialStop;
    // A partial stop makes sense only while both parts run. With one part left nothing is sent and
    // its flag stays set, so a full stop can still report it.
    if (partialStop && !(m_info.livePartStarted && m_info.talkPartStarted))
        return;
    if (m_info.mediaKind == SessionTraceInfo::mediaLive)
        m_info.livePartStarted = false;
    else if (m_info.mediaKind == SessionTraceInfo::mediaTalk)
        m_info.talkPartStarted = false;
    else
        return;
    // The report names the part that stopped; the session then continues
    // with the part that is still running.
    Json::Value report = newReport();
    report["errorCode"] = m_info.errorCode;
    addLastFrameInterval(report);
    // Must come after newReport, which takes the part name from mediaKind. When neither part is
    // left, mediaKind keeps its last value.
    if (m_info.livePartStarted)
        m_info.mediaKind = SessionTraceInfo::mediaLive;
    else if (m_info.talkPartStarted)
        m_info.mediaKind = SessionTraceInfo::mediaTalk;
    send(ISessionTracer::TraceEventStopMedia, report);
}

void CSessionTracer::tracerClose()
{
    if (!checkEventParam(ISessionTracer::TraceEventClose))
        return;
    Json::Value report = newReport();
    report["errorCode"] = m_info.errorCode;
    addLastFrameInterval(report);
    report["recvMediaBytes"] = static_cast<Json::UInt64>(m_info.recvMediaBytes);
    send(ISessionTracer::TraceEventClose, report);
}

// Stores the final figures and closes through the overload above. The sent byte count shares the
// field of the received one, so in this case the report's "recvMediaBytes" holds the bytes that
// were sent.
void CSessionTracer::tracerClose(uint32_t exitCode, uint64_t sentMediaBytes)
{
    m_info.errorCode = exitCode;
    m_info.recvMediaBytes = sentMediaBytes;
    tracerClose();
}

} // namespace Ostrel::Flumen
