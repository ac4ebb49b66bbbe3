// The request road of a server session: one cut message in, counted and
// kept alive, queued in the state machine, checked, authenticated and
// handed to its method handler.
#include "Rtsp/Server/SvrSessionBase.h"

#include "Corsa/Session/MediaSession.h"
#include "Fundus/Time.h"
#include "FlumenLog.h"
#include "Util/LogRedact.h"
#include "Rtsp/RtspDefs.h"
#include "Rtsp/RtspRspParser.h"
#include "Rtsp/ServerStateMachine.h"
#include "Rtsp/SessionAliveTimer.h"
#include "Rtsp/Server/RtspSvrSharedConfig.h"
#include "Rtsp/Server/SvrSessionRequestHooks.h"
#include "Rtsp/Server/SessionEventHandler.h"
#include "Util/SessionTracer.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <strings.h>
#include <utility>

namespace Ostrel::Flumen {

namespace {

constexpr int hookBufferSize = 4096;

const char* methodName(int method)
{
    return method >= 0 && method < rtspMethodCount ? RtspMethodNames[method].name.c_str() : "UNKNOWN";
}

// The id of a request's "Session" header (up to its parameters); empty
// when the request names none.
std::string sessionNamedBy(const std::string& request)
{
    size_t line = 0;
    while ((line = request.find('\n', line)) != std::string::npos) {
        ++line;
        if (request.size() - line >= 8 && strncasecmp(request.c_str() + line, "Session:", 8) == 0) {
            size_t start = request.find_first_not_of(" \t", line + 8);
            if (start == std::string::npos)
                return {};
            size_t end = request.find_first_of(";\r\n \t", start);
            return request.substr(start, end == std::string::npos ? std::string::npos : end - start);
        }
    }
    return {};
}

RtspHeaderFields* requestFieldsFor(RtspInfo& info, int method)
{
    if (method == rtspOptions) {
        return &info.options->reqFields;
    }
    if (method == rtspDescribe) {
        return &info.describe->reqFields;
    }
    return nullptr;
}

} // namespace

bool findHeader(const RtspHeaderFields& fields, const char* part, std::string& value)
{
    for (const auto& field : fields) {
        if (field.name.find(part) != std::string::npos) {
            value = field.value;
            return true;
        }
    }
    return false;
}

void CSvrSessionBase::addCmdStat(const char* text)
{
    if ((m_sessionEvent.eventMask & 0x6) == 0 || m_report.state.empty()) {
        return;
    }
    Fundus::CGuard guard(m_textMutex);
    std::string& stats = m_report.texts->cmdStatText;
    if (stats.size() < 2048) {
        stats += text;
    }
}

void CSvrSessionBase::stateTime(const char* name)
{
    if (!m_playStarted && !m_report.state.empty() && (m_sessionEvent.eventMask & 0x1) != 0) {
        m_report.state->setInitstat(name, Fundus::CTime::getCurrentMilliSecond());
    }
}

int CSvrSessionBase::parse_rtsp(const Corsa::CMediaFrame& message)
{
    const int result = readMessage(message);
    releaseIdleParser();
    return result;
}

int CSvrSessionBase::readMessage(const Corsa::CMediaFrame& message)
{
    if (!message.valid() || message.getBuffer() == nullptr) {
        FLUMEN_LOG(logError, "[%p], rtspData invalid \n", static_cast<void*>(this));
        return -1;
    }
    if (requestParser() == nullptr || m_rtspInfo == nullptr || m_stateMachine == nullptr) {
        FLUMEN_LOG(logError, "[%p], rtsp_info invalid \n", static_cast<void*>(this));
        appendErrorText("[rtsp_info invalid]");
        return -1;
    }
    // A cut message is followed in memory by a zero byte; the text must not
    // run past the message in any case.
    const std::string text(reinterpret_cast<const char*>(message.getBuffer()), message.size());
    FLUMEN_LOG(logInfo, "[%p], recv req:%s\n", static_cast<void*>(this), redactForLog(text).c_str());

    uint32_t length = static_cast<uint32_t>(text.size());
    RtspCmdInfo info;
    const int kind = m_rspParser->preParse(text.c_str(), length, info);
    if (kind == rtspFrameIncomplete || kind == rtspFrameInvalid) {
        FLUMEN_LOG_LIMITED(logError, "[%p], rtsp parser preParser failed!ret: %d\n", static_cast<void*>(this), kind);
        appendErrorText("[rtsp parser preParser failed]");
        return -1;
    }
    if (kind == rtspFrameRequest && info.method < 10) {
        char stat[128];
        std::snprintf(stat, sizeof(stat), "[cmdstat: recv seq:%u, method:%s]", info.cseq,
                      methodName(static_cast<int>(info.method)));
        if (info.method != rtspTeardown) {
            addCmdStat(stat);
        }
    }

    if (!m_counted) {
        m_counted = true;
        const unsigned count = countSession(+1);
        if (m_tracer != nullptr) {
            setTracerUrlInfo(text.c_str());
            m_tracer->tracerRecvFirstReq();
        }
        FLUMEN_LOG(logInfo, "[%p], CSvrSessionBase, count:%u  \n", static_cast<void*>(this), count);
        int maxConns = -1;
        {
            Fundus::CGuard guard(sharedSessionConfigMutex());
            maxConns = effectiveMaxSessions(sharedSessionConfigLocked());
        }
        if (maxConns >= 0 && count > static_cast<unsigned>(maxConns)) {
            FLUMEN_LOG_LIMITED(logError, "[%p], netconnect connet: %u overload the device maxConns :%d\n",
                               static_cast<void*>(this), count, maxConns);
            appendErrorText("[netconnect over max]");
            {
                Fundus::CGuard guard(m_sessionMutex); // it may rewrite the URL others read
                m_rspParser->parseRequest(info.cseq, info.method, text.c_str(), m_rtspInfo);
            }
            std::unique_ptr<char[]> reply(m_rspParser->GetReplayImplement(info.cseq, 503, m_rtspInfo));
            if (reply) {
                send_cmd(reply.get());
            }
            return -1;
        }
    }

    if (m_aliveTimer != nullptr) {
        m_aliveTimer->restart();
    } else {
        m_aliveTimer = CSessionAliveTimer::create(0);
        if (m_aliveTimer == nullptr) {
            FLUMEN_LOG(logError, "[%p], alive timer invalid\n", static_cast<void*>(this));
            appendErrorText("[alive timer invalid]");
            return -1;
        }
        int seconds = 0;
        {
            Fundus::CGuard guard(sharedSessionConfigMutex());
            seconds = sharedSessionConfigLocked().keepAliveSeconds;
        }
        m_keepAliveSeconds = seconds > 0 ? seconds : 60;
        int period = (2 * m_keepAliveSeconds) / 3;
        if (period < 1) {
            period = 1;
        }
        m_aliveTimer->Start(period, CSessionAliveTimer::Callback(&CSvrSessionBase::alive_Timeout, this));
    }
    m_lastRequestMs = Fundus::CTime::getCurrentMilliSecond();

    if (kind == rtspFrameRequest) {
        // A request naming a session of another connection (or one not made
        // yet) is answered 454 whoever sends it, before any login: the other
        // session goes on, and the answer must not say otherwise.
        const std::string named = sessionNamedBy(text);
        if (!named.empty() && named != m_rtspInfo->session) {
            FLUMEN_LOG(logWarn, "[%p], request %s names a session that is not this connection's\n",
                       static_cast<void*>(this), methodName(static_cast<int>(info.method)));
            return m_stateMachine->CheckForeignSessionRequest(info.cseq, info.method, text.c_str());
        }
        return m_stateMachine->CheckRequest(info.cseq, info.method, text.c_str());
    }
    FLUMEN_LOG(logDebug, "[%p],  rtsp server do not support response cmd!\n", static_cast<void*>(this));
    return 0;
}

int CSvrSessionBase::dealRequest(uint32_t cseq, uint32_t status, int method, const char* request)
{
    if (request == nullptr || m_rtspInfo == nullptr || m_rspParser == nullptr || m_stateMachine == nullptr) {
        return -1;
    }
    if (status == rtspStatusSessionNotFound) {
        m_stateMachine->finishRequest(cseq, static_cast<uint32_t>(method), rtspStatusSessionNotFound, SessionExit::none);
        return 0;
    }
    std::string text = request;

    SettingProc preProc{};
    {
        Fundus::CGuard guard(sharedSessionConfigMutex());
        preProc = sharedSessionConfigLocked().rtspMsgPreProc;
    }
    if (!preProc.empty()) {
        std::unique_ptr<char[]> buffer(new (std::nothrow) char[hookBufferSize]);
        if (!buffer) {
            FLUMEN_LOG(logError, "[%p], realreq invalid \n", static_cast<void*>(this));
            return -1;
        }
        std::memset(buffer.get(), 0, hookBufferSize);
        RtspMsgPreInput in;
        in.request = text.c_str();
        in.sessionId = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));
        RtspMsgPreOutput out;
        out.status = static_cast<int32_t>(status);
        out.buffer = buffer.get();
        out.capacity = hookBufferSize;
        settingProcAs<RtspMsgPreProc>(preProc)(in, out);
        // A hook that leaves its buffer empty has not rewritten the request:
        // an empty request would only be refused.
        buffer[hookBufferSize - 1] = '\0';
        if (out.capacity > 0 && buffer[0] != '\0') {
            text = buffer.get();
        }
        status = static_cast<uint32_t>(out.status);
    }

    bool refused = status == rtspStatusMethodNotValidInState;
    if (!refused) {
        {
            // A DESCRIBE or ANNOUNCE rewrites the request URL, which the
            // manager's threads read (get_rtspsession_state) under this lock.
            Fundus::CGuard guard(m_sessionMutex);
            status = static_cast<uint32_t>(
                m_rspParser->parseRequest(cseq, static_cast<uint32_t>(method), text.c_str(), m_rtspInfo));
        }
        refused = status != rtspStatusOk;
        if (method == rtspDescribe)
            noteUserAgent();
    }
    if (refused) {
        FLUMEN_LOG(logWarn, "[%p], invalid request:%d in rtsp state:%d\n", static_cast<void*>(this), method,
                   static_cast<int>(m_stateMachine->getState()));
        appendErrorText(status == rtspStatusMethodNotValidInState ? "[reqcode is 455]" : "[reqcode invalid]");
        m_stateMachine->finishRequest(cseq, static_cast<uint32_t>(method), status, SessionExit::refusedRequest);
        on_session_exit(SessionExit::refusedRequest);
        return -1;
    }

    if (!m_playStarted && (method == rtspOptions || method == rtspDescribe)) {
        RtspHeaderFields* fields = requestFieldsFor(*m_rtspInfo, method);
        if (!m_report.requestInfoReported && !m_report.state.empty()) {
            m_report.requestInfoReported = true;
            std::string agent;
            std::string level;
            findHeader(*fields, "User-Agent", agent);
            if (findHeader(*fields, "TraceLevel", level)) {
                if (level == "TraceDebug" || level == " TraceDebug") {
                    m_traceLevel = CRtspUrlParser::traceDebug;
                    m_sessionEvent.eventMask |= reportAllBits;
                } else if (level == "TraceNormal" || level == " TraceNormal") {
                    m_traceLevel = CRtspUrlParser::traceNormal;
                    m_sessionEvent.eventMask |= reportNormalTrace;
                }
            }
            m_report.state->setRequestInfo(m_rtspInfo->ids.view().requestId.c_str(), agent.c_str());
            m_report.state->setInitStart(reportStartText(), m_report.startMs);
        }
        if (!m_extraErrorSupported) {
            std::string value;
            if (findHeader(*fields, "ExtraError", value) && value.find("support") != std::string::npos) {
                m_extraErrorSupported = true;
            }
        }
    }

    const bool skipAuth = !m_playStarted && method == rtspOptions && text.find("rtsp://") == std::string::npos;
    if (!skipAuth && process_authority(cseq, method, text.c_str(), m_rtspInfo) < 0) {
        return 0;
    }

    int result = 0;
    switch (method) {
    case rtspOptions:
        m_stateMachine->finishRequest(cseq, rtspOptions, rtspStatusOk, SessionExit::none);
        break;
    case rtspDescribe:
        stateTime("recvDescribe");
        result = deal_describe_request();
        stateTime("dealDescribe");
        break;
    case rtspAnnounce: result = deal_announce_request(); break;
    case rtspSetup:
        stateTime("recvSetup");
        result = deal_setup_request();
        stateTime("dealSetup");
        break;
    case rtspPlay: {
        const bool first = !m_playStarted;
        if (first && !m_report.state.empty() && m_mediaSession != nullptr) {
            if ((m_sessionEvent.eventMask & 0x1) != 0) {
                stateTime("recvPlay");
                uint32_t record[18] = {};
                record[0] = m_isTalk ? 2 : 1;
                m_mediaSession->setOption(Corsa::mediaConfigStartReport, record, sizeof(record));
            }
            if ((m_sessionEvent.eventMask & 0x8) != 0 && m_isTalk) {
                uint32_t record[18] = {};
                record[0] = 2;
                record[1] = m_sessionEvent.lostFrameReportSeconds * 1000;
                m_mediaSession->setOption(Corsa::mediaConfigLostReport, record, sizeof(record));
            }
        }
        result = deal_play_request();
        if (first) {
            stateTime("startStream");
            m_playStarted = true;
            if (m_streamInfoEnabled) {
                notify_session_event(sessionEventStreamAdd, rtspPlay);
            }
            if (m_tracer != nullptr) {
                if (m_isTalk && m_mediaSession != nullptr) {
                    uint32_t lost[18] = {};
                    lost[0] = 1;
                    lost[1] = 60000;
                    lost[2] = 0x20;
                    m_mediaSession->setOption(Corsa::mediaConfigLostReport, lost, sizeof(lost));
                    uint32_t start[18] = {};
                    start[0] = 0x43;
                    m_mediaSession->setOption(Corsa::mediaConfigStartReport, start, sizeof(start));
                }
                m_tracer->tracerSendLastRsp();
            }
        }
        break;
    }
    case rtspRecord: result = deal_record_request(); break;
    case rtspPause: result = deal_pause_request(); break;
    case rtspTeardown: result = deal_teardown_request(); break;
    case rtspSetParameter: result = deal_setparameter_request(); break;
    case rtspGetParameter: result = deal_getparameter_request(); break;
    default: result = deal_unknown_request(); break;
    }

    if (result < 0 && method <= 10) {
        FLUMEN_LOG(logWarn, "[%p], dealrequest fail, method:%s \n", static_cast<void*>(this), methodName(method));
        char reason[96];
        std::snprintf(reason, sizeof(reason), "[dealrequest fail, method:%s]", methodName(method));
        appendErrorText(reason);
    }
    return result;
}

RtspHeaderFields* CSvrSessionBase::replyFieldsOf(int method)
{
    if (m_rtspInfo == nullptr) {
        return nullptr;
    }
    if (method == rtspOptions) {
        return &m_rtspInfo->options->rspFields;
    }
    if (method == rtspGetParameter || method == rtspSetParameter) {
        return &m_rtspInfo->parameterReply->rspFields;
    }
    return nullptr;
}

bool CSvrSessionBase::addTraceInfoChunked(std::string& contentType, std::string& body, RtspHeaderFields& fields)
{
    if (m_report.state.empty()) {
        return false;
    }
    std::list<std::string> pieces;
    std::string text;
    if (m_report.state->getEventInfo(ISessionState::eventInit, text, -1) && !text.empty()) {
        pieces.push_back(text);
    }
    for (int index : {SessionTrack::video, SessionTrack::audio}) {
        text.clear();
        if (m_report.state->getEventInfo(ISessionState::eventDelay, text, index) && !text.empty()) {
            pieces.push_back(text);
        }
        text.clear();
        if (m_report.state->getEventInfo(ISessionState::eventLostFrame, text, index) && !text.empty()) {
            pieces.push_back(text);
        }
    }
    if (pieces.empty()) {
        return false;
    }
    fields.push_back({"Private-Type", "TraceInfo", 'l'});
    fields.push_back({"Transfer-Encoding", "chunked", 'l'});
    contentType = "text/parameters";
    body.clear();
    makeChunkedBody(body, pieces);
    return true;
}

bool CSvrSessionBase::addTraceInfoOnError(uint32_t exitCode)
{
    if (m_report.state.empty() || m_rtspInfo == nullptr) {
        return false;
    }
    if (m_mediaSession != nullptr) {
        std::string sourceError;
        if (m_mediaSession->GetStreamSourceInfo(sourceError) >= 0 && !sourceError.empty()) {
            appendErrorText(sourceError.c_str());
        }
    }
    std::string detail;
    {
        Fundus::CGuard guard(m_textMutex);
        detail = m_report.texts.view().errorText + m_report.texts.view().cmdStatText;
    }
    m_report.state->setExitStat(getCurrentTimeString(), exitCode, detail.c_str());
    m_report.exitReported = true;
    m_rtspInfo->headFields.push_back({"Private-Type", "TraceInfo", 'l'});
    std::string text;
    m_report.state->getEventInfo(ISessionState::eventDisconnect, text, -1);
    m_rtspInfo->replyBody->contentType = "text/parameters";
    m_rtspInfo->replyBody->body = text;
    return true;
}

void CSvrSessionBase::sendResponse(uint32_t cseq, int method, uint32_t status, uint32_t exitCode)
{
    if (m_rtspInfo == nullptr || m_rspParser == nullptr) {
        FLUMEN_LOG(logError, "[%p], rtsp_info invalid \n", static_cast<void*>(this));
        appendErrorText("[rtsp_info invalid]");
        return;
    }
    char* reply = nullptr;
    if (status == rtspStatusOk) {
        bool traced = false;
        std::string* contentType = nullptr;
        std::string* body = nullptr;
        if (method == rtspOptions) {
            contentType = &m_rtspInfo->options->contentType;
            body = &m_rtspInfo->options->body;
        } else if (method == rtspGetParameter) {
            contentType = &m_rtspInfo->parameterReply->reply.contentType;
            body = &m_rtspInfo->parameterReply->reply.body;
        }
        RtspHeaderFields* fields = replyFieldsOf(method);
        const size_t fieldsBefore = fields != nullptr ? fields->size() : 0;
        if (m_traceLevel == CRtspUrlParser::traceNormal && body != nullptr && fields != nullptr && exitCode == SessionExit::none &&
            m_playStarted && body->empty()) {
            traced = addTraceInfoChunked(*contentType, *body, *fields);
        }
        reply = m_rspParser->getReply(cseq, static_cast<uint32_t>(method), 200, m_rtspInfo);
        if (traced) {
            while (fields->size() > fieldsBefore) {
                fields->pop_back();
            }
            contentType->clear();
            body->clear();
        }
    } else {
        // A 401 is the login's first step, not a fault.
        FLUMEN_LOG(status == rtspStatusUnauthorized ? logInfo : logWarn, "[%p], request is invalid, status code=%d\n",
                   static_cast<void*>(this), static_cast<int>(status));
        appendErrorText("[response no 200 OK]");
        bool traced = false;
        const size_t fieldsBefore = m_rtspInfo->headFields.size();
        if (m_traceLevel != CRtspUrlParser::traceNone && method != rtspTeardown && exitCode != SessionExit::none && !m_report.exitReported &&
            m_rtspInfo->replyBody.view().body.empty()) {
            traced = addTraceInfoOnError(exitCode);
        }
        reply = m_rspParser->GetReplayImplement(cseq, status, m_rtspInfo);
        if (reply != nullptr) {
            reply = m_rspParser->modify_head_field(reply, m_rtspInfo->headFields);
        }
        if (traced) {
            while (m_rtspInfo->headFields.size() > fieldsBefore) {
                m_rtspInfo->headFields.pop_back();
            }
            m_rtspInfo->replyBody.release();
        }
    }

    std::string received;
    if (m_rspParser->getBuffer(received) < 0) {
        received.clear();
    }
    char* original = reply;
    notify_rtsp_msg(received.c_str(), reply, method, cseq);

    const int sent = reply != nullptr ? send_cmd(reply) : -1;
    if (method == rtspDescribe) {
        // The reply carries the SDP text; the session answers one DESCRIBE
        // and keeps the SDP parsed, so a playing viewer holds no second copy.
        std::string().swap(m_rtspInfo->describe->sdp.body);
    }
    if (sent < 0) {
        // A player may close at once after its TEARDOWN, before the reply.
        FLUMEN_LOG(method == rtspTeardown ? logInfo : logError,
                   "[%p], send response to client fail!rsp=%p, response=%p\n", static_cast<void*>(this),
                   static_cast<void*>(original), static_cast<void*>(reply));
    } else if (method == rtspPlay && status == rtspStatusOk) {
        if (m_mediaSession == nullptr) {
            FLUMEN_LOG(logError, "[%p], sendResponse media_session is NULL\n", static_cast<void*>(this));
        } else {
            startMediaStreaming();
        }
        releaseStartupState();
    } else if (method == rtspGetParameter || method == rtspSetParameter) {
        dropParameterRecords(*m_rtspInfo);
    }
    if (reply != nullptr) {
        FLUMEN_LOG(logInfo, "[%p], send response[%p]:%s\n", static_cast<void*>(this), static_cast<void*>(reply),
                   redactForLog(reply).c_str());
    }
    if (method < 10 && method != rtspTeardown) {
        char stat[128];
        std::snprintf(stat, sizeof(stat), "[cmdstat: send rsp seq:%u, method:%s, status_code:%d]", cseq,
                      methodName(method), static_cast<int>(status));
        addCmdStat(stat);
    }
    if (reply != original) {
        delete[] reply;
    }
    delete[] original;
}

void CSvrSessionBase::notify_rtsp_msg(const char* request, char*& reply, int method, uint32_t cseq)
{
    if (request == nullptr) {
        FLUMEN_LOG(logError, "[%p], req or rsp invalid \n", static_cast<void*>(this));
        appendErrorText("[req or rsp invalid]");
        return;
    }
    SettingProc proc{};
    {
        Fundus::CGuard guard(sharedSessionConfigMutex());
        proc = sharedSessionConfigLocked().rtspMsgProc;
    }
    if (proc.empty()) {
        return;
    }
    RtspSessionStatus state{};
    const uint32_t stateValue = method == rtspTeardown
                                    ? (reply == nullptr ? SessionStatusState::ending : SessionStatusState::ended)
                                    : SessionStatusState::started;
    if (get_rtspsession_state(method, stateValue, &state) < 0) {
        FLUMEN_LOG(logError, "[%p], get_rtspsession_state failed. \n", static_cast<void*>(this));
        appendErrorText("[get_rtspsession_state failed]");
    }
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[hookBufferSize]);
    if (!buffer) {
        FLUMEN_LOG(logError, "[%p], new memory for rtspRspmsg failed\n", static_cast<void*>(this));
        appendErrorText("[new memory for rtspRspmsg failed]");
        return;
    }
    std::memset(buffer.get(), 0, hookBufferSize);
    RtspMsgInput in;
    in.request = request;
    in.reply = reply != nullptr ? reply : "";
    in.state = &state;
    RtspMsgOutput out;
    out.buffer = buffer.get();
    out.capacity = hookBufferSize;
    const int result = settingProcAs<RtspMsgProc>(proc)(in, out);
    FLUMEN_LOG(logInfo, "[%p], notify_rtsp_msg, state:%d, req=%p, rsp=%p \n", static_cast<void*>(this),
               static_cast<int>(stateValue), static_cast<const void*>(request), static_cast<void*>(reply));
    if (result != 0 || m_rtspInfo == nullptr || m_rspParser == nullptr) {
        return;
    }
    buffer[hookBufferSize - 1] = '\0';
    out.notice[sizeof(out.notice) - 1] = '\0';
    char* replacement = nullptr;
    if (buffer[0] != '\0') {
        replacement = new (std::nothrow) char[rtspMessageBufferSize];
        if (replacement != nullptr) {
            std::memset(replacement, 0, rtspMessageBufferSize);
            std::strncpy(replacement, buffer.get(), rtspMessageBufferSize - 1);
        }
    } else if (out.status != 0) {
        TOnDemand<RtspBodyInfo> saved = std::move(m_rtspInfo->replyBody);
        m_rtspInfo->replyBody->contentType = "text/parameters";
        m_rtspInfo->replyBody->body =
            out.userCode == RtspMsgOutput::userCodeTalkBusy ? "OffLine:TalkBusyLine" : "OffLine:TalkCheckFailed";
        replacement = m_rspParser->GetReplayImplement(cseq, static_cast<uint32_t>(out.status), m_rtspInfo);
        m_rtspInfo->replyBody = std::move(saved);
    } else if ((m_packetType == Corsa::formUnset || m_packetType == Corsa::formPrivateInterleaved ||
                m_packetType == Corsa::formRtpPrivate) &&
               std::strcmp(out.notice, "OffLine") == 0) {
        char body[64];
        std::snprintf(body, sizeof(body), "OffLine:UserCode:%d", out.userCode);
        CRtspTextComposer composer;
        composer.add("GET_PARAMETER  RTSP/1.0\r\nCSeq: 1\r\n");
        if (!m_rtspInfo->session.empty()) {
            composer.add("Session: %s\r\n", m_rtspInfo->session.c_str());
        }
        composer.add("Content-Type: text/parameters\r\nContent-Length: %zu\r\n\r\n%s", std::strlen(body), body);
        replacement = composer.release();
    }
    if (replacement != nullptr) {
        // The caller frees both the built reply and its replacement.
        reply = replacement;
    }
}

void CSvrSessionBase::startMediaStreaming()
{
    // No procedure unless this PLAY's URL forbids frames: a call per frame
    // and viewer that only reads a flag is not worth making. The flag is
    // set while PLAY is handled, before its reply starts the streaming,
    // and never cleared.
    m_mediaSession->startStreaming(m_frameSuppress ? Corsa::MediaFrameProc(&CSvrSessionBase::suppressFrameProc, this)
                                                   : Corsa::MediaFrameProc());
}

void CSvrSessionBase::suppressFrameProc(int mediaIndex, Corsa::CMediaFrame& frame)
{
    (void)mediaIndex;
    if (m_frameSuppress) {
        frame = Corsa::CMediaFrame();
    }
}

} // namespace Ostrel::Flumen
