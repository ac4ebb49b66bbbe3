// The private-HTTP session's reading of request heads (trace level, echo
// headers, range, speed, scale, SDP body) and the commands on an open
// stream: PLAY again, PAUSE, STOP and JSON announcements.
#include "Http/HttpOx/Server/HpvSession.h"
#include "Http/HttpOx/Server/HpvTraceCost.h"

#include "Config/JsonRead.h"
#include "Corsa/Session/MediaSession.h"
#include "Flumen/IStreamSink.h"
#include "FlumenLog.h"
#include "Fundus/Time.h"
#include "Http/Protocol/HttpHelper.h"
#include "Http/Protocol/HttpMsgParser.h"
#include "Rtsp/TransformatFactory.h"
#include "Util/LogRedact.h"
#include "Util/SessionTracer.h"

#include <json/value.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace Ostrel::Flumen {

namespace {
// What the "TraceLevel" values add to the debug mask.
constexpr uint32_t traceNormalMask = 39;
constexpr uint32_t traceDebugMask = 63;
} // namespace

int CHttpOxSession::parserHttpheader(const std::string& request, CHttpHelper& reply, CHttpMsgParser& parser)
{
    const int parsed = parser.parse(request);
    setCorsLines(m_config.cors.replyHeaders(parsed == 0 ? parser.head().origin : std::string()));
    std::string value;
    if (parser.getField("x-pcs-request-id", value) == 0 && !value.empty()) {
        reply.appendHead("x-pcs-request-id", value);
    }
    value.clear();
    if (parser.getField("x-pcs-stream-id", value) == 0 && !value.empty()) {
        reply.appendHead("x-pcs-stream-id", value);
    }
    value.clear();
    if (parser.getField("Cseq", value) == 0 && !value.empty()) {
        reply.appendHead("Cseq", value);
    }
    if (parsed < 0) {
        FLUMEN_LOG(logError, "[%p], http head parse fail\n", static_cast<void*>(this));
        appendErrInfo("[http head parse fail]");
        return -1;
    }
    std::string uri;
    parser.getField("Uri", uri);
    if (uri.empty()) {
        // Whatever a stranger sent instead of a request: its bytes only at debug.
        FLUMEN_LOG_LIMITED(logError, "[%p], get uri fail, invalid request\n", static_cast<void*>(this));
        FLUMEN_LOG_LIMITED(logDebug, "[%p], get uri fail, invalid request: %s \n", static_cast<void*>(this),
                           redactForLog(request).c_str());
        appendErrInfo("[get uri fail]");
        return -1;
    }
    LogRedactOptions options;
    options.extraSecretHeaders = {"WSSE", "X-WSSE"};
    FLUMEN_LOG(logInfo, "[%p], Recv request: %s \n", static_cast<void*>(this), redactForLog(request, options).c_str());
    value.clear();
    if (parser.getField("Connect-Type", value) == 0 && value.rfind("P2P", 0) == 0) {
        m_isP2P = true;
    }
    if (parser_url(uri, request) != 0) {
        FLUMEN_LOG(logError, "[%p], parser_url failed \n", static_cast<void*>(this));
        appendErrInfo("[parser_url failed]");
        return -1;
    }
    if (m_sessionState) {
        std::string requestId;
        std::string agent;
        parser.getField("x-pcs-request-id", requestId);
        parser.getField("User-Agent", agent);
        m_sessionState->setRequestInfo(requestId.c_str(), agent.c_str());
    }
    if (m_urlInfo.method == HpvMethod::play) {
        dealPlay();
    }
    value.clear();
    parser.getField("Cseq", value);
    char line[128];
    std::snprintf(line, sizeof line, "[cmdstat: recv seq:%s, method:%s, track:%#x]", value.c_str(),
                  HttpOxWire::methodName(m_urlInfo.method), m_urlInfo.trackIdFlags);
    noteCommand(line);
    value.clear();
    if (parser.getField("Accpet-Sdp", value) == 0 && value.rfind("Private", 0) == 0) {
        m_acceptSdpStandard = false;
    }
    if (m_urlInfo.urlType == HttpUrlType::playback || m_urlInfo.urlType == HttpUrlType::download) {
        value.clear();
        parser.getField("Range", value);
        parserRange(value, m_range_info);
        std::string speed;
        parser.getField("Speed", speed);
        if (!speed.empty()) {
            const float number = static_cast<float>(std::strtod(speed.c_str(), nullptr));
            if (number != 0.0f) {
                m_range_info.speed = number;
                m_range_info.only_i_frame = 0;
            }
        } else {
            std::string scale;
            parser.getField("Scale", scale);
            const float number = scale.empty() ? 0.0f : static_cast<float>(std::strtod(scale.c_str(), nullptr));
            if (number != 0.0f) {
                m_range_info.speed = number;
                m_range_info.only_i_frame = 1;
            }
        }
        Fundus::CGuard guard(m_urlMutex);
        if (m_crossFile.active && m_urlInfo.crossfile.find(HpvTrace::crossFileOn) != std::string::npos) {
            m_crossFile.source = m_urlInfo.sourceId;
            m_range_info.crossFileInfo = &m_crossFile;
        }
    }
    value.clear();
    if (parser.getField("Private-Type", value) == 0 && value == "application/sdp" &&
        getMsgBody(request, m_msgBody) != 0) {
        FLUMEN_LOG(logError, "[%p], getSdpbody failed\n", static_cast<void*>(this));
        appendErrInfo("[getSdpbody failed]");
        return -1;
    }
    return 0;
}

void CHttpOxSession::takeTraceSwitches(CHttpMsgParser& parser)
{
    // Trace switches come from the client: they are honoured only once it
    // has logged in, so that an unauthenticated peer cannot read the trail.
    std::string value;
    if (m_traceLevel == HpvTraceLevel::off) {
        parser.getField("TraceLevel", value);
        if (value == HttpOxWire::traceDebug) {
            m_traceLevel = HpvTraceLevel::debug;
            m_config.streamDebug.eventmask |= traceDebugMask;
        } else if (value == HttpOxWire::traceNormal) {
            m_traceLevel = HpvTraceLevel::normal;
            m_config.streamDebug.eventmask |= traceNormalMask;
        }
    }
    // The URL's "traceinfo" key, likewise only after the login.
    if (m_traceLevel == HpvTraceLevel::off && m_urlInfo.traceLevel == HpvTraceLevel::debug) {
        m_traceLevel = HpvTraceLevel::debug;
        m_config.streamDebug.eventmask |= traceDebugMask;
    } else if (m_traceLevel == HpvTraceLevel::off && m_urlInfo.traceLevel == HpvTraceLevel::normal) {
        m_traceLevel = HpvTraceLevel::normal;
        m_config.streamDebug.eventmask |= traceNormalMask;
    }
    value.clear();
    if (m_traceUploadLevel == HpvTraceLevel::off && parser.getField("TraceUploadLevel", value) == 0 &&
        value == HttpOxWire::traceNormal) {
        m_traceUploadLevel = HpvTraceLevel::normal;
    }
}

void CHttpOxSession::parserRange(const std::string& range, Corsa::MediaPlayInfoRequest& info)
{
    const size_t at = range.find("npt=");
    if (at == std::string::npos) {
        FLUMEN_LOG(logDebug, "[%p], no npt flag, range:%s \n", static_cast<void*>(this),
                   redactForLog(range).c_str());
        info.rangeType = HpvRangeType::none;
        return;
    }
    info.rangeType = HpvRangeType::npt;
    const std::string rest = range.substr(at + 4);
    const size_t dash = rest.find('-');
    if (dash == std::string::npos) {
        FLUMEN_LOG(logInfo, "[%p], no '-' flag \n", static_cast<void*>(this));
        return;
    }
    info.rangeNpt.start = std::strtod(rest.substr(0, dash).c_str(), nullptr);
    info.rangeNpt.end = std::strtod(rest.substr(dash + 1).c_str(), nullptr);
}

int CHttpOxSession::switch_media()
{
    FLUMEN_LOG(logInfo, "[%p], switch media start \n", static_cast<void*>(this));
    Fundus::CGuard guard(m_mediaMutex);
    if (!m_mediaSession || m_mediaStopped) {
        FLUMEN_LOG(logError, "[%p], startStreaming failed, media_session is destoryed or stoped\n",
                   static_cast<void*>(this));
        return -1;
    }
    std::string source;
    {
        Fundus::CGuard urlGuard(m_urlMutex);
        source = m_urlInfo.sourceId;
    }
    Corsa::MediaSwitchInfo info;
    info.dataSourceId = source;
    info.liveCreate = m_config.liveSourceCreate;
    info.transformat = Corsa::TransformatCreateProc(&CTransformatFactory::createTransformat);
    if (m_mediaSession->switchMedia(info) < 0) {
        FLUMEN_LOG(logWarn, "[%p], switch Media failed, dataSourceId:%s\n", static_cast<void*>(this),
                   redactUrlForLog(source).c_str());
        appendErrInfo("[switchMedia failed]");
        return -1;
    }
    return 0;
}

int CHttpOxSession::deal_play(CHttpHelper& reply)
{
    const int urlType = m_urlInfo.urlType;
    if ((urlType == HttpUrlType::live || urlType == HttpUrlType::videoTalk) && m_config.streamControl.adapttype == HpvStreamStrategy::adaptTypeOn &&
        m_urlInfo.streamStrategy == HpvStreamStrategy::streamSwitch) {
        switch_media();
        return 0;
    }
    if (urlType == HttpUrlType::videoTalk && m_urlInfo.trackIdFlags < HpvTrack::flagLimit) {
        if (m_tracer != nullptr) {
            const int code = tracerStreamCode();
            if (code >= 0) {
                m_tracer->info().mediaKind = code;
            }
            m_tracer->tracerRecvFirstReq();
        }
        const int result = deal_media(HpvMethod::play, m_urlInfo.trackIdFlags, true);
        if (result < 0) {
            FLUMEN_LOG(logError, "[%p], deal_media fail \n", static_cast<void*>(this));
            appendErrInfo("[deal_media fail]");
            return result;
        }
    }
    Corsa::MediaPlayInfoRequest played;
    played.rangeType = HpvRangeType::none;
    played.rangeNpt.start = 0.0;
    played.rangeNpt.end = -1.0;
    played.speed = 1.0f;
    if (play_media(m_range_info, played, -1) < 0) {
        FLUMEN_LOG(logError, "[%p], play_media fail \n", static_cast<void*>(this));
        appendErrInfo("[play_media fail]");
        return -1;
    }
    if (played.rangeNpt.start >= 0.0 && played.rangeType == HpvRangeType::npt) {
        char text[96];
        if (played.rangeNpt.end < 0) {
            std::snprintf(text, sizeof text, "npt=%.6f-", played.rangeNpt.start);
        } else {
            std::snprintf(text, sizeof text, "npt=%.6f-%.6f", played.rangeNpt.start, played.rangeNpt.end);
        }
        reply.appendHead("Range", text);
    }
    const uint32_t mask = m_config.streamDebug.eventmask;
    if (m_sessionState) {
        const unsigned flags = m_urlInfo.trackIdFlags;
        if (urlType == HttpUrlType::playback && m_firstFrameReported && (mask & HttpOxEventMask::seekTimeout) != 0) {
            m_sessionState->setInitstat("restartStream", Fundus::CTime::getCurrentMilliSecond());
        } else if (urlType == HttpUrlType::videoTalk && (mask & HttpOxEventMask::startSuccess) != 0 &&
                   (((flags & HpvTrack::talkAudio) != 0 && !m_talkFirstFrameReported) ||
                    ((flags & HpvTrack::video) != 0 && !m_firstFrameReported))) {
            m_sessionState->setInitstat("dealplaymedia", Fundus::CTime::getCurrentMilliSecond());
        }
    }
    if (m_mediaSession) {
        m_mediaSession->streamControl(Json::Value());
    }
    return 0;
}

int CHttpOxSession::deal_pause()
{
    if (!m_mediaSession) {
        FLUMEN_LOG(logError, "[%p], media_session invalid \n", static_cast<void*>(this));
        appendErrInfo("[media_session invalid]");
        return -1;
    }
    const int urlType = m_urlInfo.urlType;
    if (urlType == HttpUrlType::live || urlType == HttpUrlType::playback || urlType == HttpUrlType::download) {
        if (m_mediaSession->pauseMedia() < 0) {
            FLUMEN_LOG(logError, "[%p], pauseMedia fail \n", static_cast<void*>(this));
            appendErrInfo("[pauseMedia fail]");
            return -1;
        }
    } else if (urlType == HttpUrlType::videoTalk) {
        if (m_tracer != nullptr) {
            uint64_t bytes = 0;
            m_mediaSession->getOption(Corsa::mediaStatBytesSent, &bytes, sizeof bytes);
            m_tracer->info().recvMediaBytes = bytes;
            const int code = tracerStreamCode();
            if (code >= 0) {
                m_tracer->info().mediaKind = code;
                m_tracer->tracerStopMedia(true);
            }
        }
        if (deal_media(HpvMethod::pause, m_urlInfo.trackIdFlags, true) < 0) {
            FLUMEN_LOG(logError, "[%p], deal_media fail \n", static_cast<void*>(this));
            appendErrInfo("[deal_media fail]");
            return -1;
        }
    }
    return 0;
}

int CHttpOxSession::deal_stop()
{
    if (!m_sinkInited) {
        return 0;
    }
    const int index = m_stream_mode == HpvStreamMode::push ? 8 : 5;
    if (m_stream_sink != nullptr && m_stream_sink->disableOneMedia(index) == 0) {
        m_sinkInited = false;
    } else {
        FLUMEN_LOG(logError, "[%p], disableOneMedia stream sink failed!\n", static_cast<void*>(this));
    }
    if (m_stream_sink != nullptr && (m_urlInfo.trackIdFlags & HpvTrack::talkVideo) != 0) {
        std::string code = m_urlInfo.usercode;
        m_stream_sink->disableOneMediaEx(7, code, true);
    }
    return 0;
}

// Announcements are not answered (0), unless their command cannot be read:
// httpStatusBadRequest.
int CHttpOxSession::deal_announce(CHttpMsgParser& parser)
{
    if (!m_mediaSession) {
        FLUMEN_LOG(logError, "[%p], Invalid media session\n", static_cast<void*>(this));
        return 0;
    }
    std::string type;
    parser.getField("Private-Type", type);
    if (type != "application/json") {
        return 0;
    }
    std::string body;
    parser.getBody(body);
    Json::Value command;
    if (!JsonRead::parseText(body, command) || !command.isObject()) {
        FLUMEN_LOG(logWarn, "[%p], announced command is no JSON object\n", static_cast<void*>(this));
        appendErrInfo("[announce body unreadable]");
        return httpStatusBadRequest;
    }
    if (!command["Method"].isString()) {
        return 0;
    }
    const std::string method = command["Method"].asString();
    if (method == "SetIFrame") {
        FLUMEN_LOG(logInfo, "[%p], do setIFrame\n", static_cast<void*>(this));
        Fundus::CGuard guard(m_mediaMutex);
        if (m_mediaSession && !m_mediaStopped) {
            m_mediaSession->startStreaming(Corsa::MediaFrameProc(&CHttpOxSession::idleFrameProc, this));
        }
    } else if (method == "ResetResolution" || method == "SetEncode") {
        FLUMEN_LOG(logInfo, method == "SetEncode" ? "[%p], switch level announce\n" : "[%p], reset resolution announce\n",
                   static_cast<void*>(this));
        m_mediaSession->streamControl(command);
    }
    return 0;
}

void CHttpOxSession::dealTraceInfo(CHttpMsgParser& parser)
{
    Json::Value report;
    {
        Fundus::CGuard guard(m_infoMutex);
        std::string body;
        parser.getBody(body);
        Json::Value record;
        if (!body.empty() && JsonRead::parseText(body, record) && record.isObject() && record["log"].isObject() &&
            record["log"].isMember("InitInfo")) {
            m_traceJson = record;
            m_traceJsonSet = true;
        }
        if (m_firstIFrameMs == 0 || !m_traceJson.isObject()) {
            return;
        }
        const Json::Value& init = m_traceJson["log"]["InitInfo"];
        if (!init.isObject() || !init["cost"].isUInt() || !init["initconnectcost"].isUInt()) {
            return;
        }
        HpvTraceCost figures;
        if (!hpvStartUpCost(init["cost"].asUInt(), init["initconnectcost"].asUInt(), m_firstIFrameMs, m_pushStartMs,
                         m_pushReqMs, figures)) {
            FLUMEN_LOG(logError, "[%p], time invalid \n", static_cast<void*>(this));
            return;
        }
        report = m_traceJson;
        Json::Value& out = report["log"]["InitInfo"];
        out["cost"] = Json::UInt(figures.cost);
        out["initpeercost"] = Json::UInt(figures.peer);
        out["initnetcost"] = Json::UInt(figures.net);
        report["log"]["domain"] = "StreamUpload";
        m_traceJson = Json::Value();
    }
    if (m_stream_sink != nullptr) {
        m_stream_sink->setTraceInfo(report);
    }
}

} // namespace Ostrel::Flumen
