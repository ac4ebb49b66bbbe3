// The single way requests leave (send_request), the keep-alive that runs
// once the server answered PLAY or RECORD, the requests a host may add
// during play, and the following of a redirect.
#include "Rtsp/Client/RtspClientSessionImpl.h"

#include "Rtsp/SessionAliveTimer.h"

#include "FlumenLog.h"

#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/TransportChannelInterleave.h"
#include "Fundus/Time.h"
#include "Util/LogRedact.h"

namespace Ostrel::Flumen {

// Builds no message itself: it takes a new queue number and lets the state machine check the
// request. A nonzero retriedCseq marks a repeat of an earlier request, which goes through
// retryRequest under a new number. The number is returned even after a refusal, so callers learn
// of a refusal through the owner's MSG_RTSP_FAIL, not from the result.
uint32_t CRtspClientSessionImpl::send_request(int method, uint32_t retriedCseq)
{
    void* self = static_cast<void*>(this);
    // The CSeq on the wire is given when the request leaves (takeWireCseq);
    // the queue knows a request by this number until then.
    uint32_t cseq = m_next_request_id++;
    CClientStateMachine& machine = *m_rtsp_proto_Info.state_machine;
    int checked =
        retriedCseq != 0 ? machine.retryRequest(retriedCseq, cseq, method) : machine.checkRequest(cseq, method);
    if (checked < 0) {
        char text[128];
        // The name table is read for methods 0 to 9; a number outside that range prints as UNKNOWN
        // instead of indexing past it.
        const char* name = method >= 0 && method < 10 ? RtspMessageNames[method] : "UNKNOWN";
        int state = static_cast<int>(machine.getRequestedState());
        snprintf(text, sizeof text, "[state machine fail, request method:%s, seq:%u, last_state:%d]", name, cseq, state);
        FLUMEN_LOG(logError, "[%p], state machine fail, request method:%s, seq:%u, last_state:%d\n", self, name, cseq,
                   state);
        appendTrace(text);
        // In the ended state a refused request is logged and traced but not reported to the owner.
        if (state != CRtspState::ended) {
            appendTrace("[state machine send request fail]");
            m_error_code = RtspClientError::general;
            notifyOwner(MSG_RTSP_FAIL, rtspCodeSendFailed, m_error_code);
        }
    }
    return cseq;
}

// Settles interval and method in three steps: a value the session already has wins, then the
// host's settings, and what is still marked "from server" is taken from the server's answers. It
// has to run before startAliveTimerEvent, which starts nothing while the method is undecided.
int CRtspClientSessionImpl::chooseAliveSettings()
{
    RtspInfo& info = *m_rtsp_proto_Info.rtsp_info;
    if (alive_interval == rtspAliveIntervalFromServer)
        alive_interval = m_settings.alive_interval;
    if (alive_method == clientAliveMethodFromServer)
        alive_method = m_settings.alive_method;
    if (alive_interval == rtspAliveIntervalFromServer) {
        if (info.timeout != 0) {
            alive_interval = static_cast<int>(info.timeout);
            // With the limit on, a server timeout of 10 becomes 15, 60 stays 60, and 2592000 or
            // more also becomes 15. With the limit off the server's number is used as it came; a
            // timeout of 0 gives 30.
            if (m_settings.limit_alive_interval && (info.timeout < 15 || info.timeout >= 2592000)) {
                FLUMEN_LOG(logWarn, "[%p], limit alive time:%u --> %d \n", static_cast<void*>(this), info.timeout, 15);
                alive_interval = 15;
            }
        } else {
            alive_interval = 30;
        }
    }
    if (alive_method == clientAliveMethodFromServer) {
        // OPTIONS is the default. GET_PARAMETER replaces it when the server's Public field lists
        // that method and leaves out OPTIONS; the first field with "Public" in its name decides,
        // and later ones are not read.
        alive_method = rtspOptions;
        for (const auto& field : info.options->rspFields) {
            if (field.name.find("Public") == std::string::npos)
                continue;
            if (field.value.find("OPTIONS") == std::string::npos &&
                field.value.find("GET_PARAMETER") != std::string::npos) {
                alive_method = rtspGetParameter;
                FLUMEN_LOG(logDebug, "[%p], the alive_method : %d has changed \n", static_cast<void*>(this),
                           alive_method);
            }
            break;
        }
    }
    return 0;
}

// Check and creation happen under one lock, so two answers cannot both create a timer. A timer
// that already exists counts as success; -1 means a new one could not be created.
int CRtspClientSessionImpl::startAliveTimerEvent()
{
    Fundus::CGuard guard(m_conn_state_mutex);
    // A late answer after close starts nothing that would outlive the session.
    if (m_alive_timer || alive_method == clientAliveMethodFromServer || m_conn_state == rtspConnClosed)
        return 0;
    m_alive_timer = CSessionAliveTimer::create(GetID());
    if (!m_alive_timer)
        return -1;
    alive_timerid = m_alive_timer->GetID();
    // The timer fires three times per interval, so a lost answer can be followed by another
    // attempt before the interval is over. An interval of 60 gives 20; 2 gives 0 by integer
    // division and is raised to 1.
    int period = alive_interval / 3;
    m_alive_timer->Start(period < 1 ? 1 : period,
                         CSessionAliveTimer::Callback(&CRtspClientSessionImpl::keepAlive_timeout, this));
    FLUMEN_LOG(logInfo, "[%p], alive_timerid:%ld, alive_interval:%d, alive_method: %d \n", static_cast<void*>(this),
               alive_timerid, alive_interval, alive_method);
    return 0;
}

// Takes the same mutex as startAliveTimerEvent, so callers run the two one after the other and
// must not hold the mutex themselves.
void CRtspClientSessionImpl::stopMessageTimer()
{
    Fundus::CGuard guard(m_conn_state_mutex);
    if (m_message_timer)
        m_message_timer->Stop();
}

int CRtspClientSessionImpl::startAliveTimer()
{
    // A second PLAY answer, such as one after a pause, ends here: the interval and method stay as
    // first chosen and the stream checker is not started again.
    if (m_alive_timer) {
        FLUMEN_LOG(logDebug, "[%p], the keep alive timer has created\n", static_cast<void*>(this));
        return 0;
    }
    chooseAliveSettings();
    startAliveTimerEvent();
    stopMessageTimer();
    startStreamChecker();
    return 0;
}

// The RECORD counterpart of startAliveTimer. It has no early return, since startAliveTimerEvent
// itself refuses a second timer, and it starts no stream checker. The owner gets the same
// MSG_RTSP_PLAY as for PLAY.
int CRtspClientSessionImpl::deal_record_rsp()
{
    if (m_push_source) {
        Fundus::CGuard guard(m_media_mutex);
        // An empty frame procedure is passed, so this session asks for no frames back when it
        // pushes.
        if (media_session)
            media_session->startStreaming(Corsa::MediaFrameProc());
    }
    chooseAliveSettings();
    startAliveTimerEvent();
    stopMessageTimer();
    notifyOwner(MSG_RTSP_PLAY, 0, 0);
    return 0;
}

// Compares the time since the last answer with the time since the last check, both in
// milliseconds, while alive_interval is in seconds. It returns -1 when the server stayed silent
// too long; otherwise it sends the next keep-alive and returns 0.
int CRtspClientSessionImpl::check_send_alive()
{
    uint64_t now = Fundus::CTime::getCurrentMilliSecond();
    uint64_t limit = static_cast<uint64_t>(alive_interval) * 1000;
    // On the first check both times are made equal, so the timeout branch below, which needs a
    // check later than the last answer, is not taken before a keep-alive was sent.
    if (m_last_alive_check.load() == 0)
        m_last_alive_check = m_last_alive_time.load();
    uint64_t lastAnswer = m_last_alive_time.load();
    uint64_t lastCheck = m_last_alive_check.load();
    // The times are unsigned, so a stored time later than now counts as 0 instead of wrapping to a
    // huge age.
    uint64_t sinceAnswer = now > lastAnswer ? now - lastAnswer : 0;
    uint64_t sinceCheck = now > lastCheck ? now - lastCheck : 0;
    // With an interval of 60, an answer 70 seconds ago and a check 20 seconds ago, a keep-alive
    // went out after the last answer and nothing came back within the limit: a timeout.
    if (sinceCheck < sinceAnswer && sinceAnswer > limit) {
        FLUMEN_LOG(logWarn, "[%p], wait_rsp_timeout!\n", static_cast<void*>(this));
        appendTrace("[wait rsp timeout]");
        return -1;
    }
    m_alive_pending = true;
    // Here no check followed the last answer, so the long gap comes from a late timer and not from
    // the server. The session goes on and the request below is still sent.
    if (sinceAnswer <= sinceCheck && sinceAnswer > limit) {
        FLUMEN_LOG(logWarn, "[%p], check_send_alive long time not deal, maybe timer not healthy!\n",
                   static_cast<void*>(this));
        m_alive_pending = false;
    }
    m_last_alive_check = now;
    if (alive_method != clientAliveMethodFromServer)
        send_request(alive_method);
    else
        FLUMEN_LOG(logError, "[%p], Request no keepalive. \n", static_cast<void*>(this));
    return 0;
}

// Asks for a key frame through SET_PARAMETER, on streams in the private packing. True means the
// request was handed to send_request, not that the server complied.
bool CRtspClientSessionImpl::setIFrame()
{
    Corsa::CSdpParser* sdp = m_rtsp_proto_Info.sdp_parser;
    if (!sdp) {
        FLUMEN_LOG(logError, "[%p], m_rtsp_proto_Info.sdp_parser is null\n", static_cast<void*>(this));
        appendTrace("[m_rtsp_proto_Info.sdp_parser is null]");
        return false;
    }
    char name[8] = {};
    if (sdp->getPacketType(name) != Corsa::sdpPacketPrivate &&
        sdp->getRtpPayloadType() != Corsa::sdpRtpPayloadPrivate)
        return false;
    // The parameter is shared with sendSetParameterRequest. The lock covers swap, send and
    // restore; without it one call could save the other's temporary text and put that back as the
    // original.
    Fundus::CGuard guard(m_param_mutex);
    RtspInfo::Parameter& parameter = m_rtsp_proto_Info.rtsp_info->parameter.get();
    std::string contentType = parameter.contentType, body = parameter.body;
    parameter.contentType = "text/parameters";
    parameter.body = "Request:Force IFrame";
    send_request(rtspSetParameter);
    parameter.contentType = contentType;
    parameter.body = body;
    return true;
}

// The first argument is ignored. The value has to be a 4-byte integer from 0 to 2, which picks the
// body: 2 sends "Request:Buffer realtime".
int CRtspClientSessionImpl::sendSetParameterRequest(int, const void* value, int length)
{
    void* self = static_cast<void*>(this);
    Corsa::CSdpParser* sdp = m_rtsp_proto_Info.sdp_parser;
    if (!sdp) {
        FLUMEN_LOG(logError, "[%p], m_rtsp_proto_Info.sdp_parser is null\n", self);
        return -1;
    }
    char name[8] = {};
    if (sdp->getPacketType(name) != Corsa::sdpPacketPrivate &&
        sdp->getRtpPayloadType() != Corsa::sdpRtpPayloadPrivate)
        return -1;
    if (length != 4 || !value) {
        FLUMEN_LOG(logError, "[%p], invalid param opt = %p, len = %d, stLen = %d\n", self, value, length, 4);
        return -1;
    }
    int32_t strategy;
    // Copied bytewise because the caller's pointer need not be aligned for an int32_t.
    memcpy(&strategy, value, sizeof strategy);
    static const char* const bodies[] = {"Request:Buffer default", "Request:Buffer fluency", "Request:Buffer realtime"};
    if (strategy < 0 || strategy > 2) {
        FLUMEN_LOG(logError, "[%p], invalid buffer strategy = %d\n", self, strategy);
        return -1;
    }
    Fundus::CGuard guard(m_param_mutex);
    RtspInfo::Parameter& parameter = m_rtsp_proto_Info.rtsp_info->parameter.get();
    std::string contentType = parameter.contentType, body = parameter.body;
    parameter.contentType = "text/parameters";
    parameter.body = bodies[strategy];
    send_request(rtspSetParameter);
    parameter.contentType = contentType;
    parameter.body = body;
    return 0;
}

// Any status but 301 and 302 gives redirectNotNeeded and changes nothing. redirectHandled also
// covers failures already reported through failureReport, so callers stop on it either way. With
// max_redirects at 3, the fourth redirect fails.
int CRtspClientSessionImpl::redirect(uint32_t status)
{
    void* self = static_cast<void*>(this);
    if (status != rtspStatusMovedPermanently && status != rtspStatusMovedTemporarily)
        return redirectNotNeeded;
    // Copied before session_reset, which resets the rtsp_info holding it.
    std::string url = m_rtsp_proto_Info.rtsp_info->url;
    // A server that keeps redirecting (to itself or in a ring) ends the
    // session instead of keeping it busy for ever.
    if (++m_redirect_count > m_settings.max_redirects || url.empty()) {
        FLUMEN_LOG(logError, "[%p], redirect fail!\n", self);
        failureReport("[302 redirect fail]", RtspClientError::redirectFailed,
                      rtspStatusCode(rtspStatusMovedTemporarily));
        return redirectHandled;
    }
    if (session_reset() < 0) {
        FLUMEN_LOG(logError, "[%p], redirect failed! \n", self);
        appendTrace("[redirect failed]");
        return redirectResetFailed;
    }
    long owner;
    {
        // The owner's id is copied under the lock, which is released before init runs.
        Fundus::CGuard guard(m_client_sink.mutex);
        owner = m_client_sink.id;
    }
    if (init(url.c_str(), owner, -1, true, m_msg_proc) < 0) {
        FLUMEN_LOG(logError, "[%p], redirect fail!\n", self);
        FLUMEN_LOG(logDebug, "[%p], redirect fail! url:%s\n", self, redactUrlForLog(url).c_str());
        failureReport("[302 redirect fail]", RtspClientError::redirectFailed,
                      rtspStatusCode(rtspStatusMovedTemporarily));
    }
    return redirectHandled;
}

// Readies the session for a new server. The state machine goes first: if it had already ended,
// nothing else is cleared and the redirect is given up.
int CRtspClientSessionImpl::session_reset()
{
    void* self = static_cast<void*>(this);
    if (m_rtsp_proto_Info.state_machine->reset() == CRtspState::ended) {
        FLUMEN_LOG(logError, "[%p], session_reset failed. \n", self);
        appendTrace("[session reset failed]");
        return -1;
    }
    m_rtsp_proto_Info.rtsp_info->reset();
    m_authen.Reset();
    // From here on the old channel no longer calls exception_callback, so the loss of the old
    // connection is not reported as a failure of the session that is moving on.
    if (trans_chn_tcp)
        trans_chn_tcp->setExceptionCallback(Corsa::ChannelExceptionProc());
    return 0;
}

} // namespace Ostrel::Flumen
