// What the private-HTTP session does with its source's events: the reply
// to the first request once the SDP is known, refusals, in-band notices;
// and the session's writers of replies and of its own messages.
#include "Http/HttpOx/Server/HpvSession.h"
#include "Http/Protocol/HttpStatus.h"

#include "Corsa/Events.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/TransportChannelInterleave.h"
#include "FlumenLog.h"
#include "Fundus/Time.h"
#include "Http/Protocol/HttpHelper.h"
#include "Http/Protocol/HttpMsgParser.h"
#include "Rtsp/RtspDefs.h"
#include "Util/LogRedact.h"
#include "Util/SessionTracer.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <utility>

namespace Ostrel::Flumen {

namespace {
constexpr uint32_t noExit = 0xFFFFFFFFu;

// Header lines ("Name: value\r\n" each) as the reply's own heads.
void appendHeadLines(CHttpHelper& reply, const std::string& lines)
{
    size_t at = 0;
    while (at < lines.size()) {
        const size_t end = lines.find("\r\n", at);
        const std::string line = lines.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? lines.size() : end + 2;
        const size_t colon = line.find(": ");
        if (colon != std::string::npos) reply.appendHead(line.substr(0, colon), line.substr(colon + 2));
    }
}
constexpr uint32_t userDefinedMark = 900;
constexpr int talkBusyCode = 9;
// The value a first-audio event carries.
constexpr int firstAudioMark = 6;

// The code of a refusal or sink event: user code (userDefined true) or error.
int readErrorCode(const std::string& text, bool& userDefined)
{
    char* end = nullptr;
    const long code = std::strtol(text.c_str(), &end, 10);
    const uint32_t value = static_cast<uint32_t>(code);
    userDefined = (value >> 16) == userDefinedMark;
    if (!userDefined) {
        return static_cast<int>(value & 0xFFFF);
    }
    int user = static_cast<int>(value & 0xFFFF);
    if (user == 0 && end != nullptr && *end != '\0') {
        user = std::atoi(end + 1);
    }
    return user;
}

std::string rangeText(const Corsa::MediaPlayInfoRequest& played)
{
    char text[96];
    if (played.rangeNpt.end < 0) {
        std::snprintf(text, sizeof text, "npt=%.6f-", played.rangeNpt.start);
    } else {
        std::snprintf(text, sizeof text, "npt=%.6f-%.6f", played.rangeNpt.start, played.rangeNpt.end);
    }
    return text;
}
} // namespace

int CHttpOxSession::onSdpEvent(int type, const Corsa::TransformatParameterEx* param)
{
    std::string request;
    {
        Fundus::CGuard guard(m_urlMutex);
        request = m_urlInfo.requestText;
    }
    CHttpHelper reply;
    CHttpMsgParser parser;
    parser.parse(request);
    for (const char* name : {"x-pcs-request-id", "x-pcs-stream-id", "Cseq"}) {
        std::string value;
        if (parser.getField(name, value) == 0 && !value.empty()) {
            reply.appendHead(name, value);
        }
    }
    switch (type) {
    case Corsa::streamEventInitSdpSuccess:
        return replyFirstRequest(param, reply);
    case Corsa::streamEventInitSdpFailed: {
        bool user = false;
        const int code = param != nullptr ? readErrorCode(param->text, user) : 0;
        FLUMEN_LOG(logInfo, "[%p], recv streamEventInitSdpFailed errcode:%d\n", static_cast<void*>(this), code);
        if (user) {
            char body[256];
            std::snprintf(body, sizeof body, "OffLine: UserDefined;code=%d\r\n", code);
            reply.appendBody(body);
            FLUMEN_LOG(logWarn, "[%p], device check user error \n", static_cast<void*>(this));
            appendErrInfo("[device check user error]");
            send_response(httpStatusServiceUnavailable, reply, noExit);
            return failEvent(type, HpvExitCause::none, 0, reply);
        }
        if (code == talkBusyCode) {
            reply.appendBody("OffLine: TalkBusyLine");
            FLUMEN_LOG(logWarn, "[%p], device check busy \n", static_cast<void*>(this));
            appendErrInfo("[device check busy]");
            send_response(httpStatusServiceUnavailable, reply, noExit);
            return 0;
        }
        FLUMEN_LOG(logWarn, "[%p], InitSdpFailed happen \n", static_cast<void*>(this));
        appendErrInfo("[InitSdpFailed happen]");
        return failEvent(type, HpvExitCause::sdpFailed, httpStatusNotFound, reply);
    }
    case Corsa::streamEventInitSdpChange:
        FLUMEN_LOG(logInfo, "[%p], httpprivate session sdp change \n", static_cast<void*>(this));
        if (param == nullptr || m_sdpParser == nullptr) {
            appendErrInfo("[SdpChange args invalid]");
            return failEvent(type, HpvExitCause::none, 0, reply);
        }
        notifySdpChange(param->text);
        return 0;
    case Corsa::streamEventFilePlayComplete:
    case Corsa::streamEventPlayOver: {
        FLUMEN_LOG(logInfo, "[%p], onSdpEvent event type:streamEventFilePlayComplete \n", static_cast<void*>(this));
        CHttpHelper notice;
        notice.appendHead("Content-Type", "text/parameters");
        notice.appendHead("Private-Type", "text/parameters");
        notice.appendBody("OffLine: File Over");
        send_request(notice);
        return 0;
    }
    case Corsa::streamEventInterException:
        FLUMEN_LOG(logWarn, "[%p], InterException happen \n", static_cast<void*>(this));
        appendErrInfo("[InterException happen]");
        return failEvent(type, HpvExitCause::sourceException, 0, reply);
    case Corsa::streamEventEncryptChange:
        FLUMEN_LOG(logWarn, "[%p], streamEventEncryptChange happen \n", static_cast<void*>(this));
        appendErrInfo("[Encrypt Key Change]");
        return failEvent(type, HpvExitCause::keyChanged, 0, reply);
    case Corsa::streamEventSourceReady:
    case Corsa::streamEventInitSdpChanging:
        return 0;
    case Corsa::streamEventLiveOver:
        FLUMEN_LOG(logInfo, "[%p], onSdpEvent event type:streamEventLiveOver \n", static_cast<void*>(this));
        sendNotice("OffLine: Live Over");
        return 0;
    case Corsa::streamEventEncryptFailed:
    case Corsa::streamEventDecryptFailed: {
        std::string& last = type == Corsa::streamEventEncryptFailed ? m_encryptFailInfo : m_decryptFailInfo;
        const std::string text = param != nullptr ? param->text : std::string();
        if (text != last) {
            sendNotice("OffLine: StreamModifyFailed," + text);
            last = text;
        }
        return 0;
    }
    case Corsa::streamEventSleepCountdown: {
        if (param == nullptr) {
            return failEvent(type, HpvExitCause::none, 0, reply);
        }
        FLUMEN_LOG(logInfo, "[%p], onSdpEvent event type:streamEventSleepCountdown: timeout=%" PRIu64 "\n",
                   static_cast<void*>(this), param->d);
        const int urlType = m_urlInfo.urlType;
        const char* prefix = urlType == HttpUrlType::live || urlType == HttpUrlType::talk || urlType == HttpUrlType::videoTalk ? "OffLine: Live CountDown;timeout="
                             : urlType == HttpUrlType::playback || urlType == HttpUrlType::download               ? "OffLine: VOD CountDown;timeout="
                                                                          : "";
        char text[100];
        std::snprintf(text, sizeof text, "%s%" PRIu64, prefix, param->d);
        sendNotice(text);
        return 0;
    }
    case Corsa::streamEventTrace: {
        Fundus::CGuard guard(m_infoMutex);
        if (m_uploadTraceEnabled && param != nullptr && m_uploadTraceText.empty()) {
            m_uploadTraceText = param->text;
        }
        return 0;
    }
    case Corsa::streamEventSinkEvent: {
        if (param == nullptr) {
            return failEvent(type, HpvExitCause::none, 0, reply);
        }
        bool user = false;
        const int code = readErrorCode(param->text, user);
        FLUMEN_LOG(logInfo, "[%p], recv streamEventSinkEvent errcode:%d\n", static_cast<void*>(this), code);
        if (user) {
            char text[256];
            std::snprintf(text, sizeof text, "OffLine: UserDefined;code=%d\r\n", code);
            sendNotice(text);
        } else if (code == talkBusyCode) {
            FLUMEN_LOG(logWarn, "[%p], device check busy \n", static_cast<void*>(this));
            sendNotice("OffLine: TalkBusyLine");
        }
        return 0;
    }
    case Corsa::streamEventDisconnect:
        if (param == nullptr || param->text.empty()) {
            return failEvent(type, HpvExitCause::none, 0, reply);
        }
        FLUMEN_LOG(logInfo, "[%p], onSdpEvent event type:streamEventDisconnect, string:%s\n",
                   static_cast<void*>(this), redactForLog(param->text).c_str());
        sendNotice(param->text);
        return 0;
    default:
        FLUMEN_LOG(logWarn, "[%p], onSdpEvent unknow event type:%d \n", static_cast<void*>(this), type);
        return 0;
    }
}

int CHttpOxSession::failEvent(int event, uint32_t cause, int status, CHttpHelper& reply)
{
    FLUMEN_LOG(logWarn, "[%p], onSdpEvent fail, event type:%d, exceptionCause:%u \n", static_cast<void*>(this), event,
               cause);
    appendErrInfo("[onSdpEvent fail]");
    if (status != 0) {
        send_response(status, reply, cause << 16);
    }
    if (m_manager != nullptr) {
        bool notify = false;
        {
            Fundus::CGuard guard(m_stateMutex);
            if (m_state != HpvSessionState::ended) {
                m_state = HpvSessionState::closing;
                notify = true;
            }
        }
        if (notify) {
            m_manager->notifyClose(this, cause);
        }
    }
    return -1;
}

void CHttpOxSession::removeMediaByTrack(int first, int last)
{
    for (int i = 0; i < 8 && i < m_sdpParser->getMediaTotal();) {
        const int track = Corsa::CSdpParser::getTrackIdByURL(m_sdpParser->getMediaURLByIndex(i));
        if (track >= first && track <= last) {
            m_sdpParser->deleteMedia(i);
        } else {
            ++i;
        }
    }
}

void CHttpOxSession::removeDisabledMedia()
{
    for (int i = 0; i < 8 && i < m_sdpParser->getMediaTotal();) {
        char name[128] = {};
        m_sdpParser->getPayloadName(i, name, sizeof name);
        if (std::strstr(name, "disable") != nullptr) {
            m_sdpParser->deleteMedia(i);
        } else {
            ++i;
        }
    }
}

void CHttpOxSession::addPacketizationAttributes()
{
    m_sdpParser->addAttributeToSession("packetization-supported", "");
    m_sdpParser->addAttributeToSession("rtppayload-supported", "");
    const char* style = m_privateStream || m_styleQmr ? "PV" : "IV";
    m_sdpParser->addAttributeToSession("x-packetization-supported", style);
    m_sdpParser->addAttributeToSession("x-rtppayload-supported", style);
}

bool CHttpOxSession::contentTypeOf(std::string& type) const
{
    const bool lav = m_urlMode != HpvUrlStyle::standard;
    const int packetType = m_urlInfo.packetType;
    if (packetType == HttpPacketType::privateFrame || packetType == HttpOxWire::PacketType::crossFile) {
        type = lav ? "video/x-lav" : "video/x-xav";
    } else if (packetType == HttpPacketType::rtp) {
        type = lav ? "video/x-rtplav" : "video/x-rtpxav";
    } else {
        return false;
    }
    return true;
}

int CHttpOxSession::replyFirstRequest(const Corsa::TransformatParameterEx* param, CHttpHelper& reply)
{
    {
        Fundus::CGuard guard(m_separatorMutex);
        if (m_separatorSwitched) {
            return 0;
        }
        m_separatorSwitched = true;
    }
    const int event = Corsa::streamEventInitSdpSuccess;
    if (param == nullptr || m_transport == nullptr || !m_mediaSession || m_sdpParser == nullptr) {
        FLUMEN_LOG(logError, "[%p], InitSdpSuccess args invalid, data:%p \n", static_cast<void*>(this),
                   static_cast<const void*>(param));
        appendErrInfo("[InitSdpSuccess args invalid]");
        return failEvent(event, HpvExitCause::none, 0, reply);
    }
    // The source's thread: a request the client sent behind the first one
    // may be rewriting the URL on the channel's thread now.
    std::string url;
    {
        Fundus::CGuard guard(m_urlMutex);
        url = m_urlInfo.url;
    }
    FLUMEN_LOG(logInfo, "[%p], onSdpEvent event type:streamEventInitSdpSuccess, content:%s, packettpye:%d, sdp len:%u\n",
               static_cast<void*>(this), redactUrlForLog(url).c_str(), m_urlInfo.packetType,
               static_cast<unsigned>(param->text.size()));
    if (m_crossFile.active) {
        if (m_urlInfo.packetType == HttpPacketType::rtp) {
            const uint8_t one = 1;
            m_mediaSession->setOption(Corsa::mediaConfigCrossFileRtp, const_cast<uint8_t*>(&one), 1);
        } else if (m_urlInfo.packetType == HttpPacketType::privateFrame) {
            m_urlInfo.packetType = HttpOxWire::PacketType::crossFile;
        }
    }
    const int urlType = m_urlInfo.urlType;
    const bool download = urlType == HttpUrlType::download;
    if (!download) {
        if (m_sdpParser->attach(param->text.c_str(), static_cast<int>(param->text.size())) != 0) {
            FLUMEN_LOG(logError, "[%p], attach initsdp failed\n", static_cast<void*>(this));
            appendErrInfo("[attach initsdp failed]");
            return failEvent(event, HpvExitCause::none, 0, reply);
        }
        if (!m_summary.empty()) {
            m_sdpParser->addAttributeToSession("x-summary", m_summary.c_str());
        }
        addPacketizationAttributes();
        if (m_urlInfo.transType == HttpTransType::multicast) {
            removeMediaByTrack(5, 7);
        }
        if (!m_audioRight && m_urlInfo.transType != HttpTransType::multicast &&
            (urlType == HttpUrlType::live || urlType == HttpUrlType::playback)) {
            removeMediaByTrack(1, 2);
        }
    }
    if (!checkTansport(m_sockType, download ? nullptr : m_sdpParser)) {
        FLUMEN_LOG(logError, "[%p], checkTansport failed \n", static_cast<void*>(this));
        appendErrInfo("[checkTansport failed]");
        return failEvent(event, HpvExitCause::badTransport, httpStatusUnsupportedTransport, reply);
    }
    const int configured = config_media();
    if (configured < 0) {
        FLUMEN_LOG(logError, "[%p], config_media failed\n", static_cast<void*>(this));
        appendErrInfo("[config_media failed]");
        if (configured == HpvMediaResult::failed) {
            return failEvent(event, HpvExitCause::sourceException, httpStatusNotFound, reply);
        }
        return failEvent(event, configured == HpvMediaResult::sinkRefused ? HpvExitCause::sinkRefused : HpvExitCause::none, 0, reply);
    }
    if (setMediaTransport() != 0) {
        FLUMEN_LOG(logError, "[%p], setMediaTransport failed \n", static_cast<void*>(this));
        appendErrInfo("[setMediaTransport failed]");
        return failEvent(event, HpvExitCause::none, 0, reply);
    }
    if (handleTransportStrategy() != 0) {
        FLUMEN_LOG(logError, "[%p], handleTransportStrategy failed \n", static_cast<void*>(this));
        appendErrInfo("[handleTransportStrategy failed]");
        return failEvent(event, HpvExitCause::none, 0, reply);
    }

    if (m_sessionState && (urlType == HttpUrlType::talk || urlType == HttpUrlType::videoTalk) &&
        (m_config.streamDebug.eventmask & HttpOxEventMask::lostFrame) != 0) {
        setReportOption(Corsa::mediaConfigLostReport, HpvTrace::lostReportStats,
                        m_config.streamDebug.lostFrameReportTime * 1000, 0);
    }
    Corsa::MediaPlayInfoRequest played;
    played.rangeType = HpvRangeType::none;
    played.rangeNpt.start = 0.0;
    played.rangeNpt.end = -1.0;
    played.speed = 1.0f;
    const Corsa::MediaPlayInfoRequest range = m_range_info;
    if (urlType == HttpUrlType::talk) {
        if (deal_media(1, 31, true) < 0) {
            FLUMEN_LOG(logError, "[%p], talk deal media pause failed!\n", static_cast<void*>(this));
            appendErrInfo("[talk deal media pause failed]");
            return failEvent(event, HpvExitCause::disableFailed, 0, reply);
        }
        const int enabled = deal_media(0, 64, true);
        if (enabled == HpvMediaResult::talkBusy) {
            reply.appendBody("OffLine: TalkBusyLine");
            FLUMEN_LOG(logWarn, "[%p], device check busy \n", static_cast<void*>(this));
            appendErrInfo("[device check busy]");
            send_response(httpStatusServiceUnavailable, reply, noExit);
            return 0;
        }
        if (enabled < 0 || play_media(range, played, -1) < 0) {
            FLUMEN_LOG(logError, "[%p], talk play_media failed\n", static_cast<void*>(this));
            appendErrInfo("[talk deal media play failed]");
            return failEvent(event, HpvExitCause::playFailed, 0, reply);
        }
    } else if (urlType == HttpUrlType::videoTalk) {
        if (deal_media(1, 127, false) < 0) {
            appendErrInfo("[visualtalk deal media pause failed]");
            return failEvent(event, HpvExitCause::disableFailed, 0, reply);
        }
        if (deal_media(0, m_urlInfo.trackIdFlags, true) < 0) {
            appendErrInfo("[visualtalk deal media play failed]");
            return failEvent(event, HpvExitCause::playFailed, 0, reply);
        }
        for (int i = 0; i < 7; ++i) {
            if ((m_urlInfo.trackIdFlags & (1u << i)) != 0 && play_media(range, played, i) < 0) {
                FLUMEN_LOG(logError, "[%p], visualtalk play_media fail, mediatrack:%d \n", static_cast<void*>(this), i);
                appendErrInfo("[visualtalk play_media fail]");
                return failEvent(event, HpvExitCause::none, 0, reply);
            }
        }
    } else if (urlType == HttpUrlType::live && m_stream_mode == HpvStreamMode::pull) {
        if (deal_media(1, 64, true) < 0) {
            FLUMEN_LOG(logError, "[%p], live deal media pause failed!\n", static_cast<void*>(this));
            appendErrInfo("[live deal media pause failed]");
            return failEvent(event, HpvExitCause::disableFailed, 0, reply);
        }
        if (play_media(range, played, -1) < 0) {
            FLUMEN_LOG(logError, "[%p], live play_media failed\n", static_cast<void*>(this));
            appendErrInfo("[live play_media failed]");
            return failEvent(event, HpvExitCause::playFailed, 0, reply);
        }
        // The client gets no description of the back channel it did not ask for.
        for (int i = 0; i < m_sdpParser->getMediaTotal(); ++i) {
            if (m_sdpParser->getSendRecvAttr(i) == Corsa::sdpSendOnly) {
                m_sdpParser->deleteMedia(i);
                break;
            }
        }
        if (m_config.streamControl.adapttype == HpvStreamStrategy::adaptTypeOn && m_urlInfo.adaptStreamInfo == HpvStreamStrategy::adaptive) {
            std::string strategy;
            if ((m_config.streamControl.mask & HttpOxStreamControlMask::quickStart) != 0) {
                strategy += "streamquick ";
            }
            if ((m_config.streamControl.mask & HttpOxStreamControlMask::streamSwitch) != 0) {
                strategy += "streamswitch ";
            }
            if (!strategy.empty()) {
                m_sdpParser->addAttributeToSession("x-strategy-supported", strategy.c_str());
            }
        }
    } else if (play_media(range, played, -1) < 0) {
        FLUMEN_LOG(logError, "[%p], play_media failed\n", static_cast<void*>(this));
        appendErrInfo("[play_media failed]");
        return failEvent(event, HpvExitCause::playFailed, 0, reply);
    }
    if (switch_stream_separator() != 0) {
        return failEvent(event, HpvExitCause::none, 0, reply);
    }
    reply.appendHead("Connection", "close");
    std::string contentType;
    if (!contentTypeOf(contentType)) {
        FLUMEN_LOG(logError, "[%p], packettype[%d] is invalid \n", static_cast<void*>(this), m_urlInfo.packetType);
        appendErrInfo("[init sdp packettype invalid]");
        return failEvent(event, HpvExitCause::none, 0, reply);
    }
    reply.appendHead("Content-Type", contentType);
    if (download) {
        reply.appendHead("Range", rangeText(played));
        if (!param->text.empty()) {
            reply.appendHead("x-desc", "format=xav;size=" + param->text);
        }
    } else {
        if (m_acceptSdpStandard) {
            removeDisabledMedia();
        }
        if (m_stream_mode == HpvStreamMode::pull || m_stream_mode == HpvStreamMode::talk) {
            reply.appendHead("Private-Type", "application/sdp");
            reply.appendBody(m_sdpParser->getStream());
            reply.appendHead("Range", rangeText(played));
        }
    }
    reply.appendHead("KeepLive-Time", std::to_string(m_timeout_secs));
    send_response(httpStatusOk, reply, noExit);
    if (m_tracer != nullptr && !m_tracerReplied && m_mediaSession) {
        if (m_stream_mode == HpvStreamMode::talk) {
            const uint32_t flags = urlType == HttpUrlType::videoTalk
                                       ? HpvTrace::lostFlagTalkAudio | HpvTrace::lostFlagTalkVideo
                                       : HpvTrace::lostFlagTalkAudio;
            setReportOption(Corsa::mediaConfigLostReport, HpvTrace::lostReportTrace, HpvTrace::tracePeriodMs, flags);
        }
        setReportOption(Corsa::mediaConfigStartReport, HpvTrace::startTalk | HpvTrace::startVideoSentAndReceived, 0, 0);
        m_tracerReplied = true;
        m_tracer->tracerSendLastRsp();
    }
    const uint32_t mask = m_config.streamDebug.eventmask;
    if (m_sessionState && (mask & HttpOxEventMask::startSuccess) != 0) {
        m_sessionState->setInitstat("onInitSdpSuccess", Fundus::CTime::getCurrentMilliSecond());
    }
    if (m_manager != nullptr && m_config.streamPreemption != 0) {
        // Only now, with the login passed and the stream accepted, may this
        // session displace the others.
        m_manager->preemptOtherSessions(this);
    }
    if (m_config.syncStart != 0 && (urlType == HttpUrlType::live || urlType == HttpUrlType::videoTalk)) {
        FLUMEN_LOG(logInfo, "[%p], sync start media\n", static_cast<void*>(this));
        Fundus::CGuard guard(m_mediaMutex);
        if (m_mediaSession && !m_mediaStopped) {
            m_mediaSession->startStreaming(Corsa::MediaFrameProc(&CHttpOxSession::idleFrameProc, this));
        }
        if (m_sessionState && (mask & HttpOxEventMask::startSuccess) != 0) {
            m_sessionState->setInitstat("startStream", Fundus::CTime::getCurrentMilliSecond());
        }
    } else {
        FLUMEN_LOG(logInfo, "[%p], notify start media\n", static_cast<void*>(this));
        NotifySerial(GetID(), HpvSessionMessage::startStreaming, 0, 0);
    }
    return 0;
}

int CHttpOxSession::onOtherEvent(int type, const Corsa::EventParameter* param)
{
    const uint32_t mask = m_config.streamDebug.eventmask;
    const uint64_t now = Fundus::CTime::getCurrentMilliSecond();
    if (type == Corsa::mediaEventFirstVideoSent) {
        if ((mask & HttpOxEventMask::startSuccess) != 0 && m_sessionState && !m_firstFrameReported) {
            m_sessionState->initend(now, 0);
            m_firstFrameReported = true;
        } else if ((mask & HttpOxEventMask::seekTimeout) != 0 && m_firstFrameReported && m_sessionState) {
            m_sessionState->initend(now, m_config.streamDebug.streamTimeoutThreshold);
        }
        m_firstFrameReported = true;
        m_initStartMs = 0;
        if (m_tracer != nullptr) {
            m_tracer->tracerSendFirstIFrame();
        }
    } else if (type == Corsa::mediaEventFlowReport && m_flowSubscribed) {
        reportFlowInfo(false);
    } else if (type == Corsa::mediaEventFirstAudioSent) {
        if (param != nullptr && param->value == firstAudioMark) {
            bool& reported =
                m_urlInfo.urlType == HttpUrlType::videoTalk ? m_talkFirstFrameReported : m_firstFrameReported;
            if ((mask & HttpOxEventMask::startSuccess) != 0 && !reported && m_sessionState) {
                m_sessionState->initend(now, 0);
            }
            reported = true;
            m_initStartMs = 0;
        }
        if (m_tracer != nullptr) {
            m_tracer->tracerSendFirstAFrame();
        }
    } else if (type == Corsa::mediaEventFirstIFrameReceived && m_tracer != nullptr) {
        if (param != nullptr && param->kind == Corsa::eventKindFirstIFrame && param->data != nullptr &&
            param->length >= static_cast<int32_t>(CSessionTracer::firstIFrameWords * sizeof(uint32_t))) {
            m_tracer->takeFirstIFrame(static_cast<const uint32_t*>(param->data));
        }
        m_tracer->tracerRecvFirstIFrame();
    } else if (type == Corsa::mediaEventFirstAudioReceived && m_tracer != nullptr) {
        if (param != nullptr && param->kind == Corsa::eventKindAudioEncoding && param->data != nullptr) {
            m_tracer->info().audioEncode = *static_cast<const int32_t*>(param->data);
        }
        m_tracer->tracerRecvFirstAFrame();
    } else if (type == Corsa::mediaEventDroppedFrames || type == Corsa::mediaEventLostFrames) {
        if (type == Corsa::mediaEventLostFrames) {
            FLUMEN_LOG(logDebug, "[%p], receive event lost frame calc \n", static_cast<void*>(this));
        }
        if ((mask & HttpOxEventMask::lostFrame) != 0 && param != nullptr &&
            param->kind == Corsa::eventKindLostFrames && param->data != nullptr && m_sessionState) {
            m_sessionState->addLostFrameCalc(*static_cast<const LostFrameStat*>(param->data));
        }
    } else if (type == Corsa::mediaEventFrameDelay) {
        if ((mask & HttpOxEventMask::frameDelay) != 0 && param != nullptr &&
            param->kind == Corsa::eventKindFrameDelay && param->data != nullptr && m_sessionState) {
            m_sessionState->addFrameDelayCalc(*static_cast<const FrameDelayStat*>(param->data));
        }
    }
    return 0;
}

int CHttpOxSession::send_response(int status, CHttpHelper& reply, uint32_t exitCode)
{
    if (m_transport == nullptr) {
        FLUMEN_LOG(logError, "[%p], transport invalid \n", static_cast<void*>(this));
        appendErrInfo("[transport invalid]");
        return -1;
    }
    reply.appendHead("Session-Id", m_sessionId);
    reply.appendHead("User-Agent", "Http Stream Server/1.0");
    {
        Fundus::CGuard guard(m_corsMutex);
        appendHeadLines(reply, m_corsLines);
    }
    const int method = m_urlInfo.method;
    // A plain HTTP client reads an error reply without a body to its length,
    // not to the close.
    std::string privateLength;
    reply.getHead("Private-Length", privateLength);
    if (status >= httpStatusBadRequest && privateLength.empty()) {
        reply.appendHead("Content-Length", "0");
    }
    if (m_traceLevel != HpvTraceLevel::off && method != HpvMethod::stop && status != httpStatusOk && exitCode != noExit && !m_exitStatReported) {
        appendExitTraceInfo(reply, exitCode);
    } else if (m_traceLevel == HpvTraceLevel::normal && method == HpvMethod::keepAlive && status == httpStatusOk && exitCode == noExit) {
        appendKeepAliveTraceInfo(reply);
    }
    std::string text;
    if (reply.getResponse(status, text) != 0) {
        return -1;
    }
    Corsa::CMediaFrame frame(text.size());
    if (!frame.valid()) {
        FLUMEN_LOG(logError, "[%p], insufficient packet pool\n", static_cast<void*>(this));
        appendErrInfo("[insufficient packet pool]");
        return -1;
    }
    std::memcpy(frame.getBuffer(), text.data(), text.size());
    frame.setSize(text.size());
    FLUMEN_LOG(logInfo, "[%p], reply:%s \n", static_cast<void*>(this), redactForLog(text).c_str());
    std::string cseq;
    reply.getHead("Cseq", cseq);
    char line[128];
    std::snprintf(line, sizeof line, "[cmdstat: send rsp seq:%s, method:%s, track:%#x, status_code:%d]", cseq.c_str(),
                  HttpOxWire::methodName(method), m_urlInfo.trackIdFlags, status);
    noteCommand(line);
    send_cmd(frame);
    if (m_urlInfo.urlType == HttpUrlType::videoTalk && method == HpvMethod::play && m_tracer != nullptr &&
        m_tracerReplied) {
        tracerTalkReply();
    }
    return 0;
}

void CHttpOxSession::setCorsLines(std::string lines)
{
    Fundus::CGuard guard(m_corsMutex);
    m_corsLines = std::move(lines);
}

void CHttpOxSession::answerPreflight(const std::string& request)
{
    CHttpMsgParser parser;
    const std::string origin = parser.parse(request) == 0 ? parser.head().origin : std::string();
    setCorsLines(m_config.cors.preflightHeaders(origin, "GET, POST, OPTIONS"));
    CHttpHelper reply;
    reply.appendHead("Content-Length", "0");
    send_response(httpStatusOk, reply, noExit);
}

void CHttpOxSession::noteCommand(const char* line)
{
    const int method = m_urlInfo.method;
    if ((m_config.streamDebug.eventmask & (HttpOxEventMask::disconnect | HttpOxEventMask::startFail)) == 0 ||
        method >= HttpUrlMethod::invalid || method == HpvMethod::stop || !m_sessionState) {
        return;
    }
    // Once the stream runs only the latest command is kept; before, the
    // trail of the start-up.
    Fundus::CGuard guard(m_infoMutex);
    if (m_firstFrameReported || m_talkFirstFrameReported) {
        m_cmdStat = line;
    } else if (m_cmdStat.size() < maxCmdStat) {
        m_cmdStat += line;
    }
}

void CHttpOxSession::tracerTalkReply()
{
    const unsigned flags = m_urlInfo.trackIdFlags;
    uint32_t lost = 0;
    if ((flags & HpvTrack::talkAudio) != 0) {
        lost |= HpvTrace::lostFlagTalkAudio;
    }
    if ((flags & HpvTrack::talkVideo) != 0) {
        lost |= HpvTrace::lostFlagTalkVideo;
    }
    uint32_t start = 0;
    if ((flags & HpvTrack::talkAudio) != 0) {
        start |= HpvTrace::startTalk;
    }
    if ((flags & HpvTrack::video) != 0) {
        start |= HpvTrace::startVideoSentAndReceived;
    }
    setReportOption(Corsa::mediaConfigLostReport, HpvTrace::lostReportTrace, HpvTrace::tracePeriodMs, lost);
    setReportOption(Corsa::mediaConfigStartReport, start, 0, 0);
    const int code = tracerStreamCode();
    if (code >= 0) {
        m_tracer->info().mediaKind = code;
        m_tracer->tracerSendLastRsp();
    }
}

void CHttpOxSession::appendExitTraceInfo(CHttpHelper& reply, uint32_t exitCode)
{
    if (!m_sessionState || !reportExit(exitCode)) {
        return;
    }
    std::string report;
    m_sessionState->getEventInfo(HttpOxEventMask::startFail, report, -1);
    std::string body;
    reply.getHead("Private-Length", body);
    if (body.empty() || body == "0") {
        reply.updateHead(HttpOxWire::hPrivateType, HttpOxWire::typeTraceInfo);
        reply.updateHead(HttpOxWire::hContentType, HttpOxWire::typeParameters);
        if (!report.empty()) {
            reply.appendBody(report);
        }
        return;
    }
    // A refusal with its "OffLine: ..." reason: the report follows as a chunk.
    reply.updateHead(HttpOxWire::hPrivateType, HttpOxWire::typeTraceInfo);
    reply.updateHead(HttpOxWire::hContentType, HttpOxWire::typeParameters);
    reply.updateHead(HttpOxWire::hTransferEncoding, HttpOxWire::chunked);
    std::string chunks;
    makeChunkedBody(chunks, {report});
    reply.appendBody("\r\n");
    reply.appendBody(chunks);
}

void CHttpOxSession::appendKeepAliveTraceInfo(CHttpHelper& reply)
{
    std::string body;
    reply.getHead("Private-Length", body);
    if (!m_sessionState || !(body.empty() || body == "0")) {
        return;
    }
    std::list<std::string> texts;
    std::string text;
    if (m_sessionState->getEventInfo(HttpOxEventMask::startSuccess, text, -1) && !text.empty()) {
        texts.push_back(text);
    }
    if (m_traceUploadLevel == HpvTraceLevel::normal) {
        Fundus::CGuard guard(m_infoMutex);
        if (!m_uploadTraceText.empty()) {
            texts.push_back(m_uploadTraceText);
            m_uploadTraceText.clear();
        }
    }
    for (int index = 0; index < 2; ++index) {
        for (int kind : {static_cast<int>(HttpOxEventMask::frameDelay), static_cast<int>(HttpOxEventMask::lostFrame)}) {
            text.clear();
            if (m_sessionState->getEventInfo(kind, text, index) && !text.empty()) {
                texts.push_back(text);
            }
        }
    }
    const std::string chunks = HttpOxWire::chunkedTrace(texts);
    if (chunks.empty()) {
        return;
    }
    reply.updateHead(HttpOxWire::hPrivateType, HttpOxWire::typeTraceInfo);
    reply.updateHead(HttpOxWire::hContentType, HttpOxWire::typeParameters);
    reply.updateHead(HttpOxWire::hTransferEncoding, HttpOxWire::chunked);
    reply.appendBody(chunks);
}

int CHttpOxSession::send_request(CHttpHelper& message)
{
    message.appendHead("Connection", "close");
    message.appendHead("Session-Id", m_sessionId);
    message.appendHead("User-Agent", "Http Stream Server/1.0");
    std::string url;
    {
        Fundus::CGuard guard(m_urlMutex);
        url = m_urlInfo.url;
    }
    std::string text;
    if (message.getRequest(m_usePrivateMethod ? HttpMethod::announce : HttpMethod::post, url, text) != 0) {
        return -1;
    }
    Corsa::CMediaFrame frame(text.size());
    if (!frame.valid() || m_transport == nullptr) {
        FLUMEN_LOG(logError, "[%p], args is invalid, valid:%d, m_transport:%p \n", static_cast<void*>(this),
                   frame.valid() ? 1 : 0, static_cast<void*>(m_transport));
        appendErrInfo("[packet or transport invalid]");
        return -1;
    }
    std::memcpy(frame.getBuffer(), text.data(), text.size());
    frame.setSize(text.size());
    FLUMEN_LOG(logInfo, "[%p], send command:\n%s\n", static_cast<void*>(this), redactForLog(text).c_str());
    return send_cmd(frame);
}

int CHttpOxSession::sendNotice(const std::string& text)
{
    CHttpHelper notice;
    notice.appendHead("Private-Type", "text/parameters");
    notice.appendBody(text);
    send_request(notice);
    return 0;
}

} // namespace Ostrel::Flumen
