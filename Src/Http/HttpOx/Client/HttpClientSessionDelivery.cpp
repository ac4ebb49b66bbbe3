// Frame delivery to the host, statistics, session-state reports and stream adaptation of the engine.
#include "Http/HttpOx/Client/HttpClientSessionImpl.h"

#include "FlumenLog.h"
#include "Http/Protocol/HttpHelper.h"
#include "Rtsp/RtspDefs.h"
#include "Util/SessionTracer.h"

#include "Component/Component.h"
#include "Corsa/DebugPoint.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Session/MediaSession.h"
#include "Fundus/Time.h"
#include "Tessel/SockAddr.h"

#include <json/json.h>

#include <cstring>

namespace Ostrel::Flumen {

namespace {

constexpr size_t switchEventPayloadSize = 56;
constexpr int statisticsFlow = 2;
constexpr uint32_t sessionProtocolHttpPrivate = 5;
constexpr size_t addressTextLimit = 128;
constexpr const char* adaptorClassId = "Local.MultiRateAdaptor";

// GetStatisticInfo's kinds by stream type.
namespace StatisticKind {
inline constexpr int talk = 0;
inline constexpr int live = 1;
inline constexpr int playback = 2;
} // namespace StatisticKind

// The canonical text of an address read from a socket.
std::string canonicalAddress(const Tessel::CSockAddrStorage& address)
{
    char text[addressTextLimit] = {};
    if (!address.GetIpStr(text, sizeof text))
        return std::string();
    Tessel::CSockAddrIPv4 v4;
    if (v4.SetAddr(text, 0) == 0 && v4.GetIpStr(text, sizeof text))
        return text;
    Tessel::CSockAddrIPv6 v6;
    if (v6.SetAddr(text, 0) == 0 && v6.GetIpStr(text, sizeof text))
        return text;
    return text;
}

} // namespace

// ---- switch events: posted, so that the adaptor's locks are never held
// while the engine handles them (the host's handleEvent takes them in the
// other order).

class CSwitchLevelRelay : public Tessel::CNetHandler {
public:
    explicit CSwitchLevelRelay(CHttpClientSessionImpl* session) : m_session(session) {}

    int handle_message(long, unsigned int msg, long param) override
    {
        if (msg != HttpClientMessage::switchLevel)
            return 0;
        Fundus::CGuard guard(m_mutex);
        if (!m_session)
            return 0;
        SwitchStreamEventParam event;
        event.level = static_cast<int32_t>(param);
        event.mode = SwitchStreamMode::adaptOn;
        m_session->handleEvent(event, nullptr);
        return 0;
    }

    // The engine is going: messages still queued find nobody.
    void detach()
    {
        {
            Fundus::CGuard guard(m_mutex);
            m_session = nullptr;
        }
        Close();
    }

    int handle_close(Tessel::CNetHandler*) override
    {
        delete this;
        return 0;
    }

private:
    Fundus::CMutex m_mutex;
    CHttpClientSessionImpl* m_session;
};

CSwitchStreamEventHandler::CSwitchStreamEventHandler(CHttpClientSessionImpl* session)
    : m_session(session), m_relay(new CSwitchLevelRelay(session))
{
}

CSwitchStreamEventHandler::~CSwitchStreamEventHandler()
{
    m_relay->detach();
}

long CSwitchStreamEventHandler::relayId() const
{
    return m_relay->GetID();
}

int CSwitchStreamEventHandler::process(const IHttpClientEventParam& param, IHttpClientEventResult*)
{
    if (!m_session || param.type != HttpClientEventType::switchStream)
        return -1;
    void* self = static_cast<void*>(m_session);
    const auto* event = dynamic_cast<const SwitchStreamEventParam*>(&param);
    if (!event) {
        FLUMEN_LOG(logError, "[%p], [handleEvent][err] CSwitchStreamEventHandler failed to cast event param, event_type:%d \n",
                   self, static_cast<int>(param.type));
        return -1;
    }
    m_session->enableStreamAdaptor(event->mode == SwitchStreamMode::adaptOn);
    Json::Value notice(Json::objectValue);
    notice["Method"] = "SetEncode";
    notice["Params"] = Json::Value(Json::objectValue);
    int streamType = -1;
    if (event->level >= 0) {
        StreamLevelInfo level;
        memset(static_cast<void*>(&level), 0, sizeof level);
        level.level = static_cast<uint32_t>(-1);
        level.reserved0 = static_cast<uint32_t>(-1);
        if (m_session->getAdaptLevelInfo(event->level, &level) != 0) {
            FLUMEN_LOG(logError,
                       "[%p], [handleEvent][err] CSwitchStreamEventHandler failed to get adapt level info, level:%d \n",
                       self, event->level);
            return -1;
        }
        streamType = static_cast<int>(level.reserved0);
        notice["Params"]["definition"] = static_cast<int>(level.level);
        notice["Params"]["streamType"] = streamType;
    }
    notice["Params"]["mode"] = event->mode;
    FLUMEN_LOG(logInfo,
               "[%p], [handleEvent][info] CSwitchStreamEventHandler switch level annouce: lv:%d adaptorType:%d streamType:%d\n",
               self, event->level, event->mode, streamType);
    m_session->announce(notice);
    return 0;
}

// ---- frames

void CHttpClientSessionImpl::frameProc(int mediaIndex, Corsa::CMediaFrame& frame)
{
    void* self = static_cast<void*>(this);
    if (m_checker)
        m_checker->consumeStream();
    if (m_dataProc.proc.empty() && m_dataProc.procExt.empty()) {
        FLUMEN_LOG(logError, "[%p], invalid data proc\n", self);
        return;
    }
    if (Corsa::streamDebugSelected(__FILE__, __PRETTY_FUNCTION__))
        FLUMEN_LOG(logConsole, "[%p], mediaIndex:%d, frame type=%d, sequence=%d, size=%u, pts=%llu\n", self,
                   mediaIndex, frame.getType(), frame.getSequence(), static_cast<unsigned>(frame.size()),
                   static_cast<unsigned long long>(frame.getPts(0)));
    if (m_decryptRecv && m_streamModifier) {
        Corsa::CMediaFrame decoded;
        if (decryptFrame(mediaIndex, frame, decoded) < 0)
            return;
        deliverFrame(mediaIndex, decoded);
        return;
    }
    deliverFrame(mediaIndex, frame);
}

int CHttpClientSessionImpl::deliverFrame(int mediaIndex, Corsa::CMediaFrame& frame)
{
    if (!m_dataProc.proc.empty()) {
        m_dataProc.proc(mediaIndex, frame);
        return 0;
    }
    StreamFeedbackInfo feedback;
    memset(static_cast<void*>(&feedback), 0, sizeof feedback);
    feedback.bufferTime = -1;
    feedback.frameRate = 0.0;
    int result = -1;
    if (!m_dataProc.procExt.empty())
        result = m_dataProc.procExt(mediaIndex, frame, feedback);
    // The host's procedure always runs first: the adaptor sees its feedback.
    if (m_adaptor)
        result = m_adaptor->input(mediaIndex, frame, feedback);
    return result;
}

// ---- adaptation

int CHttpClientSessionImpl::initStreamAdaptorConfig(const StreamAdaptorConfig& config)
{
    void* self = static_cast<void*>(this);
    if (m_adaptor) {
        FLUMEN_LOG(logError, "[%p], init stream adaptor failed! already init\n", self);
        return -1;
    }
    m_adaptor = Component::createComponentObject<IStreamAdaptor>(nullptr, Component::ClassID(adaptorClassId));
    if (!m_adaptor) {
        FLUMEN_LOG(logError, "[%p], init stream adaptor failed!. createComponentObject Local.MultiRateAdaptor failed\n",
                   self);
        return -1;
    }
    auto* handler = new CSwitchStreamEventHandler(this);
    m_switchRelayId = handler->relayId();
    {
        Fundus::CGuard guard(m_handlerMutex);
        m_eventHandlers.push_back(handler);
    }
    return m_adaptor->init(config);
}

int CHttpClientSessionImpl::enableStreamAdaptor(bool on)
{
    void* self = static_cast<void*>(this);
    if (!m_adaptor) {
        FLUMEN_LOG(logError, "[%p], [streamAdaptor][err] enableStreamAdator failed!!! adaptor is null enable:%d\n", self,
                   on ? 1 : 0);
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], [streamAdaptor][info] enableStreamAdator enable:%d\n", self, on ? 1 : 0);
    return m_adaptor->enable(on);
}

int CHttpClientSessionImpl::getAdaptLevelInfo(int level, StreamLevelInfo* out)
{
    void* self = static_cast<void*>(this);
    if (!m_adaptor) {
        FLUMEN_LOG(logError, "[%p], [streamAdaptor][err] getAdaptLevelInfo failed!!! adaptor is null level:%d\n", self,
                   level);
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], [streamAdaptor][info] getAdaptLevelInfo level:%d\n", self, level);
    return m_adaptor->getLevelInfo(level, out);
}

void CHttpClientSessionImpl::onSwitchLevelEvent(int level)
{
    if (level < 0) {
        FLUMEN_LOG(logWarn, "[%p], [adaptorOb][error] event:switch level, invalid level:%d \n",
                   static_cast<void*>(this), level);
        return;
    }
    // Called under the adaptor's locks: the switch runs later on the relay's thread.
    Tessel::CNetHandler::NotifyFrom(GetID(), m_switchRelayId.load(), HttpClientMessage::switchLevel, level);
}

int CHttpClientSessionImpl::handleEvent(const IHttpClientEventParam& param, IHttpClientEventResult* result)
{
    FLUMEN_LOG(logInfo, "[%p], [handleEvent][info] event_type:%d \n", static_cast<void*>(this),
               static_cast<int>(param.type));
    // Handlers call into the adaptor: none is called with m_handlerMutex held.
    std::vector<IHttpClientEventHandler*> handlers;
    {
        Fundus::CGuard guard(m_handlerMutex);
        handlers = m_eventHandlers;
    }
    for (IHttpClientEventHandler* handler : handlers)
        handler->process(param, result);
    return 0;
}

// ---- statistics

int CHttpClientSessionImpl::GetStatisticInfo(int& kind, uint64_t& first, uint64_t& second)
{
    if (!m_media_session) {
        FLUMEN_LOG(logError, "[%p], media_session invalid \n", static_cast<void*>(this));
        return -1;
    }
    if (!m_flowEnable)
        return 0;
    int statKind = statisticsFlow;
    uint64_t a = 0;
    uint64_t b = 0;
    m_media_session->GetStatisticInfo(statKind, a, b);
    if (a < m_lastFlowIn || b < m_lastFlowOut)
        return 0;
    first = b - m_lastFlowOut;
    second = a - m_lastFlowIn;
    m_lastFlowIn = a;
    m_lastFlowOut = b;
    switch (m_stream_type) {
    case HttpClientStreamType::talk:
        kind = StatisticKind::talk;
        break;
    case HttpClientStreamType::playback:
        kind = StatisticKind::playback;
        break;
    case HttpClientStreamType::live:
    case HttpClientStreamType::visualTalk:
        kind = StatisticKind::live;
        break;
    default:
        break;
    }
    return 0;
}

int CHttpClientSessionImpl::getRtpStatInfo(int mediaIndex, Corsa::RtpStatistics& stats)
{
    if (!m_media_session) {
        FLUMEN_LOG(logError, "[%p], invalid media_session(%p)\n", static_cast<void*>(this),
                   static_cast<void*>(m_media_session));
        return -1;
    }
    return m_media_session->getRtpStatInfo(mediaIndex, stats);
}

int CHttpClientSessionImpl::getStreamVerifyInfo(StreamVerifyInfo* out)
{
    void* self = static_cast<void*>(this);
    if (!out) {
        FLUMEN_LOG(logError, "[%p], param invalid \n", self);
        return -1;
    }
    if (!m_verify) {
        FLUMEN_LOG(logError, "[%p], get stream verify info failed, invalid streamverify.\n", self);
        return -1;
    }
    if (m_streamModifier) {
        bool encrypted = true;
        m_streamModifier->getEncryptFlag(encrypted);
        if (!encrypted)
            m_verify->decryptState = StreamDecryptState::none;
    }
    out->verifyWord = m_verify->verifyWord;
    out->packetType = static_cast<int32_t>(m_rspPacketType);
    out->decryptState = m_verify->decryptState;
    out->socketType = m_verify->socketType;
    out->extra = m_verify->extra;
    return 0;
}

int CHttpClientSessionImpl::getConnectInfo(httpOxConnectInfo& info)
{
    info.requestId = m_streamInfo.requestId.c_str();
    info.requestIdLen = static_cast<uint32_t>(m_streamInfo.requestId.size());
    info.localIp = m_localIp.c_str();
    info.localIpLen = static_cast<uint32_t>(m_localIp.size());
    info.localPort = m_localPort;
    info.peerIp = m_peerIp.empty() ? m_serverIp.c_str() : m_peerIp.c_str();
    info.peerIpLen = static_cast<uint32_t>(m_peerIp.empty() ? m_serverIp.size() : m_peerIp.size());
    info.peerPort = m_peerPort == 0 ? m_serverPort : m_peerPort;
    return 0;
}

int CHttpClientSessionImpl::getSdpText(std::string& sdp)
{
    if (!m_sdp_parser)
        return -1;
    sdp = m_sdp_parser->getStream();
    return 0;
}

// ---- session-state reports

void CHttpClientSessionImpl::dealSessionStat(uint32_t notice, uint32_t value)
{
    FLUMEN_LOG(logInfo, "[%p], client recv msg[%#x]  main_error[%u]  sub_error[%u]\n", static_cast<void*>(this),
               notice, value >> 16, value & 0xFFFF);
    const uint32_t reportMask = HttpClientEventMask::startFailure | HttpClientEventMask::disconnect;
    if (notice == HttpClientNotice::failed) {
        if (!(m_streamInfo.eventMask & reportMask) || !m_sessionState)
            return;
        std::string now = getCurrentTimeString();
        Fundus::CGuard guard(m_errorTextMutex);
        if (m_errorText.size() < httpClientErrorTextLimit)
            m_errorText += m_cmdStat;
        m_sessionState->setExitStat(now, value, m_errorText.c_str());
        m_errorText.clear();
        return;
    }
    if (notice == HttpClientNotice::playAnswered) {
        if ((value & (HttpClientTrack::video | HttpClientTrack::talkAudio)) &&
            (m_streamInfo.eventMask & HttpClientEventMask::playReport) && m_sessionState)
            m_sessionState->setInitstat("dealplay", Fundus::CTime::getRealMilliSecond());
    }
}

void CHttpClientSessionImpl::appendTrace(const char* text)
{
    if (!text || !(m_streamInfo.eventMask & (HttpClientEventMask::startFailure | HttpClientEventMask::disconnect)))
        return;
    Fundus::CGuard guard(m_errorTextMutex);
    if (m_errorText.size() < httpClientErrorTextLimit)
        m_errorText += text;
}

void CHttpClientSessionImpl::getAddr(const Memory::TSharedPtr<Tessel::CSock>& sock)
{
    if (!sock) {
        FLUMEN_LOG(logError, "[%p], sock invalid \n", static_cast<void*>(this));
        return;
    }
    if (m_localPort == 0) {
        Tessel::CSockAddrStorage local;
        if (sock->GetLocalAddr(local) == 0) {
            m_localPort = local.GetPort();
            m_localIp = canonicalAddress(local);
        }
    }
    if (m_peerPort == 0) {
        Tessel::CSockAddrStorage remote;
        uint16_t port = 0;
        if (sock->GetRemoteAddr(remote) == 0)
            port = remote.GetPort();
        if (port != 0) {
            m_peerPort = port;
            m_peerIp = canonicalAddress(remote);
        } else {
            m_peerPort = m_serverPort;
            m_peerIp = m_serverIp;
        }
        if (m_sessionState)
            m_sessionState->setIpInfo(m_peerIp.c_str(), m_peerPort, sessionProtocolHttpPrivate);
    }
}

void CHttpClientSessionImpl::initTracer(int sockType, int sockFd)
{
    if (!m_tracer)
        return;
    SessionTraceInfo& info = m_tracer->info();
    info.streamProtocol = SessionTraceInfo::protocolRtsv;
    info.mode = m_stream_mode == HttpClientStreamMode::push ? 1 : 0;
    info.traceId = static_cast<uint32_t>(GetID());
    info.streamKind = static_cast<int32_t>(m_stream_type);
    info.transport = static_cast<uint32_t>(sockType);
    info.remoteIp = m_peerIp;
    info.remotePort = m_peerPort;
    info.url = m_url;
    info.paasStreamId = m_streamInfo.streamId ? m_streamInfo.streamId : "";
    info.paasSessionId = m_streamInfo.requestId;
    info.mediaKind = getTraceKind(m_stream_type, m_trackidFlags);
    info.errorCode = HttpClientError::sessionStarting;
    info.sockFd = sockFd;
    m_tracer->tracerInit();
}

void CHttpClientSessionImpl::appendTraceInfoBody(CHttpHelper& builder)
{
    if (!m_sessionState)
        return;
    std::string length;
    builder.getHead("Private-Length", length);
    if (!length.empty())
        return;
    std::string text;
    m_sessionState->getEventInfo(ISessionState::eventInit, text, -1);
    if (text.empty())
        return;
    builder.updateHead("Private-Type", "TraceInfo");
    builder.updateHead("Content-Type", "text/parameters");
    builder.appendBody(text);
}

void* CHttpClientSessionImpl::cast_type(void* data, int len)
{
    if (!data) {
        FLUMEN_LOG(logError, "[safe_cast_err] data is null! \n");
        return nullptr;
    }
    if (len != static_cast<int>(switchEventPayloadSize)) {
        FLUMEN_LOG(logError, "[safe_cast_err] invalid len:%d, need %d bytes!\n", len,
                   static_cast<int>(switchEventPayloadSize));
        return nullptr;
    }
    return data;
}

} // namespace Ostrel::Flumen
