// Every RTSP message the server sends enters here: answers go to the
// authentication retry or the state machine, the server's own requests
// (OPTIONS, ANNOUNCE, SET_PARAMETER, GET_PARAMETER) are handled in place.
#include "Rtsp/Client/RtspClientSessionImpl.h"
#include "Util/LogRedact.h"

#include "Rtsp/RtspDefs.h"
#include "Rtsp/RtspRspParser.h"

#include "FlumenLog.h"

#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/TransportChannelInterleave.h"
#include "Tessel/StrParser.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <strings.h>

namespace Ostrel::Flumen {

namespace {

// The first "name:value" pair of a text/parameters body. The value ends at
// any of ";\r\n".
void readParameterPair(const std::string& body, size_t nameMax, size_t valueMax, std::string& name,
                       std::string& value)
{
    name.clear();
    value.clear();
    size_t colon = body.find(':');
    if (colon == std::string::npos)
        return;
    name = body.substr(0, colon < nameMax ? colon : nameMax);
    size_t start = colon + 1;
    while (start < body.size() && body[start] == ' ')
        ++start;
    size_t end = body.find_first_of(";\r\n", start);
    value = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (value.size() > valueMax)
        value.resize(valueMax);
}

bool startsWithNoCase(const std::string& text, const char* prefix)
{
    size_t n = strlen(prefix);
    return text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}

// The values of every header named exactly "WWW-Authenticate".
std::vector<std::string> challengesOf(const char* text)
{
    std::vector<std::string> out;
    const char* name = "\r\nWWW-Authenticate:";
    const char* p = text;
    while ((p = strstr(p, name)) != nullptr) {
        p += strlen(name);
        while (*p == ' ')
            ++p;
        const char* end = strstr(p, "\r\n");
        if (!end)
            break;
        out.emplace_back(p, static_cast<size_t>(end - p));
        p = end;
    }
    return out;
}

// The method of the request a refusal answers, found by its CSeq; requests
// may be in flight together, so the last one sent is only the fallback.
uint32_t methodOfCSeq(const RtspInfo& info, uint32_t cseq, uint32_t fallback)
{
    if (cseq == 0)
        return fallback;
    for (const auto& setup : info.setupList)
        if (setup.cseq == cseq)
            return rtspSetup;
    const std::pair<uint32_t, uint32_t> sent[] = {
        {info.options->cseq, rtspOptions}, {info.describe->cseq, rtspDescribe}, {info.announce->cseq, rtspAnnounce},
        {info.play->cseq, rtspPlay},       {info.record->cseq, rtspRecord},     {info.pause->cseq, rtspPause},
        {info.teardown->cseq, rtspTeardown},
    };
    for (const auto& [number, method] : sent)
        if (number == cseq)
            return method;
    if (info.parameter->cseq == cseq)
        return fallback == rtspSetParameter ? rtspSetParameter : rtspGetParameter;
    return fallback;
}

} // namespace

void CRtspClientSessionImpl::cmdStat(const char* text)
{
    Fundus::CGuard guard(m_trace_mutex);
    if (m_init_ended)
        m_cmd_stat_text = text;
    else if (m_cmd_stat_text.size() < 2048)
        m_cmd_stat_text += text;
}

int CRtspClientSessionImpl::recv_rtsp_msg(const char* text, uint32_t length)
{
    void* self = static_cast<void*>(this);
    if (!text) {
        FLUMEN_LOG(logError, "[%p], CRtspClientSession::recv_rtsp_msg >>> invalid parameter.\n", self);
        appendTrace("[recv rtsp msg is null]");
        m_error_code = RtspClientError::general;
        notifyOwner(MSG_RTSP_FAIL, rtspCodeBadMessage, m_error_code);
        return -1;
    }
    if (length == 0)
        return 0;
    RtspCmdInfo cmd;
    uint32_t msgLength = length;
    int kind;
    RtspInfo& info = *m_rtsp_proto_Info.rtsp_info;
    uint32_t method;
    {
        Fundus::CGuard guard(m_request_mutex);
        CRtspReqParser& parser = *m_rtsp_proto_Info.req_parser;
        kind = parser.preParse(text, msgLength, cmd);
        method = info.method;
    }
    if (kind == rtspFrameIncomplete) {
        FLUMEN_LOG(logError, "[%p], In CRtspClientSessionImpl::recv_rtsp_msg >>> preParse return NONE. \n", self);
        return -1;
    }
    if (kind != rtspFrameRequest && kind != rtspFrameReply) {
        FLUMEN_LOG(logError, "[%p], recv rtsp msg preParse return wrong. msg\n[%s]\n", self,
                   redactForLog(text).c_str());
        appendTrace("[recv rtsp msg preParse return wrong]");
        m_error_code = RtspClientError::badMessage;
        notifyOwner(MSG_RTSP_FAIL, rtspCodeBadMessage, m_error_code);
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], recv: seq:%u, cur_method:%u, msg_method:%d, code:%u, \n", self, cmd.cseq, method,
               static_cast<int>(cmd.method), cmd.status);
    if (kind == rtspFrameRequest) {
        handleServerRequest(text);
        return 0;
    }
    if ((m_settings.eventmask & 6) && m_session_state && method < 10 && method != rtspTeardown) {
        char stat[128];
        snprintf(stat, sizeof stat, "[cmdstat: recv rsp seq:%u, method:%s, status_code:%d]", cmd.cseq,
                 RtspMessageNames[method], static_cast<int>(cmd.status));
        cmdStat(stat);
    }
    if (cmd.status == rtspStatusUnauthorized)
        return handleUnauthorized(cmd.cseq, methodOfCSeq(info, cmd.cseq, method), text);
    if (cmd.status == rtspStatusOk)
        m_auth_try_count = 0;
    uint32_t cseq = cmd.cseq;
    if (takeUserMessageAnswer(cseq)) {
        // The answer to a host message sent beside the request queue: the
        // host reads it; it answers nothing the session waits for.
        FLUMEN_LOG(logInfo, "[%p], answer %u to a user message\n", self, cseq);
        callMsgProcs(text);
        return 0;
    }
    if (cseq == 0 && static_cast<int>(method) == alive_method && m_alive_timer)
        cseq = m_alive_seq;
    if (m_rtsp_proto_Info.state_machine->checkResponse(cseq, cmd.status, text) < 0) {
        FLUMEN_LOG(logError, "[%p], response is not valid\n ", self);
        appendTrace("[response is not valid]");
        m_error_code = RtspClientError::badMessage;
        notifyOwner(MSG_RTSP_FAIL, rtspCodeBadMessage, m_error_code);
    }
    return 0;
}

int CRtspClientSessionImpl::handleUnauthorized(uint32_t cseq, uint32_t method, const char* text)
{
    void* self = static_cast<void*>(this);
    uint32_t code = rtspCodeUnknownStatus;
    getErrCode(text, code, rtspStatusUnauthorized);
    if (code == rtspCodeExtError3) {
        FLUMEN_LOG(logWarn, "[%p], check account bolcked!\n", self);
        appendTrace("[check account bolcked]");
        notifyOwner(MSG_RTSP_AUTH, code, m_error_code);
        return -1;
    }
    if (m_auth_try_count >= 1)
        notifyOwner(MSG_RTSP_AUTH, 0, 0);
    RtspInfo& info = *m_rtsp_proto_Info.rtsp_info;
    if (method == rtspDescribe && cseq == 0)
        cseq = info.describe->cseq;
    // The answer is read into a scratch record: a refusal changes nothing
    // the session relies on.
    RtspInfo scratch;
    scratch.setupList = info.setupList;
    if (m_rtsp_proto_Info.req_parser->parseResponse(cseq, method, text, &scratch) < 0) {
        FLUMEN_LOG(logError, "[%p], rtsp client paraser response failed!\n", self);
        appendTrace("[rtsp client paraser response failed]");
        m_error_code = RtspClientError::badMessage;
        notifyOwner(MSG_RTSP_FAIL, rtspCodeBadMessage, m_error_code);
        return -1;
    }
    // A server that first challenges a later request (SETUP, PLAY) is
    // answered from that challenge; otherwise the earlier one is kept.
    if (method == rtspOptions || method == rtspDescribe || method == rtspAnnounce || method == rtspGetParameter ||
        m_www_authenticate.empty()) {
        m_www_authenticate = challengesOf(text);
        if (m_settings.peer_milestone)
            m_www_authenticate.erase(std::remove_if(m_www_authenticate.begin(), m_www_authenticate.end(),
                                                    [](const std::string& c) {
                                                        return c.find("SHA-256") != std::string::npos;
                                                    }),
                                     m_www_authenticate.end());
    }
    if (method == rtspSetup) {
        // The refused SETUP goes out again from a copy of its own record:
        // SETUPs are built from the records in order, and the retry is the
        // next SETUP to leave, ahead of any still waiting, so the copy goes
        // right after the records already built.
        for (const auto& setup : info.setupList)
            if (setup.cseq == cseq) {
                RtspSetupInfo again = setup;
                again.cseq = 0;
                auto at = info.setupList.begin();
                std::advance(at, std::min<size_t>(info.setupSent, info.setupList.size()));
                info.setupList.insert(at, again);
                break;
            }
    }
    if (retry_with_auth(method, cseq) >= 0)
        return 0;
    FLUMEN_LOG(logError, "[%p], rtspclient Authorization failed!\n", self);
    appendTrace("[rtsp client authorization failed]");
    notifyOwner(MSG_RTSP_FAIL, rtspStatusCode(rtspStatusUnauthorized), m_error_code);
    return -1;
}

void CRtspClientSessionImpl::handleServerRequest(const char* text)
{
    void* self = static_cast<void*>(this);
    CRtspRspParser parser;
    RtspInfo request;
    RtspCmdInfo cmd;
    uint32_t msgLength = static_cast<uint32_t>(strlen(text));
    parser.preParse(text, msgLength, cmd);
    callMsgProcs(text);
    ParseTraceInfo(text);
    switch (cmd.method) {
    case rtspOptions: {
        char* reply = parser.GetReplayImplement(cmd.cseq, rtspStatusMethodNotAllowed, &request);
        if (reply) {
            parser.modify_head_field(reply, request.headFields);
            send_response(reply);
            delete[] reply;
        }
        break;
    }
    case rtspAnnounce:
        if (parser.parseRequest(cmd.cseq, rtspAnnounce, text, &request) < 0) {
            FLUMEN_LOG(logWarn, "[%p], Announce request is not valid\n", self);
        } else if (request.announce->contentType == "application/sdp" && !request.announce->body.empty() &&
                   m_url_content.find("cam/playback?token=") != std::string::npos) {
            Corsa::TransformatParameterEx update;
            update.type = Corsa::paramSdpIndexTracks;
            update.text = request.announce->body;
            Fundus::CGuard guard(m_media_mutex);
            if (media_session)
                media_session->updateMedia(update);
        }
        break;
    case rtspSetParameter: {
        if (parser.parseRequest(cmd.cseq, rtspSetParameter, text, &request) < 0) {
            FLUMEN_LOG(logError, "[%p], request is not valid\n ", self);
            appendTrace("[request is not valid]");
            m_error_code = RtspClientError::general;
            notifyOwner(MSG_RTSP_FAIL, rtspCodeBadMessage, m_error_code);
            break;
        }
        if (request.parameter->contentType != "text/parameters")
            break;
        std::string name, value;
        readParameterPair(request.parameter->body, 127, 1023, name, value);
        if (strcasecmp(name.c_str(), "is_session_end") == 0) {
            if (value.find("true") != std::string::npos)
                notifyOwner(MSG_RTSP_FINISH, 0, 0);
        } else if (strcasecmp(name.c_str(), "EncKey") == 0) {
            SecurityUnit::VkKeyInfo key;
            if (decodeServerKey(value, key) < 0) {
                appendTrace("[invalid decodelen]");
                m_error_code = RtspClientError::general;
                notifyOwner(MSG_RTSP_FAIL, rtspCodeSendFailed, m_error_code);
            } else if (m_vk_exchange) {
                bool accepted = m_vk_exchange->setEncKeyInfo(key);
                memset(&key, 0, sizeof key);
                if (accepted) {
                    FLUMEN_LOG(logInfo, "[%p], EncKey has updateed successfully\n", self);
                    notifyOwner(MSG_RTSP_ENCKEY, 0, 0);
                } else {
                    FLUMEN_LOG(logError, "[%p], setEncKeyInfo failed\n ", self);
                    appendTrace("[setEncKeyInfo failed]");
                    m_error_code = RtspClientError::general;
                    notifyOwner(MSG_RTSP_FAIL, rtspCodeSendFailed, m_error_code);
                }
            }
        }
        break;
    }
    case rtspGetParameter: {
        if (parser.parseRequest(cmd.cseq, rtspGetParameter, text, &request) < 0) {
            FLUMEN_LOG(logError, "[%p], request is not valid\n ", self);
            appendTrace("[request is not valid]");
            m_error_code = RtspClientError::general;
            notifyOwner(MSG_RTSP_FAIL, rtspCodeBadMessage, m_error_code);
            break;
        }
        if (request.parameter->contentType != "text/parameters")
            break;
        const std::string& body = request.parameter->body;
        std::string name, value;
        readParameterPair(body, 127, 255, name, value);
        if (parseUserInfo(body) == 0) {
            notifyOwner(MSG_RTSP_USRMSG, static_cast<uint32_t>(m_user_code), 0);
            break;
        }
        if (strcasecmp(name.c_str(), "OffLine") != 0)
            break;
        if (strcasecmp(value.c_str(), "File Over") == 0) {
            notifyOwner(MSG_RTSP_FINISH, 0, 0);
        } else if (strcasecmp(value.c_str(), "Internal Error") == 0) {
            FLUMEN_LOG(logWarn, "[%p], recv server internal error \n", self);
            appendTrace("[recv server internal error]");
            m_error_code = RtspClientError::serverInternalError;
            notifyOwner(MSG_RTSP_FAIL, rtspStatusCode(rtspStatusInternalError), m_error_code);
        } else if (startsWithNoCase(value, "UserCode:")) {
            long code = strtol(value.c_str() + 9, nullptr, 10);
            if (code > 999 || code < 0) {
                FLUMEN_LOG(logError, "[%p], CRtspClientSession::MSG_RTSP_USRMSG >>> usrcode: %d is not valid \n",
                           self, static_cast<int>(code));
            } else {
                FLUMEN_LOG(logDebug, "[%p], CRtspClientSession::MSG_RTSP_USRMSG >>> usrcode: %d \n", self,
                           static_cast<int>(code));
                m_error_code = RtspClientError::serverUserCode;
                notifyOwner(MSG_RTSP_USRMSG, static_cast<uint32_t>(code), 0);
            }
        } else if (strcasecmp(value.c_str(), "Live Over") == 0) {
            notifyOwner(MSG_RTSP_LIVE_OVER, 0, 0);
        } else if (body.find("streamModifyFailed") != std::string::npos) {
            FLUMEN_LOG(logWarn, "[%p], streamModifyFailed \n", self);
            appendTrace("[streamModifyFailed]");
            m_error_code = RtspClientError::streamModifyFailed;
            notifyOwner(MSG_RTSP_FAIL, 0, m_error_code);
        } else if (value.find("TraceInfo") != std::string::npos) {
            FLUMEN_LOG(logWarn, "[%p], server close session \n", self);
            appendTrace("[server close session]");
            uint32_t code = 0;
            getErrCode(text, code, 0);
            notifyOwner(MSG_RTSP_FAIL, rtspStatusCode(rtspStatusInternalError), m_error_code);
        }
        break;
    }
    default:
        break;
    }
}

void CRtspClientSessionImpl::send_response(const char* text)
{
    void* self = static_cast<void*>(this);
    if (!text) {
        FLUMEN_LOG(logError, "[%p], invalid response poniter ! \n", self);
        appendTrace("[invalid response poniter]");
        return;
    }
    size_t n = strlen(text);
    Corsa::CMediaFrame frame(n);
    if (!frame.valid() || !frame.append(text, n)) {
        FLUMEN_LOG(logError, "[%p], alloc frame failed reslen = %d\n", self, static_cast<int>(n));
        appendTrace("[alloc frame failed]");
        return;
    }
    if (trans_chn_tcp)
        trans_chn_tcp->sendCommand(frame);
}

} // namespace Ostrel::Flumen
