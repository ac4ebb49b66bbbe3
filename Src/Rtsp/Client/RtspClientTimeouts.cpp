// How the session notices that the server failed or went silent, and how
// an error answer of the server becomes the session's codes.
#include "Rtsp/Client/RtspClientSessionImpl.h"
#include "Util/LogRedact.h"
#include "Util/SessionTracer.h"

#include "Rtsp/RtspDefs.h"

#include "FlumenLog.h"

#include "Corsa/RtspExtError.h"
#include "Fundus/Time.h"
#include "Tessel/Sock.h"
#include "Tessel/SockAddr.h"

#include <cstring>
#include <strings.h>

namespace Ostrel::Flumen {

namespace {

uint64_t nowMs() { return Fundus::CTime::getCurrentMilliSecond(); }

struct ExitCauseEntry {
    uint32_t cause;
    uint32_t value;
};

// What the server's exit cause (trace information) makes of the session's error.
constexpr ExitCauseEntry exitCauseTable[] = {
    {1, RtspClientError::serverTeardown},
    {2, RtspClientError::serverRemoteClose},
    {3, RtspClientError::serverSendError},
    {4, RtspClientError::serverSendTimeout},
    {5, RtspClientError::serverRtcpBye},
    {6, RtspClientError::serverRequestTimeout},
    {50, RtspClientError::serverSeparationFailed},
    {51, RtspClientError::badRequest},
    {100, RtspClientError::serverMediaCreateFailed},
    {101, RtspClientError::serverSdpInitFailed},
    {102, RtspClientError::serverPlayFailed},
    {103, RtspClientError::serverInternalError},
    {105, RtspClientError::serverSinkFailed},
    {106, RtspClientError::serverSdpChanged},
    {150, RtspClientError::serverServiceStop},
    {151, RtspClientError::unsupportedPacking},
    {152, RtspClientError::serverRechallengeFailed},
    {153, RtspClientError::forbidden},
    {154, RtspClientError::serverSessionStopped},
    {155, RtspClientError::serverSettingsChanged},
    {156, RtspClientError::serverMulticastDisabled},
    {200, RtspClientError::serverSrtpFailed},
    {201, RtspClientError::serverEncryptChanged},
};

const char* findNoCase(const char* text, const char* needle)
{
    size_t n = strlen(needle);
    for (const char* p = text; *p; ++p)
        if (strncasecmp(p, needle, n) == 0)
            return p;
    return nullptr;
}

} // namespace

int CRtspClientSessionImpl::handle_output_timeout(int fd)
{
    void* self = static_cast<void*>(this);
    Memory::TSharedPtr<Tessel::CSock> sock;
    {
        Fundus::CGuard guard(m_conn_state_mutex);
        sock = m_sock;
        if (!sock || sock->GetHandle() != fd)
            return -1;
        // A connect that never finished: the socket is of no further use.
        RemoveSock(m_sock);
    }
    Tessel::CSockAddrStorage local;
    if (sock->GetLocalAddr(local) == 0)
        m_local_port = local.GetPort();
    FLUMEN_LOG(logWarn, "[%p], rtsp connect timeout!\n", self);
    FLUMEN_LOG(logDebug, "[%p], rtsp connect timeout! url: %s\n", self, redactUrlForLog(m_url).c_str());
    failureReport("[rtsp connect timeout]", RtspClientError::connectTimeout, rtspStatusCode(rtspStatusGatewayTimeout));
    return -1;
}

int CRtspClientSessionImpl::handle_exception(int fd)
{
    Memory::TSharedPtr<Tessel::CSock> sock;
    {
        Fundus::CGuard guard(m_conn_state_mutex);
        sock = m_sock;
    }
    if (!sock || sock->GetHandle() != fd)
        return -1;
    long owner;
    {
        Fundus::CGuard guard(m_client_sink.mutex);
        owner = m_client_sink.id;
    }
    FLUMEN_LOG(logError, "[%p], rtsp_socket exception! m_client_sink.id = %ld \n", static_cast<void*>(this), owner);
    failureReport("[rtsp socket exception]", RtspClientError::connectFailed, rtspCodeConnectFailed);
    return -1;
}

void CRtspClientSessionImpl::waitMessage_timeout()
{
    uint64_t now = nowMs();
    uint64_t last = m_last_alive_time.load();
    if (now < last || now - last < static_cast<uint64_t>(m_settings.message_timeout) * 1000)
        return;
    FLUMEN_LOG(logError, "[%p], Message alive failed!\n", static_cast<void*>(this));
    failureReport("[message alive timeout]", RtspClientError::noSignOfLife, rtspCodeTimeout);
}

void CRtspClientSessionImpl::keepAlive_timeout()
{
    if (check_send_alive() >= 0)
        return;
    FLUMEN_LOG(logWarn, "[%p], keep alive failed!\n", static_cast<void*>(this));
    failureReport("[keep alive failed]", RtspClientError::keepAliveFailed, rtspCodeTimeout);
}

int CRtspClientSessionImpl::onOtherEvent(int type, const Corsa::EventParameter* param)
{
    void* self = static_cast<void*>(this);
    switch (type) {
    case Corsa::mediaEventException:
        FLUMEN_LOG(logError, "[%p], receive event exception. \n", self);
        appendTrace("[receive event exception]");
        m_error_code = RtspClientError::general;
        notifyOwner(MSG_RTSP_FAIL, rtspCodeBadMessage, RtspClientError::general);
        break;
    case Corsa::mediaEventRtcpBye:
        FLUMEN_LOG(logWarn, "[%p], receive rtcp bye \n", self);
        notifyOwner(MSG_RTSP_FINISH, 0, 0);
        break;
    case Corsa::mediaEventRtcpPacket:
        m_last_alive_time = nowMs();
        if (CHostCall hostCall(*this); hostCall && !m_rtcp_proc.empty() && param &&
                                       param->kind == Corsa::eventKindRtcpPacket)
            m_rtcp_proc(param->value, static_cast<const unsigned char*>(param->data), param->length);
        break;
    case Corsa::mediaEventMediaNotify: {
        Fundus::CGuard guard(m_client_sink.mutex);
        if (m_settings.media_notify && !m_settings.media_notify_proc.empty())
            m_settings.media_notify_proc(1, nullptr, nullptr);
        break;
    }
    case Corsa::mediaEventDataReceived:
        if (m_first_data_time == 0)
            m_first_data_time = nowMs();
        if (m_alive_pending.exchange(false))
            m_last_alive_time = nowMs();
        break;
    case Corsa::mediaEventSendStatistics:
        break;
    case Corsa::streamEventDecryptFailed:
        onSrtpRefused(param ? param->value : -1);
        break;
    case Corsa::mediaEventFirstIFrameReceived:
        FLUMEN_LOG(logDebug, "[%p], receive event firstIframe. \n", self);
        if (m_first_iframe_time == 0)
            m_first_iframe_time = nowMs();
        if ((m_settings.eventmask & 1) && !m_init_ended && m_session_state) {
            m_session_state->initend(nowMs(), 0);
            m_init_ended = true;
        } else if ((m_settings.eventmask & 32) && m_init_ended && m_session_state) {
            m_session_state->initend(nowMs(), 5000);
        }
        m_init_start_time = 0;
        if (m_settings.trace_level != 0)
            onFirstIFrameTraceLevel();
        if (m_tracer) {
            if (param && param->kind == Corsa::eventKindFirstIFrame && param->data &&
                param->length >= static_cast<int32_t>(7 * sizeof(uint32_t)))
                copyFirstIFrameInfo(static_cast<const uint32_t*>(param->data));
            traceEvent(traceFirstVideo);
        }
        break;
    case Corsa::mediaEventDroppedFrames:
    case Corsa::mediaEventLostFrames:
        FLUMEN_LOG(logDebug, type == Corsa::mediaEventLostFrames ? "[%p], receive event lostFrameCalc. \n"
                                                                   : "[%p], receive event streamEventDropFrameCalc. \n",
                   self);
        if ((m_settings.eventmask & 8) && param && param->kind == Corsa::eventKindLostFrames && param->data &&
            m_session_state)
            m_session_state->addLostFrameCalc(*static_cast<const LostFrameStat*>(param->data));
        break;
    case Corsa::mediaEventFirstAudioSent:
        if (m_tracer)
            m_tracer->tracerSendFirstAFrame();
        break;
    case Corsa::mediaEventFirstAudioReceived:
        FLUMEN_LOG(logDebug, "[%p], receive event streamEventFirstAframeRecv. \n", self);
        if (m_first_aframe_time == 0) {
            m_first_aframe_time = nowMs();
            traceEvent(traceFirstAudio);
        }
        if (m_settings.backchannel && (m_settings.eventmask & 1) && m_session_state) {
            m_session_state->setSourceInfo(-1, -1, SessionReport::serviceTalk, nullptr);
            m_session_state->initend(nowMs(), 0);
            m_init_ended = true;
        }
        m_init_start_time = 0;
        break;
    case Corsa::mediaEventRecvStatistics:
        if (m_tracer)
            traceRecvStatistics();
        break;
    default:
        FLUMEN_LOG(logDebug, "[%p], receive other event %d. \n", self, type);
        m_last_alive_time = nowMs();
        break;
    }
    return 0;
}

int CRtspClientSessionImpl::getErrCode(const char* text, uint32_t& code, uint32_t status)
{
    void* self = static_cast<void*>(this);
    if (!text) {
        FLUMEN_LOG(logError, "[%p], rtspBuf is null\n", self);
        appendTrace("[rtspBuf is null]");
        return -1;
    }
    switch (status) {
    case rtspStatusBadRequest:
    case rtspStatusUnauthorized:
    case rtspStatusForbidden:
    case rtspStatusNotFound:
    case rtspStatusServiceUnavailable:
        m_error_code = rtspClientCause(status);
        break;
    default:
        m_error_code = RtspClientError::errorStatus;
        break;
    }
    uint32_t cause = m_server_exit_code >> 16;
    if (cause != 0)
        for (const auto& entry : exitCauseTable)
            if (entry.cause == cause)
                m_error_code = entry.value;
    const char* offline = findNoCase(text, "text/parameters") ? findNoCase(text, "OffLine:") : nullptr;
    if (!offline) {
        FLUMEN_LOG(logDebug, "[%p], no extra error string: %s\n", self, redactForLog(text).c_str());
        appendTrace("[no extra error string]");
        return -1;
    }
    const char* value = offline + 8;
    const char* end = strstr(value, "\r\n");
    if (!end) {
        FLUMEN_LOG(logError, "[%p], error format\n", self);
        appendTrace("[error format]");
        return -1;
    }
    std::string line(value, static_cast<size_t>(end - value) > 63 ? 63 : static_cast<size_t>(end - value));
    static const uint32_t codes[4] = {rtspCodeExtError0, rtspCodeExtError1, rtspCodeExtError2, rtspCodeExtError3};
    static const uint32_t causes[4] = {RtspClientError::extErrorFirst, RtspClientError::extErrorSecond,
                                       RtspClientError::extErrorThird, RtspClientError::accountBlocked};
    for (int i = 0; i < 4; ++i)
        if (line == Corsa::rtspExtErrStr[i]) {
            code = codes[i];
            m_error_code = causes[i];
        }
    FLUMEN_LOG(logDebug, "[%p], errCode: %u, errText: %s\n", self, code, redactForLog(line).c_str());
    char trace[128];
    snprintf(trace, sizeof trace, "[errCode %u, errText %s]", code, line.c_str());
    appendTrace(trace);
    return 0;
}

} // namespace Ostrel::Flumen
