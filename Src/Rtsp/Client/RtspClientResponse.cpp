// One matched answer: server information that rides on any answer, error
// statuses, parsing into RtspInfo and the per-method handlers.
#include "Rtsp/Client/RtspClientSessionImpl.h"
#include "Config/JsonRead.h"
#include "Util/LogRedact.h"

#include "Rtsp/RtspParser.h"

#include "FlumenLog.h"

#include "Fundus/Time.h"

#include <json/json.h>

#include <cstring>
#include <memory>
#include <strings.h>

namespace Ostrel::Flumen {

namespace {

// The value of a header (name with its colon), up to the line end.
bool headerValue(const char* text, const char* name, std::string& value, size_t maxLength, bool anyCase)
{
    // The name counts only at the start of a line: p is tried at the first character or right
    // after a '\n'. The first match wins, so a repeated header gives its first value. A value
    // longer than maxLength is cut, not refused: with a limit of 3, abcdef gives abc.
    size_t n = strlen(name);
    for (const char* p = text; *p; ++p) {
        if ((p == text || p[-1] == '\n') && (anyCase ? strncasecmp(p, name, n) == 0 : strncmp(p, name, n) == 0)) {
            const char* v = p + n;
            while (*v == ' ' || *v == '\t')
                ++v;
            const char* end = strstr(v, "\r\n");
            size_t len = end ? static_cast<size_t>(end - v) : strlen(v);
            value.assign(v, len < maxLength ? len : maxLength);
            return true;
        }
    }
    return false;
}

} // namespace

// Tells the owner of a failure at most once per stored id: the id is taken and zeroed under the
// sink lock, so of two threads failing together one gets it and the other finds 0. handle_output
// gives up on a zero id too. initCommon sets the id again.
void CRtspClientSessionImpl::failureReport(const char* phrase, uint32_t cause, uint32_t code)
{
    appendTrace(phrase);
    long owner = 0;
    {
        // Once the owner heard of a failure its cause stays the session's:
        // a later failure (a watchdog's time-out) changes nothing, also
        // when it comes on another thread at the same time.
        Fundus::CGuard guard(m_client_sink.mutex);
        // An id of 0 alone is not enough to leave: when no cause has been recorded yet, this one
        // is still stored, although nobody is notified.
        if (m_client_sink.id == 0 && m_error_code.load() != RtspClientError::none)
            return;
        m_error_code = cause;
        owner = m_client_sink.id;
        m_client_sink.id = 0;
    }
    if (owner == 0)
        return;
    dealSessionStat(MSG_RTSP_FAIL, cause);
    NotifySerial(owner, MSG_RTSP_FAIL, static_cast<long>(code), 0);
}

// Takes an answer through fixed stages: the host's procedures, trace data, user message, error
// status, parser, method handler. A user message, an error status or a parse failure ends the run,
// so the handlers see just the answers that got past all three.
void CRtspClientSessionImpl::ParseResponse(uint32_t cseq, uint32_t status, int method, const char* reply)
{
    void* self = static_cast<void*>(this);
    if (!reply)
        return;
    FLUMEN_LOG(logInfo, "[%p],  seq %d res_code %d method(RtspMethod) %d, response: \n%s \n", self,
               static_cast<int>(cseq), static_cast<int>(status), method, redactForLog(reply).c_str());
    callMsgProcs(reply);
    m_last_alive_time = Fundus::CTime::getCurrentMilliSecond();
    // Read ahead of the status test because the exit code and detail may ride on a refusal, which
    // returns below.
    ParseTraceInfo(reply);
    // An answer with a user code or detail goes to the owner as MSG_RTSP_USRMSG and no further,
    // whatever its status. If it carried just a detail, m_user_code is -1 here.
    if (parseUserInfo(reply) == 0) {
        notifyOwner(MSG_RTSP_USRMSG, static_cast<uint32_t>(m_user_code), 0);
        return;
    }
    if (status >= 400) {
        const char* reason = rtspReasonOf(static_cast<int>(status));
        if (reason)
            FLUMEN_LOG(logWarn, "[%p], Rtsp response code: %d, textInfo: %s\n", self, static_cast<int>(status), redactForLog(reason).c_str());
        if (status == rtspStatusServiceUnavailable) {
            failureReport("[rtsp response code error 503]", RtspClientError::serviceUnavailable,
                          rtspStatusCode(rtspStatusServiceUnavailable));
        } else if (status == rtspStatusForbidden) {
            failureReport("[rtsp response code error 403]", RtspClientError::forbidden,
                          rtspStatusCode(rtspStatusForbidden));
        } else if (status == rtspStatusBadRequest && method == rtspSetup) {
            failureReport("[rtsp response code error 400]", RtspClientError::setupBadRequest,
                          rtspStatusCode(rtspStatusBadRequest));
        } else {
            // The code starts as unknown and getErrCode may replace it from the reply. The
            // replaced value reaches the owner if extra_error is set, the setting that also adds
            // the ExtraError header in init_client_request_internal.
            uint32_t code = rtspCodeUnknownStatus;
            const bool explained = getErrCode(reply, code, status) == 0;
            // A refused transport is told apart: the owner may try another one.
            if (status == rtspStatusUnsupportedTransport && method == rtspSetup)
                m_error_code = RtspClientError::transportRefused;
            if (explained && m_settings.extra_error)
                failureReport("[rtsp response code error]", m_error_code, code);
            else
                failureReport("[rtsp response code error unknown]", m_error_code, rtspCodeUnknownStatus);
        }
        return;
    }
    if (m_rtsp_proto_Info.req_parser->parseResponse(cseq, static_cast<uint32_t>(method), reply,
                                                    m_rtsp_proto_Info.rtsp_info) < 0) {
        FLUMEN_LOG(logError, "[%p], Rtsp response parse error!\n", self);
        failureReport("[rtsp response parse error]", RtspClientError::badMessage, rtspCodeBadMessage);
        return;
    }
    // Cleared before the message goes out, so one set of trace data gives one MSG_RTSP_TRACEINFO.
    // Refusals return earlier and leave the flag standing.
    if (m_trace_available) {
        m_trace_available = false;
        notifyOwner(MSG_RTSP_TRACEINFO, 0, 0);
    }
    switch (method) {
    case rtspOptions:
        deal_options_rsp(status);
        break;
    case rtspDescribe:
        deal_describe_rsp(status);
        break;
    case rtspAnnounce:
        deal_announce_rsp(status);
        break;
    case rtspSetup:
        deal_setup_rsp(cseq, status);
        break;
    case rtspPlay:
        deal_play_rsp();
        break;
    case rtspRecord:
        deal_record_rsp();
        break;
    case rtspPause:
        deal_pause_rsp(status);
        break;
    case rtspTeardown:
        deal_teardown_rsp();
        break;
    case rtspGetParameter:
        deal_getparameter();
        break;
    default:
        break;
    }
}

int CRtspClientSessionImpl::parseUserInfo(std::string text)
{
    int32_t code = -1;
    std::string detail;
    const char* at = strstr(text.c_str(), "User-DefCode:");
    if (at) {
        // 13 is the length of the name with its colon. strtol leaves end at p when no number
        // follows, and code then stays -1; " 17" gives 17.
        const char* p = at + 13;
        while (*p == ' ')
            ++p;
        char* end = nullptr;
        long value = strtol(p, &end, 10);
        if (end != p)
            code = static_cast<int32_t>(value);
    }
    std::string raw;
    if (headerValue(text.c_str(), "User-DefDetail:", raw, 511, false)) {
        size_t first = raw.find_first_not_of(' ');
        detail = first == std::string::npos ? std::string() : raw.substr(first);
    } else if ((at = strstr(text.c_str(), "User-DefDetail:")) != nullptr) {
        // headerValue accepts the name at a line start; this second look takes it from anywhere in
        // the text, with the same limit of 511 characters.
        const char* p = at + 15;
        const char* end = strstr(p, "\r\n");
        raw.assign(p, end ? static_cast<size_t>(end - p) : strlen(p));
        if (raw.size() > 511)
            raw.resize(511);
        size_t first = raw.find_first_not_of(' ');
        detail = first == std::string::npos ? std::string() : raw.substr(first);
    }
    if (code == -1 && detail.empty())
        return -1;
    m_user_code = code;
    m_user_detail = detail;
    FLUMEN_LOG(logInfo, "[%p], parseUserInfo: userDefCode:%d, userDefDetail:%s\n", static_cast<void*>(this), code,
               redactForLog(detail).c_str());
    return 0;
}

void CRtspClientSessionImpl::ParseTraceInfo(const char* text)
{
    if (!text) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", static_cast<void*>(this));
        return;
    }
    // Marks the cost as not supplied, with 0xFFFFFFFF, once m_init_ended is set and no cost has
    // come. The change from 0 keeps a second call from raising the flag again.
    auto missingCost = [this] {
        if (m_init_cost == 0 && m_init_ended) {
            m_init_cost = 0xFFFFFFFFu;
            m_trace_available = true;
        }
    };
    std::string type;
    if (!headerValue(text, "Private-Type:", type, 63, true) || type != "TraceInfo") {
        missingCost();
        return;
    }
    const char* blank = strstr(text, "\r\n\r\n");
    std::string body = blank ? std::string(blank + 4) : std::string();
    // A first line that begins with OffLine is dropped before the JSON: in "OffLine\r\n{}" eol is
    // 7 and nine characters go, leaving {}.
    if (body.compare(0, 7, "OffLine") == 0) {
        size_t eol = body.find("\r\n");
        if (eol == std::string::npos)
            return;
        body.erase(0, eol + 2);
    }
    auto apply = [&](const Json::Value& doc) {
        if (!doc.isObject() || !doc.isMember("log") || !doc["log"].isObject()) {
            missingCost();
            return;
        }
        const Json::Value& log = doc["log"];
        if (log.isMember("ExitInfo") && log["ExitInfo"].isObject()) {
            const Json::Value& exit = log["ExitInfo"];
            // exitcode wins over errCode, and detail over errdetail; the second name is tried if
            // the first is absent or of another type.
            if (exit.isMember("exitcode") && exit["exitcode"].isUInt())
                m_server_exit_code = exit["exitcode"].asUInt();
            else if (exit.isMember("errCode") && exit["errCode"].isUInt())
                m_server_exit_code = exit["errCode"].asUInt();
            if (exit.isMember("detail") && exit["detail"].isString())
                appendTrace(exit["detail"].asCString());
            else if (exit.isMember("errdetail") && exit["errdetail"].isString())
                appendTrace(exit["errdetail"].asCString());
        }
        if (log.isMember("InitInfo") && log["InitInfo"].isObject()) {
            const Json::Value& init = log["InitInfo"];
            if (init.isMember("cost") && init["cost"].isUInt())
                m_init_cost = init["cost"].asUInt();
            if (init.isMember("detailcost") && init["detailcost"].isString())
                m_init_cost_detail = init["detailcost"].asString();
            m_trace_available = true;
        } else {
            missingCost();
        }
    };
    std::string encoding;
    if (headerValue(text, "Transfer-Encoding:", encoding, 63, true) && encoding == "chunked") {
        size_t pos = 0;
        for (;;) {
            // The search for the next hexadecimal digit also steps over the line end behind the
            // previous chunk. For "1a\r\n" at 0, size is 26, eol is 2, the data starts at 4 and
            // the next search at 30.
            pos = body.find_first_of("0123456789abcdefABCDEF", pos);
            if (pos == std::string::npos)
                return;
            char* end = nullptr;
            unsigned long size = strtoul(body.c_str() + pos, &end, 16);
            if (size == 0 || size >= 8192)
                return;
            size_t eol = body.find("\r\n", pos);
            if (eol == std::string::npos)
                return;
            pos = eol + 2;
            // A chunk that is cut short is not parsed; those applied before it keep their effect.
            // pos is at most the body's size here, so the subtraction does not wrap.
            if (body.size() - pos < size)
                return;
            Json::Value doc;
            if (JsonRead::parseText(body.substr(pos, size), doc))
                apply(doc);
            else
                missingCost();
            pos += size;
        }
    }
    Json::Value doc;
    if (JsonRead::parseText(body, doc))
        apply(doc);
    else
        missingCost();
}

} // namespace Ostrel::Flumen
