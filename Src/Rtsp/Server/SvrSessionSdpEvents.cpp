// The media session's events: SDP and source states (onSdpEvent) and the
// engine's own events (onOtherEvent). They arrive on engine and source
// threads; what they share with the request handlers is guarded by the
// session mutex.
#include "Rtsp/Server/SvrSessionBase.h"
#include "Rtsp/Server/SessionEventHandler.h"

#include "AuthCenter/AuthModule.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Sdp/SdpTextPool.h"
#include "Corsa/Session/MediaSession.h"
#include "Flumen/IStreamSink.h"
#include "FlumenLog.h"
#include "Rtsp/RtspUrlParser.h"
#include "Util/LogRedact.h"
#include "Fundus/Time.h"
#include "Rtsp/RtspDefs.h"
#include "Rtsp/RtspReqParser.h"
#include "Rtsp/ServerStateMachine.h"
#include "Rtsp/SessionAliveTimer.h"
#include "SecurityUnit/IVkExchange.h"
#include "Util/SessionTracer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace Ostrel::Flumen {

namespace {

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

bool isPrivatePacket(int packetType) { return Corsa::isPrivateForm(packetType); }

// "<code> <detail>\r\n...": the leading error code and the rest of the first
// line (at most 512 bytes, leading blanks removed).
void readCodeAndDetail(const std::string& text, bool& hasCode, int& code, std::string& detail)
{
    const char* p = text.c_str();
    char* end = nullptr;
    const long value = std::strtol(p, &end, 10);
    hasCode = end != p;
    code = hasCode ? static_cast<int>(value) : 0;
    const char* rest = hasCode ? end : p;
    while (*rest == ' ' || *rest == '\t')
        ++rest;
    const char* lineEnd = std::strstr(rest, "\r\n");
    size_t n = lineEnd != nullptr ? static_cast<size_t>(lineEnd - rest) : std::strlen(rest);
    detail.assign(rest, n < 512 ? n : 512);
}

// An SDP names every track; more than one message line.
constexpr std::size_t sdpLogLimit = 16 * 1024;

} // namespace

std::string CSvrSessionBase::sdpForLog(const std::string& sdp)
{
    LogRedactOptions whole;
    whole.maxLength = sdpLogLimit;
    return redactForLog(sdp, whole);
}

int CSvrSessionBase::endOnStreamEvent(uint32_t exitCode)
{
    if ((m_sessionEvent.eventMask & reportStreamEnd) != 0)
        appendErrorText("[streamsource event happen]");
    on_session_exit(exitCode);
    return -1;
}

bool CSvrSessionBase::isAssistStream(uint8_t subtype)
{
    if (subtype > CRtspUrlParser::maxSubtype)
        FLUMEN_LOG(logWarn, "[%p], invalid subtype: %d\n", static_cast<void*>(this), static_cast<int>(subtype));
    return false;
}

int CSvrSessionBase::onSdpInitFailed(const Corsa::TransformatParameterEx* param)
{
    FLUMEN_LOG(logWarn, "[%p], init sdp failed\n", static_cast<void*>(this));
    appendErrorText("[init sdp failed]");
    if (m_rtspInfo != nullptr && param != nullptr && !param->text.empty()) {
        std::string body;
        if (param->type == Corsa::paramUserDefCode) {
            body = "OffLine:Internal Error\r\nUser-DefCode:" + param->text;
        } else if (param->type == Corsa::paramUserDefDetail) {
            bool hasCode = false;
            int code = 0;
            std::string detail;
            readCodeAndDetail(param->text, hasCode, code, detail);
            body = "OffLine:Internal Error";
            if (!detail.empty())
                body += "\r\nUser-DefDetail:" + detail;
            if (hasCode)
                body += "\r\nUser-DefCode:" + std::to_string(code);
            FLUMEN_LOG(logDebug, "[%p], rtsp session:user defined err info: errCode:%d, errDetail:%s\n",
                       static_cast<void*>(this), code, redactForLog(detail).c_str());
        } else if (m_extraErrorSupported) {
            body = "OffLine:" + param->text;
        }
        if (!body.empty()) {
            m_rtspInfo->replyBody->contentType = "text/parameters";
            m_rtspInfo->replyBody->body = body;
        }
    }
    if (m_stateMachine != nullptr && m_rtspInfo != nullptr)
        m_stateMachine->finishRequest(m_rtspInfo->describe->cseq, rtspDescribe, rtspStatusNotFound, SessionExit::sdpInitFailed);
    return endOnStreamEvent(SessionExit::sdpInitFailed);
}

int CSvrSessionBase::onSourceInternalError(const Corsa::TransformatParameterEx* param)
{
    FLUMEN_LOG(logWarn, "[%p], rtsp session:%s internal error!\n", static_cast<void*>(this),
               redactUrlForLog(m_urlInfo.content).c_str());
    appendErrorText("[streamsource internal error]");
    if (isPrivatePacket(m_packetType))
        m_endReason = endInternalError;
    if (param != nullptr && !param->text.empty()) {
        if (param->type == Corsa::paramUserDefCode) {
            setSourceUserError("User-DefCode:" + param->text);
        } else if (param->type == Corsa::paramUserDefDetail || param->type == Corsa::paramUserDefDetailEx) {
            bool hasCode = false;
            int code = 0;
            std::string detail;
            readCodeAndDetail(param->text, hasCode, code, detail);
            std::string userError = detail.empty() ? std::string() : "User-DefDetail:" + detail;
            if (hasCode)
                userError += (detail.empty() ? "" : "\r\n") + std::string("User-DefCode:") + std::to_string(code);
            setSourceUserError(std::move(userError));
            FLUMEN_LOG(logDebug, "[%p], rtsp session:user defined err info: errCode:%d, errDetail:%s\n",
                       static_cast<void*>(this), code, redactForLog(detail).c_str());
            if (param->type == Corsa::paramUserDefDetailEx) {
                FLUMEN_LOG(logInfo, "[%p], deal Corsa::TransformatParameter::UserDefDetailEx\n",
                           static_cast<void*>(this));
                sendOffLine(false);
                m_endReason = endNone;
                setSourceUserError(std::string());
                return 0;
            }
        }
    }
    return endOnStreamEvent(SessionExit::sourceError);
}

std::string CSvrSessionBase::sourceUserError() const
{
    Fundus::CGuard guard(m_textMutex);
    return m_sourceNotices.view().userError;
}

void CSvrSessionBase::setSourceUserError(std::string text)
{
    Fundus::CGuard guard(m_textMutex);
    if (!text.empty() || m_sourceNotices.held())
        m_sourceNotices->userError = std::move(text);
}

uint32_t CSvrSessionBase::acceptedSdpChange()
{
    Fundus::CGuard guard(m_sessionMutex);
    return m_sdpChangeNumber;
}

bool CSvrSessionBase::acceptSdpChange(uint32_t number)
{
    Fundus::CGuard guard(m_sessionMutex);
    if (number == m_sdpChangeNumber)
        return false;
    m_sdpChangeNumber = number;
    return true;
}

int CSvrSessionBase::onSdpChanged(int type, const Corsa::TransformatParameterEx* param)
{
    const bool disconnect = m_encodeChangeDisconnect;
    FLUMEN_LOG(logWarn, "[%p], rtsp session:%s sdp %s!, disconnect:%d, proto=%d \n", static_cast<void*>(this),
               redactUrlForLog(m_urlInfo.content).c_str(),
               type == Corsa::streamEventInitSdpChange ? "Changed" : "Changing", disconnect ? 1 : 0, m_packetType);
    const std::string url = m_rtspInfo != nullptr ? m_rtspInfo->url : std::string();
    if ((m_packetType == Corsa::formPrivateInterleaved || m_packetType == Corsa::formXPrivate) && !disconnect &&
        !contains(url, "&encrypt=1")) {
        if (param == nullptr || !acceptSdpChange(param->b))
            return 0;
        updateAlgorithm();
        return 0;
    }
    if (type == Corsa::streamEventInitSdpChange) {
        // On the source's thread: the text is read as it stands, parked or not.
        const std::string current =
            param != nullptr && param->b != acceptedSdpChange() ? sdpText() : std::string();
        if (!current.empty()) {
            if (current.compare(0, param->text.size(), param->text) == 0) {
                acceptSdpChange(param->b);
                updateAlgorithm();
                return 0;
            }
        }
        if (contains(url, "cam/playback?token=")) {
            if (!m_onvifPlayback || param == nullptr || param->text.empty())
                return 0;
            notifySdpChange(param->text);
            Corsa::TransformatParameterEx update;
            update.text = param->text;
            update.reserved5 = 1;
            if (m_mediaSession != nullptr)
                m_mediaSession->updateMedia(update);
            return 0;
        }
    }
    appendErrorText("[sdpchange]");
    return endOnStreamEvent(SessionExit::sdpChanged);
}

int CSvrSessionBase::onEncryptChanged()
{
    FLUMEN_LOG(logWarn, "[%p], rtsp session:%s encrypt config Change!\n", static_cast<void*>(this),
               redactUrlForLog(m_urlInfo.content).c_str());
    Component::TComPtr<Component::IUnknown> held;
    {
        Fundus::CGuard guard(m_sessionMutex);
        held = m_vkExchange;
    }
    auto* exchange = dynamic_cast<SecurityUnit::IVkExchange*>(held.get());
    if (exchange == nullptr) {
        // No component to hand the client its new key: it must reconnect.
        appendErrorText("[streamsource encryptpsk change]");
        return endOnStreamEvent(SessionExit::encryptChanged);
    }
    SecurityUnit::VkKeyInfo key;
    std::memset(&key, 0, sizeof key);
    if (!exchange->getEncKeyInfo(key)) {
        std::memset(&key, 0, sizeof key);
        FLUMEN_LOG(logError, "[%p], getEncKeyInfo failed \n", static_cast<void*>(this));
        appendErrorText("[getEncKeyInfo failed]");
        return endOnStreamEvent(SessionExit::noCause);
    }
    char encoded[1024];
    const int encodedLength = encodeVideoKey(key, encoded, sizeof encoded);
    if (encodedLength < 0) {
        FLUMEN_LOG(logError, "[%p], invalid encodelen:%lu\n", static_cast<void*>(this),
                   static_cast<unsigned long>(-static_cast<long>(encodedLength) - 1));
        appendErrorText("[invalid encodelen]");
        return endOnStreamEvent(SessionExit::noCause);
    }
    // The new key reaches the client in the request only: the request's log
    // line masks the "EncKey" line.
    std::string body = "EncKey:";
    body.append(encoded, static_cast<size_t>(encodedLength));
    std::memset(encoded, 0, sizeof encoded);
    sendParameterCmd(rtspSetParameter, body, RtspHeaderFields());
    std::fill(body.begin(), body.end(), '\0');
    return 0;
}

int CSvrSessionBase::onSdpEvent(int type, const Corsa::TransformatParameterEx* param)
{
    switch (type) {
    case Corsa::streamEventInitSdpSuccess: return onSdpReady(param);
    case Corsa::streamEventInitSdpFailed: return onSdpInitFailed(param);
    case Corsa::streamEventInterException: return onSourceInternalError(param);
    case Corsa::streamEventInitSdpChange:
    case Corsa::streamEventInitSdpChanging: return onSdpChanged(type, param);
    case Corsa::streamEventFilePlayComplete:
        FLUMEN_LOG(logInfo, "[%p], rtsp session:%s play complete!\n", static_cast<void*>(this),
                   redactUrlForLog(m_urlInfo.content).c_str());
        return 0;
    case Corsa::streamEventEncryptChange: return onEncryptChanged();
    case Corsa::streamEventPlayOver:
        FLUMEN_LOG(logWarn, "[%p], rtsp session:%s play over!\n", static_cast<void*>(this),
                   redactUrlForLog(m_urlInfo.content).c_str());
        appendErrorText("[streamsource play complete]");
        if (isPrivatePacket(m_packetType) || m_gbCascade)
            m_endReason = endFileOver;
        return endOnStreamEvent(SessionExit::streamOver);
    case Corsa::streamEventSourceReady: {
        FLUMEN_LOG(logInfo, "[%p], rtsp session:Src Ready!\n", static_cast<void*>(this));
        bool replay = false;
        {
            Fundus::CGuard guard(m_sessionMutex);
            m_sourceReady = true;
            replay = m_setupPending;
        }
        // The parked SETUP runs outside the mutex: its failure path ends the
        // session, which must not happen under a lock the engine may wait on.
        if (replay)
            deal_setup_request();
        return 0;
    }
    case Corsa::streamEventIgnored: return 0;
    case Corsa::streamEventLiveOver:
        FLUMEN_LOG(logWarn, "[%p], rtsp session:%s live over \n", static_cast<void*>(this),
                   redactUrlForLog(m_urlInfo.content).c_str());
        appendErrorText("[streamsource live over]");
        if (isPrivatePacket(m_packetType))
            m_endReason = endLiveOver;
        return endOnStreamEvent(SessionExit::streamOver);
    case Corsa::streamEventEncryptFailed:
    case Corsa::streamEventDecryptFailed: {
        if (!m_playStarted || param == nullptr)
            return 0;
        {
            // Each failure text is told once, whichever thread tells it.
            Fundus::CGuard guard(m_textMutex);
            const SourceNoticeTexts& seen = m_sourceNotices.view();
            if (param->text == (type == Corsa::streamEventEncryptFailed ? seen.lastEncrypt : seen.lastDecrypt))
                return 0;
            (type == Corsa::streamEventEncryptFailed ? m_sourceNotices->lastEncrypt : m_sourceNotices->lastDecrypt) =
                param->text;
        }
        sendParameterCmd(rtspGetParameter, "OffLine:streamModifyFailed," + param->text, RtspHeaderFields());
        if ((m_sessionEvent.eventMask & (reportDelay | reportResumeTimeout)) != 0 && !m_report.state.empty()) {
            AbnormalStat stat;
            stat.currentTime = getCurrentTimeString();
            stat.type = type == Corsa::streamEventEncryptFailed ? "encrypt" : "decrypt";
            stat.detail = param->text;
            m_report.state->addStreamAbnormal(stat);
        }
        return 0;
    }
    case Corsa::streamEventReqMsg:
        if (param != nullptr && contains(param->text, "x-ReqMsg:"))
            sendParameterCmd(rtspSetParameter, param->text, RtspHeaderFields());
        return 0;
    case Corsa::streamEventRspMsg:
        if (param != nullptr && contains(param->text, "x-RspMsg:") && m_rtspInfo != nullptr &&
            m_stateMachine != nullptr) {
            m_rtspInfo->parameterReply->reply.body = param->text;
            m_stateMachine->finishRequest(m_rtspInfo->parameter->cseq, rtspGetParameter, rtspStatusOk, SessionExit::none);
        }
        return 0;
    default:
        FLUMEN_LOG(logWarn, "[%p], rtsp session: %s recv unknown eventType:%d!\n", static_cast<void*>(this),
                   redactUrlForLog(m_urlInfo.content).c_str(), type);
        return 0;
    }
}

int CSvrSessionBase::onOtherEvent(int type, const Corsa::EventParameter* param)
{
    const uint64_t now = Fundus::CTime::getCurrentMilliSecond();
    auto refreshAlive = [&] {
        m_lastRequestMs = now;
        if (m_aliveTimer != nullptr && m_aliveTimer->getStatus() != CSessionAliveTimer::statusReleased)
            m_aliveTimer->restart();
    };
    switch (type) {
    case Corsa::mediaEventRtcpBye:
        FLUMEN_LOG(logWarn, "[%p], receive streamEventReceiveRtcpBYE \n", static_cast<void*>(this));
        if ((m_sessionEvent.eventMask & reportStreamEnd) != 0)
            appendErrorText("[receive rtcpbye]");
        on_session_exit(SessionExit::rtcpBye);
        break;
    case Corsa::mediaEventPeerAlive:
    case Corsa::mediaEventRtcpPacket: refreshAlive(); break;
    case Corsa::mediaEventDataReceived:
        if (m_aliveRefresh.exchange(0) != 0)
            refreshAlive();
        break;
    case Corsa::mediaEventMediaNotify:
        notify_session_event(sessionEventNone, param != nullptr ? param->value : 0);
        break;
    case Corsa::mediaEventSendStatistics:
        notify_session_event(sessionEventFrame, param != nullptr ? param->value : 0);
        break;
    case Corsa::mediaEventContentChange:
        FLUMEN_LOG(logInfo, "[%p], receive streamEventContentChange,auth rechallenge \n", static_cast<void*>(this));
        if (openAccess()) {
            // nothing was checked, so nothing can have changed
        } else if (m_authModule == nullptr) {
            FLUMEN_LOG(logError, "[%p], auth_module invalid \n", static_cast<void*>(this));
            appendErrorText("[auth_module invalid]");
        } else if (m_authModule->reChallenge() != 0) {
            FLUMEN_LOG(logError, "[%p], auth rechallenge fail \n", static_cast<void*>(this));
            appendErrorText("[auth rechallenge fail]");
            on_session_exit(SessionExit::rechallengeFailed);
        }
        break;
    case Corsa::mediaEventFirstVideoSent:
        // The mask before the reporter: a session with no report subscribed
        // lets its reporter go on its own thread once playing.
        if ((m_sessionEvent.eventMask & (reportStartOk | reportResumeTimeout)) != 0 && !m_report.state.empty()) {
            if ((m_sessionEvent.eventMask & reportStartOk) != 0 && !m_firstFrameReported)
                m_report.state->initend(now, 0);
            else if ((m_sessionEvent.eventMask & reportResumeTimeout) != 0 && m_firstFrameReported)
                m_report.state->initend(now, m_sessionEvent.resumeTimeoutThresholdMs);
        }
        m_firstFrameReported = true;
        if (m_tracer != nullptr)
            m_tracer->tracerSendFirstIFrame();
        break;
    case Corsa::mediaEventDroppedFrames:
    case Corsa::mediaEventLostFrames:
        if ((m_sessionEvent.eventMask & reportLostFrames) != 0 && param != nullptr && param->kind == Corsa::eventKindLostFrames &&
            param->data != nullptr && !m_report.state.empty())
            m_report.state->addLostFrameCalc(*static_cast<const LostFrameStat*>(param->data));
        break;
    case Corsa::mediaEventFrameDelay:
        if ((m_sessionEvent.eventMask & reportDelay) != 0 && param != nullptr && param->kind == Corsa::eventKindFrameDelay &&
            param->data != nullptr && !m_report.state.empty())
            m_report.state->addFrameDelayCalc(*static_cast<const FrameDelayStat*>(param->data));
        break;
    case Corsa::mediaEventFirstAudioSent:
        if (m_isTalk && (m_sessionEvent.eventMask & reportStartOk) != 0 && !m_report.state.empty() && !m_firstFrameReported) {
            m_report.state->initend(now, 0);
            m_firstFrameReported = true;
        }
        if (m_tracer != nullptr)
            m_tracer->tracerSendFirstAFrame();
        break;
    case Corsa::mediaEventFirstAudioReceived:
        if (m_tracer != nullptr && param != nullptr && param->kind == Corsa::eventKindAudioEncoding &&
            param->data != nullptr) {
            m_tracer->info().audioEncode = *static_cast<const int32_t*>(param->data);
            m_tracer->tracerRecvFirstAFrame();
        }
        break;
    case Corsa::mediaEventFlowReport:
        if (m_flowSubscribed)
            notifyMediaFlow(0);
        break;
    default: break;
    }
    return -1;
}

int CSvrSessionBase::onTalkSdpEvent(int type, const Corsa::TransformatParameter* param)
{
    if (param == nullptr) {
        FLUMEN_LOG(logError, "[%p], transformatparameter invalid\n", static_cast<void*>(this));
        appendErrorText("[transformatparameter invalid]");
        return -1;
    }
    Corsa::TransformatParameterEx event(*param);
    return onSdpEvent(type, &event);
}

int CSvrSessionBase::notifySdpChange(const std::string& sdp)
{
    bool attached = false;
    {
        // On the source's thread. The session's thread reads its parsed SDP
        // without a lock, so that parser is never edited from here: the new
        // description is parsed apart and replaces the parked text, or waits
        // as text for the session's thread to take (sdpParser).
        Corsa::CSdpParser changed;
        if (changed.attach(sdp.c_str()) >= 0) {
            addPacketizationAttributes(changed);
            auto text = Corsa::shareSdpText(changed.getStream());
            Fundus::CGuard guard(m_textMutex);
            if (m_sdpParser == nullptr)
                m_parkedSdp = std::move(text);
            else
                m_pendingSdp = std::move(text);
            attached = true;
        }
    }
    if (!attached) {
        FLUMEN_LOG(logError, "[%p], attach sdp fail \n", static_cast<void*>(this));
        appendErrorText("[attach sdp fail]");
        return -1;
    }
    RtspInfo announce;
    if (m_rtspInfo != nullptr) {
        // Back to the player: without the login its URL carried.
        announce.url = urlWithoutCredentials(m_rtspInfo->url);
        announce.session = m_rtspInfo->session;
    }
    announce.agent = "Rtsp Server/3.0";
    announce.announce->contentType = "application/sdp";
    announce.announce->body = sdp;
    CRtspReqParser builder;
    std::unique_ptr<char[]> text(builder.getRequest(m_serverCSeq, rtspAnnounce, &announce));
    if (!text) {
        FLUMEN_LOG(logError, "[%p], announceStr invalid\n", static_cast<void*>(this));
        return -1;
    }
    ++m_serverCSeq;
    FLUMEN_LOG(logInfo, "[%p], send method:%s\n", static_cast<void*>(this), RtspMessageNames[rtspAnnounce]);
    send_cmd(text.get());
    return 0;
}

} // namespace Ostrel::Flumen
