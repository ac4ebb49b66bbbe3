// The private-HTTP session's request road: every text message from the
// client is parsed, mapped, checked against the limits, authenticated and
// sorted by its "method"; the first PLAY makes the media session.
#include "Http/HttpOx/Server/HpvSession.h"
#include "Http/Protocol/HttpStatus.h"

#include "AuthCenter/AuthModule.h"
#include "Component/Component.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Session/MediaSession.h"
#include "FlumenLog.h"
#include "Fundus/Time.h"
#include "Http/Protocol/HttpHelper.h"
#include "Http/Protocol/HttpMsgParser.h"
#include "Http/Protocol/PrivateSeparatorBase.h"
#include "Tessel/Sock.h"
#include "Corsa/FlowNotifyStrategy.h"
#include "Corsa/SessionReports.h"
#include "Rtsp/RtspDefs.h"
#include "Util/LogRedact.h"
#include "Util/SessionTracer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Ostrel::Flumen {

namespace {
// The text of a URL key up to the next '&' (key excluded), empty when absent.
std::string keyValue(const std::string& url, const char* key)
{
    const size_t at = url.find(key);
    if (at == std::string::npos) {
        return {};
    }
    const size_t start = at + std::strlen(key);
    const size_t end = url.find('&', start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}
} // namespace

void CHttpOxSession::on_request(const Corsa::CMediaFrame& frame)
{
    m_requestSeen = true;
    m_aliveArmed = false;
    m_lastActiveMs = Fundus::CTime::getCurrentMilliSecond();
    if (!frame.valid() || frame.getBuffer() == nullptr) {
        FLUMEN_LOG(logError, "[%p], request invalid\n", static_cast<void*>(this));
        return;
    }
    const char* text = reinterpret_cast<const char*>(frame.getBuffer());
    // An envelope is binary; a text message ends at the separator's zero byte.
    std::string request(text, text[0] == HttpOxWire::envelopeMarker ? frame.size() : strnlen(text, frame.size()));
    if (request.rfind("HTTP/1.1", 0) == 0) {
        FLUMEN_LOG(logInfo, "[%p], recv response:%s \n", static_cast<void*>(this), redactForLog(request).c_str());
        return;
    }
    if (getState() != HpvSessionState::running) {
        return;
    }
    CHttpHelper reply;
    bool closeOnError = true;
    const int status = dealRequest(request, reply, closeOnError);
    if (status != 0) {
        answerRequest(status, reply, closeOnError);
    }
}

void CHttpOxSession::answerRequest(int status, CHttpHelper& reply, bool closeOnError)
{
    if (closeOnError) {
        const uint32_t cause = HttpOxWire::exitCauseOfStatus(status);
        FLUMEN_LOG_LIMITED(logWarn, "[%p], deal onrequest failed \n", static_cast<void*>(this));
        appendErrInfo("[deal onrequest failed]");
        send_response(status, reply, cause << 16);
        on_session_exit(cause << 16);
        return;
    }
    send_response(status, reply, 0xFFFFFFFFu);
    if (status != httpStatusOk) {
        return;
    }
    if (m_urlInfo.method == HpvMethod::play && m_mediaSession && m_urlInfo.streamStrategy != HpvStreamStrategy::streamSwitch) {
        Fundus::CGuard guard(m_mediaMutex);
        if (m_mediaSession && !m_mediaStopped) {
            m_mediaSession->startStreaming(Corsa::MediaFrameProc(&CHttpOxSession::idleFrameProc, this));
        }
    } else if (m_urlInfo.method == HpvMethod::stop) {
        FLUMEN_LOG(logInfo, "[%p], recv stop message \n", static_cast<void*>(this));
        appendErrInfo("[recv stop message]");
        on_session_exit(HpvExitCause::stop << 16);
    }
}

int CHttpOxSession::dealRequest(std::string& request, CHttpHelper& reply, bool& closeOnError)
{
    closeOnError = true;
    if (request.empty()) {
        FLUMEN_LOG(logError, "[%p], req size invalid \n", static_cast<void*>(this));
        appendErrInfo("[req size invalid]");
        return httpStatusBadRequest;
    }
    if (CPrivateSeparatorBase::refusedFraming(request)) {
        FLUMEN_LOG(logWarn, "[%p], request framing refused \n", static_cast<void*>(this));
        appendErrInfo("[request framing refused]");
        return httpStatusBadRequest;
    }
    if (request[0] == HttpOxWire::envelopeMarker) {
        if (!m_msgModifier) {
            // The connection did not come with message encryption.
            FLUMEN_LOG(logError, "[%p], get message modifier failed\n", static_cast<void*>(this));
            appendErrInfo("[get message modifier failed]");
            return httpStatusBadRequest;
        }
        int type = 0;
        Corsa::CMediaFrame plain;
        Component::CComponentHelper::setAsCurrentUser(m_msgModifier.getClient());
        const int length = m_msgModifier->checkHead(request.data(), static_cast<int>(request.size()), type);
        if (length <= 0 || m_msgModifier->decode(request.data(), length, plain) != 0 || !plain.valid() ||
            plain.size() == 0) {
            FLUMEN_LOG(logError, "[%p], decode message failed\n", static_cast<void*>(this));
            appendErrInfo("[decode message failed]");
            return httpStatusBadRequest;
        }
        const char* text = reinterpret_cast<const char*>(plain.getBuffer());
        request.assign(text, strnlen(text, plain.size()));
    }
    if (request.rfind("OPTIONS ", 0) == 0) {
        answerPreflight(request);
        return 0;
    }
    if (HttpOxWire::normaliseMethod(request)) {
        m_usePrivateMethod = true;
    }

    CHttpMsgParser parser;
    if (parserHttpheader(request, reply, parser) < 0) {
        FLUMEN_LOG_LIMITED(logError, "[%p], parser httpheader failed \n", static_cast<void*>(this));
        appendErrInfo("[parser httpheader failed]");
        return httpStatusBadRequest;
    }
    const int auth = process_authority(request, reply);
    if (auth != HpvAuthResult::pass) {
        // A challenge is the login's first step, not a fault.
        FLUMEN_LOG(auth == HpvAuthResult::challenge ? logInfo : logWarn, "[%p], process_authority, ret:%d \n",
                   static_cast<void*>(this), auth);
        if (auth != HpvAuthResult::challenge) {
            appendErrInfo("[process authority fail]");
        }
        switch (auth) {
        case HpvAuthResult::challenge:
            closeOnError = false;
            return httpStatusUnauthorized;
        case HpvAuthResult::notReady:
            reply.appendBody(HttpOxWire::offPasswdUnitFailed);
            return httpStatusForbidden;
        case HpvAuthResult::noRight:
            reply.appendBody(HttpOxWire::offCheckChannelAuthFailed);
            return httpStatusForbidden;
        case HpvAuthResult::blocked:
            reply.appendBody(HttpOxWire::offAccountBlock);
            return httpStatusUnauthorized;
        default:
            return httpStatusInternalError;
        }
    }
    // Only a logged-in request takes a session place: connections that
    // never finish a request or a login cannot crowd out a player.
    if (!checklimit(reply)) {
        FLUMEN_LOG_LIMITED(logError, "[%p], check over limit \n", static_cast<void*>(this));
        appendErrInfo("[check over limit]");
        return httpStatusServiceUnavailable;
    }

    takeTraceSwitches(parser);
    const int method = m_urlInfo.method;
    if (method != HpvMethod::stop) {
        std::string text;
        {
            Fundus::CGuard guard(m_urlMutex);
            text = m_urlInfo.requestText;
        }
        const int verdict = notify_httpox_msg(text, method, 0, false);
        switch (verdict) {
        case HttpOxNotifyVerdict::goOn:
            break;
        case HttpOxNotifyVerdict::talkCheckFailed:
            reply.appendBody(HttpOxWire::offTalkCheckFailed);
            FLUMEN_LOG(logWarn, "[%p], device check operate failed \n", static_cast<void*>(this));
            appendErrInfo("[device check operate failed]");
            closeOnError = false;
            return httpStatusServiceUnavailable;
        case HttpOxNotifyVerdict::talkBusy:
            reply.appendBody(HttpOxWire::offTalkBusyLine);
            FLUMEN_LOG(logWarn, "[%p], device check busy \n", static_cast<void*>(this));
            appendErrInfo("[device check busy]");
            closeOnError = false;
            return httpStatusServiceUnavailable;
        case HttpOxNotifyVerdict::liveBusy:
            reply.appendBody(HttpOxWire::offLiveBusyLine);
            FLUMEN_LOG(logWarn, "[%p], live busy \n", static_cast<void*>(this));
            appendErrInfo("[live busy]");
            closeOnError = false;
            return httpStatusServiceUnavailable;
        case HttpOxNotifyVerdict::userDefined:
            reply.appendBody(std::string(HttpOxWire::offUserDefined) + m_userCode);
            FLUMEN_LOG(logWarn, "[%p], user defined error \n", static_cast<void*>(this));
            appendErrInfo("[user defined error]");
            closeOnError = m_userCode.empty();
            return httpStatusServiceUnavailable;
        default:
            FLUMEN_LOG(logDebug, "[%p], HPVExtraCode:%d \n", static_cast<void*>(this), verdict);
            break;
        }
    }
    const bool sendsMedia = m_urlInfo.urlType == HttpUrlType::talk || m_urlInfo.urlType == HttpUrlType::videoTalk ||
                            (request.rfind("POST", 0) == 0 && !m_mediaSession);
    if (!m_audioRight && sendsMedia) {
        // Logged in without the voice right: no talk, no push.
        FLUMEN_LOG(logWarn, "[%p], talk or push without the voice right\n", static_cast<void*>(this));
        appendErrInfo("[no voice right]");
        reply.appendBody(HttpOxWire::offCheckChannelAuthFailed);
        return httpStatusForbidden;
    }
    if (m_hasStreamInfo && m_authModule != nullptr) {
        std::string user;
        m_authModule->getUser(user);
        std::snprintf(m_streamInfo.user, sizeof m_streamInfo.user, "%s", user.c_str());
    }
    if (!m_mediaSession && method == HpvMethod::play) {
        if (m_tracer != nullptr) {
            m_tracer->tracerRecvFirstReq();
        }
        if (create_media(request) == 0) {
            closeOnError = false;
            if (m_hasStreamInfo) {
                notifyStreamInfo(true);
            }
            return 0;
        }
        FLUMEN_LOG(logWarn, "[%p], create media failed \n", static_cast<void*>(this));
        appendErrInfo("[create media failed]");
        return httpStatusNotFound;
    }
    int result = 0;
    switch (method) {
    case HpvMethod::play:
        result = deal_play(reply);
        break;
    case HpvMethod::pause:
        result = deal_pause();
        break;
    case HpvMethod::keepAlive: {
        bool costPending = false;
        {
            Fundus::CGuard guard(m_infoMutex);
            costPending = !m_traceJsonSet && (m_pushStartMs != 0 || m_pushReqMs != 0);
        }
        if (costPending) {
            dealTraceInfo(parser);
        }
        break;
    }
    case HpvMethod::stop:
        result = deal_stop();
        break;
    case HpvMethod::announce:
        closeOnError = false;
        return deal_announce(parser);
    default:
        FLUMEN_LOG(logWarn, "[%p], unknown method:%d \n", static_cast<void*>(this), method);
        break;
    }
    if (result < 0) {
        if (method == HpvMethod::play && result == HpvMediaResult::talkBusy) {
            reply.appendBody(HttpOxWire::offTalkBusyLine);
            FLUMEN_LOG(logWarn, "[%p], device check busy \n", static_cast<void*>(this));
            appendErrInfo("[device check busy]");
            closeOnError = false;
            return httpStatusServiceUnavailable;
        }
        char text[128];
        std::snprintf(text, sizeof text, "[deal request failed, method:%s]", HttpOxWire::methodName(method));
        appendErrInfo(text);
        FLUMEN_LOG(logError, "[%p], deal request failed, method:%s \n", static_cast<void*>(this), HttpOxWire::methodName(method));
        return httpStatusInternalError;
    }
    closeOnError = false;
    return httpStatusOk;
}

bool CHttpOxSession::checklimit(CHttpHelper& reply)
{
    if (m_manager == nullptr) {
        FLUMEN_LOG(logError, "[%p], session manager invalid \n", static_cast<void*>(this));
        appendErrInfo("[session manager invalid]");
        return false;
    }
    if (m_limitChecked) {
        return true;
    }
    m_limitChecked = true;
    if (m_isP2P && m_config.max_connects.p2p >= 0) {
        const int count = m_manager->getSessionCount(HttpOxCountType::p2p);
        if (count >= m_config.max_connects.p2p) {
            FLUMEN_LOG_LIMITED(logError, "[%p], p2p connect[%d] is over max[%d]\n", static_cast<void*>(this), count,
                               m_config.max_connects.p2p);
            appendErrInfo("[p2p connect over max]");
            reply.appendBody(HttpOxWire::offOverFlowP2PMaxConnect);
            return false;
        }
        m_manager->upSessionCount(HttpOxCountType::p2p);
        m_p2pCounted = true;
        FLUMEN_LOG(logInfo, "[%p], p2p connect added[%d/%d]\n", static_cast<void*>(this), count + 1,
                   m_config.max_connects.p2p);
    }
    if (!m_manager->takeSessionSlot(this, m_config.max_connects.sessions)) {
        FLUMEN_LOG_LIMITED(logError, "[%p], acctive conncet[%d] is over max[%d].\n", static_cast<void*>(this),
                           m_manager->getSessionCount(HttpOxCountType::running), m_config.max_connects.sessions);
        appendErrInfo("[netconnect over max]");
        reply.appendBody(HttpOxWire::offOverFlowMaxConnect);
        return false;
    }
    m_slotTaken = true;
    return true;
}

int CHttpOxSession::parser_url(const std::string& url, const std::string& request)
{
    if (m_config.m_url_pro.empty()) {
        FLUMEN_LOG(logError, "[%p], url_proc invalid \n", static_cast<void*>(this));
        appendErrInfo("[url_proc invalid]");
        return -1;
    }
    if (m_urlMode == HpvUrlStyle::mediaRaw && url.find("/media/") != std::string::npos) {
        m_urlMode = HpvUrlStyle::media;
    }
    HttpOxUrlProcInfo mapped;
    std::pair<std::string, std::string> texts;
    TalkTypeInfo talk;
    mapped.urlMode = m_urlMode;
    mapped.urlMapCount = m_urlInfo.urlMapCount++;
    mapped.texts = &texts;
    mapped.talkType = &talk;
    HttpOxUrlRequest mapRequest;
    mapRequest.url = url;
    std::string mappedUrl;
    if (m_config.m_url_pro(mapRequest, mappedUrl, mapped) < 0) {
        FLUMEN_LOG(logError, "[%p], urlmap failed \n", static_cast<void*>(this));
        appendErrInfo("[urlmap failed]");
        return -1;
    }
    static const int kinds[] = {HpvStreamKind::live, HpvStreamKind::playback, HpvStreamKind::talk,
                                HpvStreamKind::live | HpvStreamKind::talk, HpvStreamKind::playback};
    Fundus::CGuard guard(m_urlMutex);
    if (mapped.urlType >= HttpUrlType::live && mapped.urlType <= HttpUrlType::download) {
        m_urlInfo.urlType = mapped.urlType;
        m_streamKind = kinds[mapped.urlType];
    }
    if (mapped.packing == HttpOxPacking::privateFrames) {
        m_urlInfo.packetType = HttpPacketType::privateFrame;
    } else if (mapped.packing == HttpOxPacking::rtp) {
        m_urlInfo.packetType = HttpPacketType::rtp;
    }
    m_urlInfo.sourceId = mapped.sourceId;
    m_urlInfo.channel = mapped.channel;
    m_urlInfo.subtype = mapped.subtype;
    m_urlInfo.encryptType = mapped.encryptType;
    m_urlInfo.method = mapped.method;
    m_urlInfo.vod.playbackType = mapped.playbackType;
    m_urlInfo.vod.filePath = mapped.filePath;
    m_urlInfo.vod.startTime = mapped.startTime;
    m_urlInfo.vod.endTime = mapped.endTime;
    m_urlInfo.trackIdFlags = mapped.trackIdFlags;
    m_urlInfo.level = mapped.level;
    m_urlInfo.traceLevel = mapped.traceLevel;
    m_urlInfo.adaptStreamInfo = mapped.adaptStreamInfo;
    m_urlInfo.streamStrategy = mapped.streamStrategy;
    m_urlInfo.transType = mapped.transType;
    m_urlInfo.auxValue = mapped.auxValue;
    m_urlInfo.talkType = talk.talkType;
    if ((m_streamKind & HpvStreamKind::live) != 0 && !m_urlInfo.resetResolution) {
        m_urlInfo.resetResolution = talk.resetResolution;
    }
    if (m_hasStreamInfo && !m_streamInfoAdded) {
        const size_t at = m_urlInfo.sourceId.find("subtype=");
        m_streamInfo.channel = m_urlInfo.channel - 1;
        m_streamInfo.streamType = at == std::string::npos ? -1 : std::atoi(m_urlInfo.sourceId.c_str() + at + 8);
        // By HttpUrlType: live, playback, talk, video talk, download.
        static const int services[] = {SessionReport::serviceLive, SessionReport::servicePlayback,
                                       SessionReport::serviceTalk, SessionReport::serviceNone,
                                       SessionReport::serviceDownload};
        m_streamInfo.serviceType = m_urlInfo.urlType >= HttpUrlType::live && m_urlInfo.urlType <= HttpUrlType::download
                                       ? services[m_urlInfo.urlType]
                                       : SessionReport::serviceNone;
        m_streamInfo.protocolType = m_urlInfo.transType == HttpTransType::multicast
                                        ? socktypetoProtocolType(Tessel::CSock::SOCK_TYPE_UDP, true)
                                        : socktypetoProtocolType(m_sockType, false);
    }
    m_urlInfo.url = mappedUrl.empty() ? url : mappedUrl;
    m_urlInfo.requestText = request;
    m_urlInfo.usercode = keyValue(url, "&usercode=");
    takeCrossFileKey(url);
    m_range_info.frameFlag = keyValue(url, "frame=").find("true") != std::string::npos ? 1 : 0;
    const size_t oper = url.find("operid=");
    m_range_info.operId = oper == std::string::npos ? 0 : std::atoi(url.c_str() + oper + 7);
    FLUMEN_LOG(logInfo,
               "[%p], content:%s, method:%d, trackidFlags:%#x, url_type:%d, packettpye:%d, channel:%d, subtype:%d, "
               "level:%d, encrypttype:%d, adaptstreaminfotype:%d, streamstrategy:%d\n",
               static_cast<void*>(this), redactUrlForLog(m_urlInfo.url).c_str(), m_urlInfo.method,
               m_urlInfo.trackIdFlags, m_urlInfo.urlType, m_urlInfo.packetType, m_urlInfo.channel, m_urlInfo.subtype,
               m_urlInfo.level, m_urlInfo.encryptType, m_urlInfo.adaptStreamInfo, m_urlInfo.streamStrategy);
    if (m_urlInfo.method == HpvMethod::play && m_tracer != nullptr) {
        SessionTraceInfo& trace = m_tracer->info();
        trace.traceId = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));
        trace.mode = TraceMode::server;
        trace.streamProtocol = SessionTraceInfo::protocolRtsv;
        trace.url = m_urlInfo.url;
        trace.paasStreamId = texts.first;
        trace.paasSessionId = texts.second;
        trace.errorCode = HpvTrace::exitCodePreset;
        const int code = tracerStreamCode();
        if (code >= 0) {
            trace.mediaKind = code;
        }
        if (m_urlInfo.urlType == HttpUrlType::videoTalk) {
            trace.streamKind = SessionTraceInfo::streamLiveAndTalk;
        }
        trace.sockFd = m_sock ? m_sock->GetHandle() : -1;
        m_tracer->tracerInit();
    }
    if (m_sessionState && !m_requestInfoSet) {
        // A video talk reports again on its next request, which names its part.
        m_requestInfoSet = m_urlInfo.urlType != HttpUrlType::videoTalk;
        const size_t at = m_urlInfo.sourceId.find("subtype=");
        const int streamType = at == std::string::npos ? -1 : std::atoi(m_urlInfo.sourceId.c_str() + at + 8);
        const int code = tracerStreamCode();
        m_sessionState->setSourceInfo(m_urlInfo.channel - 1, streamType, code < 0 ? 0 : code, m_urlInfo.url.c_str());
    }
    return 0;
}

void CHttpOxSession::takeCrossFileKey(const std::string& url)
{
    // Called under m_urlMutex.
    m_urlInfo.crossfile.clear();
    const size_t at = url.find("crossfile=");
    if (at != std::string::npos) {
        const size_t end = url.find('&', at);
        m_urlInfo.crossfile = url.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }
    if (!m_crossFile.active && m_urlInfo.crossfile.find(HpvTrace::crossFileOn) != std::string::npos &&
        m_urlInfo.vod.playbackType == HttpPlaybackType::byFile) {
        m_crossFile.active = true;
    }
    if (m_crossFile.active && m_urlInfo.sourceId.find(HpvTrace::crossFileOn) == std::string::npos) {
        m_urlInfo.sourceId += "&";
        m_urlInfo.sourceId += HpvTrace::crossFileOn;
    }
}

void CHttpOxSession::setFrameEventOptions(CMediaSessionCompt& media)
{
    // The lost-frame and delay figures the session-state reporter collects:
    // the configured periods and thresholds when their debug bits are on.
    const HttpOxStreamDebugConfig& debug = m_config.streamDebug;
    Corsa::FrameEventConfig events;
    events.eventMask = 0;
    if ((debug.eventmask & HttpOxEventMask::lostFrame) != 0) {
        events.eventMask |= Corsa::frameEventLostFrames;
        events.lostReportMs = debug.lostFrameReportTime * 1000;
    }
    if ((debug.eventmask & HttpOxEventMask::frameDelay) != 0) {
        events.eventMask |= Corsa::frameEventDelay;
        events.delayReportMs = debug.delayReportTime * 1000;
        events.videoThreshold = debug.videoDelayThreshold;
        events.audioThreshold = debug.audioDelayThreshold;
    }
    media.setOption(Corsa::mediaConfigFrameEvents, &events, sizeof events);
    Corsa::ReportConfig start;
    if ((debug.eventmask & HttpOxEventMask::startSuccess) != 0) {
        const bool talk = m_urlInfo.urlType == HttpUrlType::talk ||
                          (m_urlInfo.urlType == HttpUrlType::videoTalk && (m_urlInfo.trackIdFlags & HpvTrack::talkAudio) != 0);
        start.flags = talk ? HpvTrace::startTalk : HpvTrace::startVideo;
    }
    media.setOption(Corsa::mediaConfigStartReport, &start, sizeof start);
}

void CHttpOxSession::setReportOption(int option, uint32_t first, uint32_t period, uint32_t third)
{
    if (!m_mediaSession) {
        return;
    }
    Corsa::ReportConfig record;
    record.flags = first;
    record.periodMs = period;
    record.third = third;
    m_mediaSession->setOption(static_cast<Corsa::MediaSessionConfigSet>(option), &record, sizeof record);
}

int CHttpOxSession::tracerStreamCode() const
{
    switch (m_urlInfo.urlType) {
    case HttpUrlType::live: return SessionTraceInfo::mediaLive;
    case HttpUrlType::playback: return SessionTraceInfo::mediaPlayback;
    case HttpUrlType::talk: return SessionTraceInfo::mediaTalk;
    case HttpUrlType::download: return SessionTraceInfo::mediaDownload;
    case HttpUrlType::videoTalk:
        if (m_urlInfo.trackIdFlags >= HpvTrack::flagLimit) {
            return -1;
        }
        if ((m_urlInfo.trackIdFlags & HpvTrack::video) != 0) {
            return SessionTraceInfo::mediaLive;
        }
        if ((m_urlInfo.trackIdFlags & HpvTrack::talkAudio) != 0) {
            return SessionTraceInfo::mediaTalk;
        }
        return -1;
    default: return -1;
    }
}

int CHttpOxSession::create_media(const std::string& request)
{
    if (m_mediaSession) {
        FLUMEN_LOG(logInfo, "[%p], media_session has create already \n", static_cast<void*>(this));
        return 0;
    }
    const int urlType = m_urlInfo.urlType;
    if (urlType < HttpUrlType::live || urlType > HttpUrlType::download) {
        FLUMEN_LOG(logError, "[%p], urltype invalid :%d \n", static_cast<void*>(this), urlType);
        appendErrInfo("[urltype invalid]");
        return -1;
    }
    const int packetType = m_urlInfo.packetType;
    if (packetType != HttpPacketType::privateFrame && packetType != HttpOxWire::PacketType::crossFile && packetType != HttpPacketType::rtp) {
        FLUMEN_LOG(logError, "[%p], packettpye invalid :%d \n", static_cast<void*>(this), packetType);
        appendErrInfo("[packettpye invalid]");
        return -1;
    }
    if (urlType == HttpUrlType::talk || urlType == HttpUrlType::videoTalk) {
        m_stream_mode = HpvStreamMode::talk;
    } else if (request.rfind("POST", 0) == 0) {
        m_stream_mode = HpvStreamMode::push;
    }
    FLUMEN_LOG(logInfo, "[%p], url_type:%d, m_stream_mode:%d \n", static_cast<void*>(this), urlType, m_stream_mode);

    if (m_stream_mode == HpvStreamMode::pull) {
        if (urlType == HttpUrlType::live && !m_config.liveSourceCreate) {
            FLUMEN_LOG(logError, "[%p], no live source procedure\n", static_cast<void*>(this));
            return -1;
        }
        if ((urlType == HttpUrlType::playback || urlType == HttpUrlType::download) && !m_config.vodSourceCreate) {
            FLUMEN_LOG(logError, "[%p], no playback source procedure\n", static_cast<void*>(this));
            return -1;
        }
    }
    const bool multicast = m_urlInfo.transType == HttpTransType::multicast;
    std::string key;
    {
        Fundus::CGuard guard(m_urlMutex);
        key = m_urlInfo.sourceId;
    }
    if (multicast && m_ipType == "IPV6") {
        key += "&iptype=ipv6";
    }
    Component::TComPtr<CMediaSessionCompt> media =
        createMediaSessionCompt(multicast ? httpOxMulticastClassId : httpOxUnicastClassId, key.c_str(), this);
    if (!media) {
        FLUMEN_LOG(logError, "[%p], malloc mediasession failed \n", static_cast<void*>(this));
        appendErrInfo("[malloc mediasession failed]");
        return -1;
    }
    if (multicast) {
        media->attachEvent(this);
    }
    if (m_sessionState) {
        setFrameEventOptions(*media);
    }
    std::string content;
    {
        Fundus::CGuard guard(m_urlMutex);
        content = m_urlInfo.sourceId;
    }
    if ((m_config.streamControl.mask & HttpOxStreamControlMask::quickStart) != 0 && m_urlInfo.adaptStreamInfo == HpvStreamStrategy::adaptive && urlType == HttpUrlType::live) {
        const size_t at = content.find("subtype=0");
        if (at != std::string::npos) {
            content.replace(at, 9, "subtype=1");
            m_switchPending = true;
        }
    }
    Corsa::MediaCreateInfoRequest create;
    create.kind = m_stream_mode == HpvStreamMode::talk   ? Corsa::MediaCreateInfoRequest::kindSendBackChannel
                  : m_stream_mode == HpvStreamMode::push ? Corsa::MediaCreateInfoRequest::kindReceive
                                                         : Corsa::MediaCreateInfoRequest::kindSend;
    create.urlType = urlType == HttpUrlType::playback || urlType == HttpUrlType::download ? 1 : 0;
    create.content = content.c_str();
    create.liveCreate = m_config.liveSourceCreate;
    create.vodCreate = m_config.vodSourceCreate;
    if (urlType == HttpUrlType::download) {
        const uint8_t one = 1;
        media->setOption(Corsa::mediaConfigRawTransport, const_cast<uint8_t*>(&one), 1);
        media->setOption(Corsa::mediaConfigVodIFrameFirst, const_cast<uint8_t*>(&one), 1);
    }
    if (m_traceUploadLevel == HpvTraceLevel::normal && Corsa::CMediaSession::GetDataSrcRef(content.c_str()) < 1) {
        Fundus::CGuard guard(m_infoMutex);
        m_uploadTraceEnabled = true;
    }
    {
        Fundus::CGuard guard(m_mediaMutex);
        m_mediaSession = media;
    }
    if (media->createMedia(create, this) < 0) {
        FLUMEN_LOG(logWarn, "[%p], create media [%s] failed\n", static_cast<void*>(this),
                   redactUrlForLog(content).c_str());
        appendErrInfo("[create mediasession failed]");
        if (multicast) {
            media->detachEvent(this);
        }
        Fundus::CGuard guard(m_mediaMutex);
        m_mediaSession.reset();
        return -1;
    }
    if (m_stream_mode == HpvStreamMode::push) {
        // The client's SDP stands for the source's.
        FLUMEN_LOG(logInfo, "[%p], content:%s, packettpye:%d, sdp len:%u\n", static_cast<void*>(this),
                   redactUrlForLog(m_urlInfo.url).c_str(), packetType, static_cast<unsigned>(m_msgBody.size()));
        Corsa::TransformatParameterEx sdp;
        sdp.type = Corsa::paramSdpUrlTracks;
        sdp.text = m_msgBody;
        onSdpEvent(0, &sdp);
    }
    const HttpOxMediaFlowCalcConfig& counting = m_config.mediaFlowCalc;
    if ((counting.live_enable != 0 && (m_streamKind & HpvStreamKind::live) != 0) ||
        (counting.vod_enable != 0 && (m_streamKind & HpvStreamKind::playback) != 0) ||
        (counting.talk_enable != 0 && (m_streamKind & HpvStreamKind::talk) != 0)) {
        m_statEnabled = true;
        const uint8_t on = 1;
        m_mediaSession->setOption(Corsa::mediaConfigFlowReport, const_cast<uint8_t*>(&on), 1);
    }
    if (m_sessionObserver) {
        IHttpOxSessionObserver::FlowSubscribe subscribe;
        subscribe.url = content.c_str();
        Component::CComponentHelper::setAsCurrentUser(m_sessionObserver.getClient());
        if (m_sessionObserver->flowSubscription(subscribe) == true) {
            m_flowSubscribed = true;
            m_flowUrl = content;
            const uint8_t on = 1;
            m_mediaSession->setOption(Corsa::mediaConfigFlowReport, const_cast<uint8_t*>(&on), 1);
            Corsa::FlowNotifyStrategy strategy;
            strategy.mode = Corsa::flowNoStrategy;
            strategy.value = 0;
            m_sessionObserver->getNotifyStrategy(strategy);
            if (strategy.mode != Corsa::flowNoStrategy) {
                m_mediaSession->setOption(Corsa::mediaConfigFlowStrategy, &strategy, sizeof strategy);
            }
        }
    }
    return 0;
}

bool CHttpOxSession::checkTansport(int sockType, Corsa::CSdpParser* sdp)
{
    if (m_addOption.mustProtect == AddOxSessionOption::flagSet && sdp != nullptr) {
        const bool tls = sockType == Tessel::CSock::SOCK_TYPE_SSL || sockType == Tessel::CSock::SOCK_TYPE_SSL_ASYNC;
        if (!tls && !sdp->hasSessionAttribute("encryptalg")) {
            FLUMEN_LOG(logWarn, "CheckEncryptfail, sdp:%s \n", redactForLog(sdp->getStream()).c_str());
            return false;
        }
    }
    if ((m_urlInfo.transType == HttpTransType::udp || m_urlInfo.transType == HttpTransType::multicast) && m_urlInfo.packetType != HttpPacketType::rtp) {
        FLUMEN_LOG(logError, "[%p], multicast and udp only support mediaPacketTypeRtpOX\n", static_cast<void*>(this));
        return false;
    }
    return true;
}

} // namespace Ostrel::Flumen
