// Every text message of the connection: decryption, the owner's message
// procedures, start-up marks, trace information, the server's notices and
// the hand-over of replies to the request state machine.
#include "Http/HttpOx/Client/HttpClientSessionImpl.h"

#include "Config/JsonRead.h"
#include "FlumenLog.h"
#include "Http/HttpOx/Server/HpvWire.h"
#include "Http/Protocol/HttpMsgParser.h"
#include "Http/Protocol/HttpStatus.h"

#include "Fundus/Time.h"


#include <cctype>
#include <cstdlib>
#include <memory>

namespace Ostrel::Flumen {

namespace {

constexpr size_t traceChunkLimit = 8192;

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The signed decimal number at pos, 0 when none is there.
int numberAt(const std::string& text, size_t pos)
{
    if (pos >= text.size())
        return 0;
    const char* start = text.c_str() + pos;
    char* end = nullptr;
    long value = std::strtol(start, &end, 10);
    if (end == start || value > INT32_MAX || value < INT32_MIN)
        return 0;
    return static_cast<int>(value);
}

// The hexadecimal number from the first hex digit at or after pos; pos moves past it.
bool readChunkSize(const std::string& body, size_t& pos, uint64_t& size)
{
    while (pos < body.size() && !std::isxdigit(static_cast<unsigned char>(body[pos])))
        ++pos;
    if (pos >= body.size())
        return false;
    size = 0;
    size_t digits = 0;
    while (pos < body.size() && std::isxdigit(static_cast<unsigned char>(body[pos]))) {
        if (++digits > 12)
            return false;
        char c = body[pos++];
        size = size * 16 + static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                                           : (std::tolower(c) - 'a' + 10));
    }
    return true;
}

} // namespace

int CHttpClientSessionImpl::countDownOf(const std::string& body, const char* notice)
{
    size_t at = body.find(notice);
    if (at == std::string::npos)
        return 0;
    return numberAt(body, at + std::char_traits<char>::length(notice));
}

int CHttpClientSessionImpl::getUserDefinedCode(const std::string& message)
{
    static const char marker[] = "OffLine: UserDefined;code=";
    size_t at = message.find(marker);
    if (at == std::string::npos)
        return 0;
    at += sizeof(marker) - 1;
    while (at < message.size() && (message[at] == ' ' || message[at] == '\t'))
        ++at;
    return numberAt(message, at);
}

uint32_t CHttpClientSessionImpl::geterrno(int status, const std::string& message, uint32_t* notice)
{
    uint32_t code;
    switch (status) {
    case httpStatusBadRequest:
        code = HttpClientError::badRequest;
        break;
    case httpStatusUnauthorized:
        code = contains(message, "OffLine: AccountBlock") ? HttpClientError::accountBlocked
                                                          : HttpClientError::unauthorized;
        break;
    case httpStatusForbidden:
        code = contains(message, "OffLine: CheckChannelAuthFailed") ? HttpClientError::channelAuthFailed
               : contains(message, "OffLine: PasswdUnitFailed")     ? HttpClientError::passwdUnitFailed
                                                                    : HttpClientError::forbidden;
        break;
    case httpStatusNotFound:
        code = HttpClientError::notFound;
        break;
    case httpStatusUnsupportedTransport:
        code = HttpClientError::unsupportedTransport;
        break;
    case httpStatusServiceUnavailable:
        if (contains(message, "OffLine: OverFlowMaxConnect"))
            code = HttpClientError::overMaxConnect;
        else if (contains(message, "OffLine: OverFlowP2PMaxConnect"))
            code = HttpClientError::overP2PMaxConnect;
        else if (contains(message, "OffLine: TalkCheckFailed"))
            code = HttpClientError::talkCheckFailed;
        else if (contains(message, "OffLine: TalkBusyLine"))
            code = HttpClientError::talkBusyLine;
        else if (contains(message, "OffLine: TalkHungUp"))
            code = HttpClientError::talkHungUp;
        else if (contains(message, "OffLine: LiveBusyLine"))
            code = HttpClientError::liveBusyLine;
        else if (contains(message, "OffLine: UserDefined;code=")) {
            if (notice != nullptr)
                *notice = HttpClientNotice::userDefined;
            code = static_cast<uint32_t>(getUserDefinedCode(message));
            FLUMEN_LOG(logInfo, "[%p], userDefCode:[%d] \n", static_cast<void*>(this), static_cast<int>(code));
        } else
            code = HttpClientError::unavailable;
        break;
    default:
        code = HttpClientError::serverError;
        break;
    }
    // The server's exit cause (high 16 bits) picks the detail; causes follow
    // each other on the wire, so runs of them map onto runs of details.
    namespace Cause = HttpOxWire::ExitCause;
    const uint32_t cause = m_serverExitCode >> 16;
    if (cause >= Cause::stop && cause <= Cause::keepAliveTimeout)
        code = HttpClientError::code(httpStatusInternalError,
                                    HttpClientError::serverExitStopDetail + (cause - Cause::stop));
    else if (cause == Cause::separatorFailed)
        code = HttpClientError::code(httpStatusInternalError, HttpClientError::serverExitSeparatorDetail);
    else if (cause == Cause::badRequest)
        code = HttpClientError::badRequest;
    else if (cause == Cause::notFound || cause == Cause::sdpFailed)
        code = HttpClientError::code(httpStatusNotFound,
                                    HttpClientError::serverExitNotFoundDetail + (cause - Cause::notFound));
    else if (cause >= Cause::playFailed && cause <= Cause::badTransport)
        code = HttpClientError::code(httpStatusInternalError,
                                    HttpClientError::serverExitPlayFailedDetail + (cause - Cause::playFailed));
    else if (cause == Cause::serverStop)
        code = HttpClientError::code(httpStatusInternalError, HttpClientError::serverExitServerStopDetail);
    return code;
}

void CHttpClientSessionImpl::parseTraceLog(const Json::Value& document)
{
    const Json::Value& log = JsonRead::member(document, "log");
    if (!JsonRead::member(log, "ExitInfo").isNull()) {
        const Json::Value& exit = JsonRead::member(log, "ExitInfo");
        if (JsonRead::member(exit, "exitcode").isUInt())
            m_serverExitCode = JsonRead::member(exit, "exitcode").asUInt();
        else if (JsonRead::member(exit, "errCode").isUInt())
            m_serverExitCode = JsonRead::member(exit, "errCode").asUInt();
        if (JsonRead::member(exit, "detail").isString())
            appendTrace(JsonRead::member(exit, "detail").asCString());
        else if (JsonRead::member(exit, "errdetail").isString())
            appendTrace(JsonRead::member(exit, "errdetail").asCString());
    }
    if (!JsonRead::member(log, "InitInfo").isNull()) {
        const Json::Value& init = JsonRead::member(log, "InitInfo");
        if (JsonRead::member(init, "cost").isUInt())
            m_initCost = static_cast<int32_t>(JsonRead::member(init, "cost").asUInt());
        if (JsonRead::member(init, "detailcost").isString())
            m_detailCost = JsonRead::member(init, "detailcost").asString();
        m_initInfoPending = true;
        return;
    }
    if (m_initCost == 0 && (m_firstVideoDone || m_firstAudioDone)) {
        m_initCost = -1;
        m_initInfoPending = true;
    }
}

void CHttpClientSessionImpl::ParseTraceInfo(const char* message)
{
    if (message == nullptr) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", static_cast<void*>(this));
        return;
    }
    std::string text = message;
    CHttpMsgParser parser;
    parser.parse(text);
    std::string type;
    parser.getField("Private-Type", type);
    if (type != "TraceInfo") {
        if (m_initCost == 0 && (m_firstVideoDone || m_firstAudioDone)) {
            m_initCost = -1;
            m_initInfoPending = true;
        }
        return;
    }
    std::string body;
    if (getMsgBody(text, body) < 0)
        return;
    if (body.compare(0, 7, "OffLine") == 0) {
        size_t end = body.find("\r\n");
        if (end == std::string::npos)
            return;
        body.erase(0, end + 2);
    }
    auto handle = [this](const Json::Value& document) {
        const Json::Value& domain = JsonRead::member(JsonRead::member(document, "log"), "domain");
        if (domain.isString() && domain.asString() == "StreamUpload") {
            m_traceInfo = document;
            m_uploadPending = true;
        } else {
            parseTraceLog(document);
        }
    };
    std::string encoding;
    parser.getField("Transfer-Encoding", encoding);
    if (encoding == "chunked") {
        size_t pos = 0;
        uint64_t size = 0;
        if (!readChunkSize(body, pos, size))
            return;
        while (size != 0 && size < traceChunkLimit) {
            size_t line = body.find("\r\n", pos);
            if (line == std::string::npos)
                return;
            pos = line + 2;
            if (pos + size > body.size())
                break;
            Json::Value document;
            if (JsonRead::parseText(body.substr(pos, size), document))
                handle(document);
            pos += size;
            if (!readChunkSize(body, pos, size))
                break;
        }
        return;
    }
    Json::Value document;
    if (JsonRead::parseText(body, document))
        handle(document);
}

int CHttpClientSessionImpl::deal_request(const std::string& message)
{
    if (message.empty()) {
        fail("args invalid \n", "[args invalid]");
        return HttpClientRequestResult::invalid;
    }
    FLUMEN_LOG(logInfo, "[%p], get request: %s \n", static_cast<void*>(this), redactRequest(message).c_str());
    std::string text = message;
    if (m_usePrivateMethod && text.compare(0, 8, "ANNOUNCE") == 0)
        text.replace(0, 8, "POST");
    CHttpMsgParser parser;
    parser.parse(text);
    std::string type;
    parser.getField("Private-Type", type);
    if (type != "text/parameters" && type != "TraceInfo")
        return HttpClientRequestResult::handled;
    std::string body;
    if (getMsgBody(text, body) < 0) {
        FLUMEN_LOG(logError, "[%p], get msgbody fail, rep:%s \n", static_cast<void*>(this),
                   redactRequest(text).c_str());
        appendTrace("[get msgbody fail]");
        return HttpClientRequestResult::invalid;
    }
    void* self = static_cast<void*>(this);
    if (body == "OffLine: File Over") {
        FLUMEN_LOG(logInfo, "[%p], file play over\n", self);
        notifyOwner(HttpClientNotice::fileOver, 0);
        return HttpClientRequestResult::handled;
    }
    if (body == "OffLine: ExceedMaxFlowLimit") {
        FLUMEN_LOG(logWarn, "[%p], exceed max flow limit\n", self);
        appendTrace("[exceed max flow limit]");
        return HttpClientRequestResult::exceedFlowLimit;
    }
    if (contains(body, "OffLine: ExceedMaxFlowLimit CountDown;timeout=")) {
        int n = countDownOf(body, "OffLine: ExceedMaxFlowLimit CountDown;timeout=");
        FLUMEN_LOG(logInfo, "[%p], exceed max flow limit countdown: time=%d\n", self, n);
        notifyOwner(HttpClientNotice::flowCountDown, static_cast<uint32_t>(n));
        return HttpClientRequestResult::handled;
    }
    if (body == "OffLine: Live Over") {
        FLUMEN_LOG(logInfo, "[%p], live play over\n", self);
        notifyOwner(HttpClientNotice::liveOver, 0);
        return HttpClientRequestResult::handled;
    }
    if (contains(body, "OffLine: Live CountDown;timeout=")) {
        int n = countDownOf(body, "OffLine: Live CountDown;timeout=");
        FLUMEN_LOG(logInfo, "[%p], live play countdown: time=%d\n", self, n);
        notifyOwner(HttpClientNotice::liveCountDown, static_cast<uint32_t>(n));
        return HttpClientRequestResult::handled;
    }
    if (contains(body, "OffLine: VOD CountDown;timeout=")) {
        int n = countDownOf(body, "OffLine: VOD CountDown;timeout=");
        FLUMEN_LOG(logInfo, "[%p], vod play countdown: time=%d\n", self, n);
        notifyOwner(HttpClientNotice::vodCountDown, static_cast<uint32_t>(n));
        return HttpClientRequestResult::handled;
    }
    struct Fault {
        const char* notice;
        const char* text;
        int result;
    };
    static const Fault faults[] = {
        {"OffLine: StreamModifyFailed", "[stream modify failed]", HttpClientRequestResult::streamModifyFailed},
        {"OffLine: TraceInfo", "[server offline]", HttpClientRequestResult::serverOffline},
        {"ServerErr: StreamSinkDropFrame", "[StreamSink Drop Frame]", HttpClientRequestResult::sinkDropFrame},
        {"ServerErr: StreamSinkStoreFailed", "[StreamSink Store Failed]", HttpClientRequestResult::sinkStoreFailed},
    };
    for (const Fault& f : faults) {
        if (contains(body, f.notice)) {
            FLUMEN_LOG(logWarn, "[%p], %s \n", self, f.text);
            appendTrace(f.text);
            return f.result;
        }
    }
    if (contains(body, "Notify: stopTalk")) {
        FLUMEN_LOG(logInfo, "[%p], server stop talk\n", self);
        notifyOwner(HttpClientNotice::talkStopped, 0);
        return HttpClientRequestResult::handled;
    }
    if (contains(body, "OffLine: StreamSourceStartFailed")) {
        FLUMEN_LOG(logWarn, "[%p], stream source start failed\n", self);
        appendTrace("[StreamSource Start Failed]");
        return HttpClientRequestResult::sourceStartFailed;
    }
    if (contains(body, "Notify: stopLive")) {
        FLUMEN_LOG(logInfo, "[%p], server stop live\n", self);
        notifyOwner(HttpClientNotice::liveStopped, 0);
        return HttpClientRequestResult::handled;
    }
    if (contains(body, "OffLine: TalkBusyLine")) {
        FLUMEN_LOG(logWarn, "[%p], server talk busy line\n", self);
        appendTrace("[server talk busy line]");
        return HttpClientRequestResult::talkBusyLine;
    }
    if (contains(body, "Unlink:")) {
        m_unlinkInfo = body;
        uint32_t code = 0;
        if (contains(body, "Unlink: Live Over")) {
            FLUMEN_LOG(logWarn, "[%p], device sleep\n", self);
            appendTrace("[device sleep]");
            code = HttpClientError::deviceSleep;
        } else if (contains(body, "Unlink: DeviceSwitchSim")) {
            FLUMEN_LOG(logWarn, "[%p], device switch sim\n", self);
            appendTrace("[device switch sim]");
            code = HttpClientError::deviceSwitchSim;
        }
        notifyOwner(HttpClientNotice::unlinked, code);
        return HttpClientRequestResult::handled;
    }
    if (contains(body, "OffLine: StreamOccupied")) {
        FLUMEN_LOG(logWarn, "[%p], stream occupied\n", self);
        appendTrace("[stream occupied]");
        return HttpClientRequestResult::streamOccupied;
    }
    return HttpClientRequestResult::handled;
}

void CHttpClientSessionImpl::on_response(const Corsa::CMediaFrame& message)
{
    if (!message.valid() || message.size() == 0) {
        fail("response invalid\n", "[response invalid]");
        notifyOwner(HttpClientNotice::failed, HttpClientError::internal);
        return;
    }
    std::string text;
    const char* bytes = reinterpret_cast<const char*>(message.getBuffer());
    int length = static_cast<int>(message.size());
    if (m_msgModifier) {
        int variant = 0;
        bool decoded = false;
        if (m_msgModifier->checkHead(bytes, length, variant) > 0) {
            Corsa::CMediaFrame plain;
            if (m_msgModifier->decode(bytes, length, plain) == 0 && plain.valid() && plain.size() > 0) {
                text.assign(reinterpret_cast<const char*>(plain.getBuffer()), plain.size());
                decoded = true;
                if (m_verify != nullptr && m_verify->extra == 0)
                    m_verify->extra = variant;
            }
        }
        if (!decoded) {
            fail("decode message failed\n", "[decode message failed]");
            notifyOwner(HttpClientNotice::failed, HttpClientError::internal);
            return;
        }
    } else {
        text.assign(bytes, message.size());
    }
    CHttpMsgParser parser;
    parser.parse(text);
    std::string cseq;
    parser.getField("Cseq", cseq);
    uint64_t now = Fundus::CTime::getCurrentMilliSecond();
    if (m_enableSeq.empty() || m_enableSeq == cseq) {
        if (m_connectRspMark == 0 && m_connectReqMark != 0)
            m_connectRspMark = now;
        if (m_rspMark == 0 && m_reqMark != 0)
            m_rspMark = now;
    }
    m_lastActiveTime = now;
    MsgProc proc;
    MsgProcExt procExt;
    {
        Fundus::CGuard guard(m_client_sink.mutex);
        proc = m_client_sink.msgProc;
        procExt = m_client_sink.msgProcExt;
    }
    if (!proc.empty())
        proc(text.c_str());
    if (!procExt.empty())
        procExt(m_user, text.c_str(), nullptr);
    ParseTraceInfo(text.c_str());

    if (text.compare(0, 5, "HTTP/") != 0) {
        int r = deal_request(text);
        if (r >= 0)
            return;
        FLUMEN_LOG(logWarn, "[%p], deal request fail, ret:%d \n", static_cast<void*>(this), r);
        appendTrace("[deal request fail]");
        uint32_t code;
        switch (r) {
        case HttpClientRequestResult::exceedFlowLimit: code = HttpClientError::exceedFlowLimit; break;
        case HttpClientRequestResult::streamModifyFailed: code = HttpClientError::encryptFailed; break;
        case HttpClientRequestResult::serverOffline: code = geterrno(0, text, nullptr); break;
        case HttpClientRequestResult::sinkDropFrame: code = HttpClientError::sinkDropFrame; break;
        case HttpClientRequestResult::sinkStoreFailed: code = HttpClientError::sinkStoreFailed; break;
        case HttpClientRequestResult::sourceStartFailed: code = HttpClientError::sourceStartFailed; break;
        case HttpClientRequestResult::talkBusyLine: code = HttpClientError::talkBusyLine; break;
        case HttpClientRequestResult::streamOccupied: code = HttpClientError::streamOccupied; break;
        default: code = HttpClientError::internal; break;
        }
        notifyOwner(HttpClientNotice::failed, code);
        return;
    }
    FLUMEN_LOG(logInfo, "[%p], get response:\n%s\n", static_cast<void*>(this), redactRequest(text).c_str());
    uint32_t seq = static_cast<uint32_t>(std::strtoul(cseq.c_str(), nullptr, 10));
    if (m_paasPushMode && !m_paasReplyDone.exchange(true)) {
        deal_paas_response(text);
        return;
    }
    if (cseq.empty())
        return;
    if (m_stateMachine == nullptr || m_stateMachine->checkResponse(seq, text) < 0) {
        fail("checkResponse failed \n", "[check response failed]");
        notifyOwner(HttpClientNotice::failed, HttpClientError::serverError);
    }
}

} // namespace Ostrel::Flumen
