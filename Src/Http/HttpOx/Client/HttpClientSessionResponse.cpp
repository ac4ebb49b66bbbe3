// What the engine does with a matched reply, a request that timed out, a
// silent connection or stream, a transport exception and the media
// session's events; the media set-up from the first successful reply.
#include "Http/HttpOx/Client/HttpClientSessionImpl.h"

#include "FlumenLog.h"
#include "Http/HttpOx/StreamSource/HttpPushStreamSource.h"
#include "Http/Protocol/HttpHelper.h"
#include "Http/Protocol/HttpMsgParser.h"
#include "Http/Protocol/HttpStatus.h"
#include "Http/Protocol/HpvSeparator.h"
#include "Http/Protocol/HttpRtpSeparator.h"
#include "Rtsp/SessionAliveTimer.h"
#include "Rtsp/TransformatFactory.h"
#include "Util/SessionTracer.h"

#include "Corsa/EventParameter.h"
#include "Corsa/Events.h"
#include "Corsa/ILiveStreamSource.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/SessionRecords.h"
#include "Corsa/Session/TransportChannelInterleave.h"
#include "Fundus/Time.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace Ostrel::Flumen {

namespace {

uint64_t nowMs() { return Fundus::CTime::getCurrentMilliSecond(); }

struct ReportRecord {
    uint32_t words[18] = {};
};
static_assert(sizeof(ReportRecord) == 72);

} // namespace

int CHttpClientSessionImpl::getMsgBody(const std::string& message, std::string& body)
{
    size_t at = message.find("\r\n\r\n");
    if (at == std::string::npos) {
        FLUMEN_LOG(logError, "[%p], find bodystart fail, rsp:%s \n", static_cast<void*>(this),
                   redactRequest(message).c_str());
        appendTrace("[find bodystart fail]");
        return -1;
    }
    body = message.substr(at + 4);
    return 0;
}

void CHttpClientSessionImpl::dealResponse(const ClientRequestRecord& request, const std::string& response)
{
    void* self = static_cast<void*>(this);
    CHttpMsgParser parser;
    parser.parse(response);
    int status = static_cast<int>(parser.getStatusCode());
    uint32_t mask = m_streamInfo.eventMask;
    if ((mask & (HttpClientEventMask::disconnect | HttpClientEventMask::startFailure)) != 0 &&
        request.method < HpvClientMethod::count && request.method != HpvClientMethod::stop && m_sessionState) {
        char stat[128];
        std::snprintf(stat, sizeof(stat), "[cmdstat: recv rsp seq:%u, method:%s, track:%#x, status_code:%d]",
                      request.seq, hpvClientMethodName(request.method), request.track, status);
        if (m_firstVideoDone || m_firstAudioDone)
            m_cmdStat = stat;
        else if (m_cmdStat.size() < httpClientErrorTextLimit)
            m_cmdStat += stat;
    }
    if (status == httpStatusUnauthorized) {
        uint32_t notice = HttpClientNotice::failed;
        uint32_t code = geterrno(httpStatusUnauthorized, response, &notice);
        if (HttpClientError::detailOf(code) == HttpClientError::detailOf(HttpClientError::accountBlocked)) {
            FLUMEN_LOG(logWarn, "[%p], check account bolcked\n", self);
            appendTrace("[check account bolcked]");
            notifyOwner(HttpClientNotice::failed, code);
            return;
        }
        std::list<std::string> challenges;
        parser.getAuthenticateList("WWW-Authenticate", challenges);
        if (retry_with_auth(challenges) < 0) {
            FLUMEN_LOG(logWarn, "[%p], retry_with_auth fail \n", self);
            appendTrace("[retry_with_auth fail]");
            notifyOwner(HttpClientNotice::failed, HttpClientError::unauthorized);
        }
        return;
    }
    if (status != httpStatusOk) {
        if (request.method < HpvClientMethod::count) {
            char text[128];
            std::snprintf(text, sizeof(text), "[server response error:%d, request method:%s, seq:%u]", status,
                          hpvClientMethodName(request.method), request.seq);
            FLUMEN_LOG(logError, "[%p], server response error:%d, request method:%s, seq:%u \n", self, status,
                       hpvClientMethodName(request.method), request.seq);
            appendTrace(text);
        }
        uint32_t notice = HttpClientNotice::failed;
        uint32_t code = geterrno(status, response, &notice);
        notifyOwner(notice, code);
        return;
    }
    if (!m_firstRspDone) {
        std::string value;
        parser.getField("KeepLive-Time", value);
        size_t start = value.find_first_not_of(' ');
        int seconds = start == std::string::npos ? 0 : std::atoi(value.c_str() + start);
        m_aliveInterval = seconds > 50 ? seconds : 60;
        {
            Fundus::CGuard guard(m_stateMutex);
            if (m_aliveTimer != nullptr) {
                m_aliveTimer->Stop();
                m_keepAliveOn = 1;
                m_aliveTimer->restart();
                m_aliveTimer->Start(10, CSessionAliveTimer::Callback(&CHttpClientSessionImpl::keepAliveTimeout, this));
            }
        }
        FLUMEN_LOG(logInfo, "[%p], alive_interval:%d \n", self, m_aliveInterval);
        m_firstRspDone = true;
        if (m_checker) {
            m_checker->startCheck(IStreamChecker::TimeoutProc(&CHttpClientSessionImpl::streamAlive_timeout, this));
            FLUMEN_LOG(logInfo, "[%p], start stream checker \n", self);
        }
    }
    uint32_t current = state();
    if (current != HttpClientState::streaming && current != HttpClientState::closed) {
        auto setupFailed = [&](const char* log, const char* text) {
            fail(log, text);
            notifyOwner(HttpClientNotice::failed, HttpClientError::internal);
        };
        std::string type;
        parser.getField("Private-Type", type);
        std::string sdp;
        if (pushSource() != nullptr) {
            Corsa::TransformatParameterEx param;
            if (pushSource()->getTransformatParam(param) == 0)
                sdp = param.text;
        }
        if (type == "application/sdp" && getMsgBody(response, sdp) < 0) {
            setupFailed("get msgbody fail\n", "[get msgbody fail]");
            return;
        }
        if (m_stream_type == HttpClientStreamType::download) {
            std::string range, desc;
            parser.getField("Range", range);
            parser.getField("x-desc", desc);
            parserRange(range);
            parserSize(desc);
        }
        if (create_media(sdp.c_str()) < 0) {
            setupFailed("create media fail \n", "[create media fail]");
            return;
        }
        if (setMediaTransport() < 0) {
            setupFailed("setTransport fail \n", "[setTransport fail]");
            return;
        }
        if (parser_packtype(parser) < 0) {
            setupFailed("parser packtype fail\n", "[parser packtype fail]");
            return;
        }
        if (config_media(sdp.c_str()) < 0) {
            setupFailed("config media fail\n", "[config media fail]");
            return;
        }
        {
            Fundus::CGuard guard(m_stateMutex);
            if (m_state != HttpClientState::closed)
                m_state = HttpClientState::streaming;
        }
        FLUMEN_LOG(logInfo, "[%p], media deal successs \n", self);
        if (m_sessionState && m_media_session != nullptr) {
            ReportRecord report;
            bool started = (mask & HttpClientEventMask::startSuccess) != 0;
            bool lost = (mask & HttpClientEventMask::lostFrames) != 0;
            report.words[0] = (started ? 1u : 0u) | (lost ? 2u : 0u);
            report.words[1] = lost ? m_streamInfo.lostDuration * 1000 : 60000;
            if (started) {
                bool talk = m_stream_type == HttpClientStreamType::talk ||
                            (m_stream_type == HttpClientStreamType::visualTalk &&
                             (m_trackidFlags & HttpClientTrack::talkAudio) != 0);
                report.words[2] = talk ? 64 : 1;
            }
            m_media_session->setOption(Corsa::mediaConfigLostReport, &report, sizeof(report));
            m_sessionState->setInitstat("dealplay", nowMs());
        }
        if (m_media_session != nullptr && m_tracer != nullptr) {
            ReportRecord lost;
            lost.words[0] = 1;
            lost.words[1] = 60000;
            lost.words[2] = 0x43;
            lost.words[3] = m_streamInfo.words[1];
            m_media_session->setOption(Corsa::mediaConfigLostReport, &lost, sizeof(lost));
            ReportRecord start;
            start.words[0] = 0xA0;
            m_media_session->setOption(Corsa::mediaConfigStartReport, &start, sizeof(start));
            m_tracer->tracerRecvLastRsp();
        }
        notifyOwner(HttpClientNotice::streamStarted, static_cast<uint32_t>(m_fileRange));
        return;
    }
    if (request.method == HpvClientMethod::pause) {
        if (m_checker && (m_stream_type == HttpClientStreamType::playback ||
                          m_stream_type == HttpClientStreamType::download))
            m_checker->pauseCheck();
        notifyOwner(HttpClientNotice::pauseAnswered, request.track);
    } else if (request.method == HpvClientMethod::play) {
        if (m_checker && (m_stream_type == HttpClientStreamType::playback ||
                          m_stream_type == HttpClientStreamType::download))
            m_checker->resumeCheck();
        notifyOwner(HttpClientNotice::playAnswered, request.track);
        if (m_stream_type == HttpClientStreamType::visualTalk && m_tracer != nullptr) {
            if ((request.track & HttpClientTrack::video) != 0) {
                m_tracer->info().streamKind = SessionTraceInfo::mediaLive;
                m_tracer->tracerRecvLastRsp();
            } else if ((request.track & HttpClientTrack::talkAudio) != 0) {
                m_tracer->info().streamKind = SessionTraceInfo::mediaTalk;
                m_tracer->tracerRecvLastRsp();
            }
        }
    }
    if (m_initInfoPending.exchange(false))
        notifyOwner(HttpClientNotice::initInfoReady, request.track);
    if (m_uploadPending.exchange(false))
        notifyOwner(HttpClientNotice::uploadInfoReady, request.track);
    FLUMEN_LOG(logInfo, "[%p], server response ok, request method:%u, seq:%u \n", self, request.method, request.seq);
}

void CHttpClientSessionImpl::dealTimeout(const ClientRequestRecord& request)
{
    if (request.method < HpvClientMethod::count) {
        char text[128];
        std::snprintf(text, sizeof(text), "[server response timeout, request method:%s, seq:%u]",
                      hpvClientMethodName(request.method), request.seq);
        FLUMEN_LOG(logError, "[%p], server response timeout, request method:%s, seq:%u \n", static_cast<void*>(this),
                   hpvClientMethodName(request.method), request.seq);
        appendTrace(text);
    }
    notifyOwner(HttpClientNotice::failed, HttpClientError::timeout | request.track);
}

void CHttpClientSessionImpl::dealSendFailure(const ClientRequestRecord& request)
{
    if (request.method == HpvClientMethod::stop) {
        // The session is closing: a STOP that cannot go out changes nothing for the owner.
        FLUMEN_LOG(logWarn, "[%p], stop request not sent, seq:%u \n", static_cast<void*>(this), request.seq);
        return;
    }
    char text[128];
    std::snprintf(text, sizeof(text), "[send request failed, request method:%s, seq:%u]",
                  hpvClientMethodName(request.method), request.seq);
    FLUMEN_LOG(logError, "[%p], send request failed, request method:%s, seq:%u \n", static_cast<void*>(this),
               hpvClientMethodName(request.method), request.seq);
    appendTrace(text);
    notifyOwner(HttpClientNotice::failed, HttpClientError::sendError);
}

void CHttpClientSessionImpl::keepAliveTimeout()
{
    uint64_t now = nowMs();
    uint64_t last = m_lastActiveTime.load();
    if (m_aliveInterval >= 0 && now >= last && now - last >= static_cast<uint64_t>(m_aliveInterval) * 1000) {
        FLUMEN_LOG(logWarn, "[%p], keep alive timeout\n", static_cast<void*>(this));
        appendTrace("[keep alive timeout]");
        notifyOwner(HttpClientNotice::failed, HttpClientError::timeout);
    }
    m_aliveTick = true;
    if (m_keepAliveOn != 0) {
        uint32_t count = ++m_aliveCount;
        if (count % 4 == 1)
            sendKeepAlive();
    }
    if (m_stateMachine != nullptr)
        m_stateMachine->checkTimeout(now, m_keepAliveInterval);
}

void CHttpClientSessionImpl::sendKeepAlive()
{
    CHttpHelper builder;
    if (m_streamInfo.words[0] != 0)
        appendTraceInfoBody(builder);
    send_request(HpvClientMethod::keepAlive, m_url, builder, hpvAllTracks, false, true, nullptr);
}

void CHttpClientSessionImpl::streamAlive_timeout(void* arg)
{
    (void)arg;
    if (m_crossFile && !m_aliveCheckOn)
        return;
    if (m_crossFile && m_aliveCheckOn && m_aliveSkipOnce) {
        m_aliveSkipOnce = false;
        return;
    }
    FLUMEN_LOG(logWarn, "[%p], stream alive timeout!\n", static_cast<void*>(this));
    uint64_t bytes = 0;
    if (m_trans_chn_tcp != nullptr && m_trans_chn_tcp->getSeparatorStatisticalInfo(bytes) == 0 && m_tracer != nullptr)
        m_tracer->info().recvMediaBytes = bytes;
    notifyOwner(HttpClientNotice::streamStalled, HttpClientError::streamStalled);
}

void CHttpClientSessionImpl::on_exception(int reason)
{
    int main = reason >> 16;
    int extra = reason & 0xFFFF;
    FLUMEN_LOG(logWarn, "[%p], client on_exception mainReason[%d]  extraReason[%d]\n", static_cast<void*>(this), main,
               extra);
    struct Row {
        int main;
        const char* text;
        uint32_t code;
    };
    static const Row rows[] = {
        {Corsa::channelRemoteClosed, "[remote close connect]", HttpClientError::remoteClosed},
        {Corsa::channelSendError, "[send error]", HttpClientError::sendError},
        {Corsa::channelSendTimeout, "[send timeout]", HttpClientError::sendTimeout},
        {Corsa::channelSeparateFailed, "[separate stream failed]", HttpClientError::separateFailed},
    };
    for (const Row& row : rows) {
        if (row.main == main) {
            appendTrace(row.text);
            notifyOwner(HttpClientNotice::failed, row.code);
            return;
        }
    }
    appendTrace("[exception unknow error]");
    notifyOwner(HttpClientNotice::failed, HttpClientError::internal);
}

int CHttpClientSessionImpl::onOtherEvent(int type, const Corsa::EventParameter* param)
{
    void* self = static_cast<void*>(this);
    uint32_t mask = m_streamInfo.eventMask;
    bool started = (mask & HttpClientEventMask::startSuccess) != 0;
    switch (type) {
    case Corsa::mediaEventException:
        FLUMEN_LOG(logWarn, "[%p], receive event exception. \n", self);
        appendTrace("[receive event exception]");
        notifyOwner(HttpClientNotice::failed, HttpClientError::internal);
        break;
    case Corsa::mediaEventDataReceived:
        if (m_aliveTick.exchange(false))
            m_lastActiveTime = nowMs();
        break;
    case Corsa::mediaEventFirstVideoSent:
        if (started && !m_firstVideoDone && m_sessionState) {
            m_sessionState->initend(nowMs(), 0);
            m_firstVideoDone = true;
            m_aliveCount = 0;
            keepAliveTimeout();
        }
        if (m_tracer != nullptr)
            m_tracer->tracerSendFirstIFrame();
        break;
    case Corsa::mediaEventFirstIFrameReceived:
        FLUMEN_LOG(logInfo, "[%p], receive event first iframe recv. \n", self);
        if (started && !m_firstVideoDone && m_sessionState) {
            m_sessionState->initend(nowMs(), 0);
            m_firstVideoDone = true;
            if (m_initCost == -1)
                m_initInfoPending = true;
        } else if ((mask & HttpClientEventMask::playReport) != 0 && m_firstVideoDone && m_sessionState) {
            m_sessionState->initend(nowMs(), 5000);
        }
        m_firstVideoDone = true;
        m_playStartTime = 0;
        if (m_traceOn) {
            m_aliveCount = 0;
            keepAliveTimeout();
            m_firstFrameTime = nowMs();
        }
        if (m_tracer != nullptr) {
            if (param != nullptr && param->kind == Corsa::eventKindFirstIFrame && param->data != nullptr) {
                const uint32_t* v = static_cast<const uint32_t*>(param->data);
                SessionTraceInfo& info = m_tracer->info();
                info.videoWidth = static_cast<uint16_t>(v[0]);
                info.videoHeight = static_cast<uint16_t>(v[1]);
                info.frameRate = static_cast<uint8_t>(v[2]);
                info.iFrameSize = v[3];
                info.iFrameInterval = static_cast<uint8_t>(v[4]);
                info.videoEncode = static_cast<uint8_t>(v[5]);
            }
            m_tracer->tracerRecvFirstIFrame();
        }
        break;
    case Corsa::mediaEventDroppedFrames:
    case Corsa::mediaEventLostFrames:
        FLUMEN_LOG(logDebug, type == Corsa::mediaEventDroppedFrames ? "[%p], receive event drop frame calc \n"
                                                          : "[%p], receive event lost frame calc. \n",
                   self);
        if ((mask & HttpClientEventMask::lostFrames) != 0 && param != nullptr &&
            param->kind == Corsa::eventKindLostFrames && param->data != nullptr && m_sessionState)
            m_sessionState->addLostFrameCalc(*static_cast<const LostFrameStat*>(param->data));
        break;
    case Corsa::mediaEventFirstAudioSent:
        if (m_tracer != nullptr)
            m_tracer->tracerSendFirstAFrame();
        break;
    case Corsa::mediaEventFirstAudioReceived: {
        FLUMEN_LOG(logDebug, "[%p], receive event first aframe recv. \n", self);
        std::atomic<bool>& flag =
            m_stream_type == HttpClientStreamType::visualTalk ? m_firstAudioDone : m_firstVideoDone;
        if (started && !flag && param != nullptr && param->value == Corsa::firstAudioReceivedValue && m_sessionState) {
            m_sessionState->initend(nowMs(), 0);
            flag = true;
            if (m_initCost == -1)
                m_initInfoPending = true;
        }
        m_playStartTime = 0;
        if (m_traceOn) {
            m_aliveCount = 0;
            keepAliveTimeout();
        }
        if (m_tracer != nullptr) {
            if (param != nullptr && param->kind == Corsa::eventKindAudioEncoding && param->data != nullptr)
                m_tracer->info().audioEncode = *static_cast<const int32_t*>(param->data);
            m_tracer->tracerRecvFirstAFrame();
        }
        break;
    }
    case Corsa::mediaEventRecvStatistics: {
        Corsa::RecvJitterStat jitter;
        if (m_media_session != nullptr)
            m_media_session->getOption(Corsa::mediaStatRecvJitter, &jitter, sizeof(jitter));
        if (m_tracer != nullptr) {
            m_tracer->info().lostCount = jitter.lostCount;
            m_tracer->info().lostFrames = jitter.lostFrames;
            m_tracer->info().maxInterval = jitter.maxInterval;
            m_tracer->tracerVideoRecvJitter();
        }
        break;
    }
    default:
        FLUMEN_LOG(logInfo, "[%p], receive other event %d. \n", self, type);
        m_lastActiveTime = nowMs();
        break;
    }
    return 0;
}

int CHttpClientSessionImpl::parser_packtype(CHttpMsgParser& reply)
{
    std::string type;
    reply.getField("Content-Type", type);
    void* self = static_cast<void*>(this);
    bool priv = type.find("-xav") != std::string::npos || type.find("-lav") != std::string::npos;
    bool rtp = !priv && (type.find("-rtpxav") != std::string::npos || type.find("-rtplav") != std::string::npos);
    if (priv) {
        if (m_rspPacketType == HttpClientPacking::privateFrame)
            return 0;
        auto* separator = new CHttpOxSeparator();
        if (m_trans_chn_tcp == nullptr || m_trans_chn_tcp->setStreamSeparator(separator, true) != 0) {
            delete separator;
            fail("set stream privateseparator fail\n", "[set stream privateseparator fail]");
            return -1;
        }
        m_rspPacketType = HttpClientPacking::privateFrame;
        return 0;
    }
    if (rtp) {
        if (m_rspPacketType == HttpClientPacking::rtp)
            return 0;
        auto* separator = new CHttpRtpSeparator();
        if (m_trans_chn_tcp == nullptr || m_trans_chn_tcp->setStreamSeparator(separator, true) != 0) {
            delete separator;
            fail("set stream privatertp separator fail\n", "[set stream privatertp separator fail]");
            return -1;
        }
        m_rspPacketType = HttpClientPacking::rtp;
        return 0;
    }
    FLUMEN_LOG(logWarn, "[%p], packet type [%d]invaild \n", self, 99);
    return 0;
}

void CHttpClientSessionImpl::parserRange(const std::string& range)
{
    void* self = static_cast<void*>(this);
    size_t at = range.find("npt=");
    if (at == std::string::npos) {
        FLUMEN_LOG(logDebug, "[%p], no npt flag, range:%s \n", self, range.c_str());
        return;
    }
    std::string rest = range.substr(at + 4);
    size_t dash = rest.find('-');
    if (dash == std::string::npos) {
        FLUMEN_LOG(logInfo, "[%p], no '-' flag \n", self);
        return;
    }
    double start = std::atof(rest.substr(0, dash).c_str());
    std::string endText = rest.substr(dash + 1);
    size_t digit = endText.find_first_of("0123456789.");
    if (digit == std::string::npos) {
        // An open range has no known length.
        m_fileRange = -1;
    } else {
        double end = std::atof(endText.c_str());
        double length = end - start;
        // A length the server got wrong (negative, not a number, past what
        // the field holds) is as unknown as an open range.
        const bool fits = std::isfinite(length) && length >= 0 &&
                          length <= static_cast<double>(std::numeric_limits<int32_t>::max());
        m_fileRange = fits ? static_cast<int32_t>(length) : -1;
    }
    FLUMEN_LOG(logInfo, "[%p], parser duration[%d] from [%s]\n", self, m_fileRange, range.c_str());
}

void CHttpClientSessionImpl::parserSize(const std::string& desc)
{
    size_t at = desc.find("size=");
    if (at == std::string::npos) {
        FLUMEN_LOG(logWarn, "[%p], no size flag, size:%s \n", static_cast<void*>(this), desc.c_str());
        return;
    }
    m_fileSize = std::strtoull(desc.c_str() + at + 5, nullptr, 10);
    FLUMEN_LOG(logInfo, "[%p], parser size[%llu] from [%s]\n", static_cast<void*>(this),
               static_cast<unsigned long long>(m_fileSize), desc.c_str());
}

int CHttpClientSessionImpl::create_media(const char* sdp)
{
    void* self = static_cast<void*>(this);
    if (m_media_session == nullptr) {
        fail("media_session invalid \n", "[media_session invalid]");
        return -1;
    }
    if (m_sdp_parser->getMediaTotal() > 0) {
        FLUMEN_LOG(logInfo, "[%p], sdp has attach already \n", self);
        return 0;
    }
    if (m_sdp_parser->attach(sdp) < 0)
        FLUMEN_LOG(logError, "[%p], sdp parser attach faild!\n", self);
    if (m_sdp_parser->hasSessionAttribute("range"))
        parserRange(m_sdp_parser->getSessionAttribute("range"));
    Corsa::MediaCreateInfoRequest request;
    request.kind = Corsa::MediaCreateInfoRequest::kindReceive;
    char name[64];
    std::snprintf(name, sizeof(name), "_%p", self);
    std::string source = m_url + name;
    if (m_stream_mode == HttpClientStreamMode::push || m_stream_mode == HttpClientStreamMode::pushWithoutSdp) {
        request.kind = m_stream_mode == HttpClientStreamMode::push ? Corsa::MediaCreateInfoRequest::kindSend
                                                                   : Corsa::MediaCreateInfoRequest::kindSendBackChannel;
        request.content = source.c_str();
        request.liveCreate = Corsa::LiveSourceCreateProc(&CHttpClientSessionImpl::createLiveSrcFor, this);
    }
    if (m_media_session->createMedia(request) < 0) {
        FLUMEN_LOG(logWarn, "[%p], create media [%s] fail \n", self, source.c_str());
        appendTrace("[create media fail]");
        return -1;
    }
    return 0;
}

Corsa::ILiveStreamSource* CHttpClientSessionImpl::createLiveSrcFor(const char* name)
{
    (void)name;
    return CreateLiveSrc();
}

Corsa::ILiveStreamSource* CHttpClientSessionImpl::CreateLiveSrc()
{
    if (pushSource() != nullptr) {
        Corsa::TransformatParameter param;
        param.type = Corsa::paramSdpUrlTracks;
        param.setText(m_sdp_parser->getStream());
        pushSource()->setTransformatParam(param);
    } else {
        FLUMEN_LOG(logError, "[%p], create liveSrc faild, push_stream_src:%p, m_stream_type:%d \n",
                   static_cast<void*>(this), static_cast<void*>(m_push_stream_src), m_stream_type);
    }
    m_ownsPushSrc = false;
    return m_push_stream_src;
}

int CHttpClientSessionImpl::config_media(const char* sdp)
{
    void* self = static_cast<void*>(this);
    if (m_sdp_parser == nullptr || sdp == nullptr || m_media_session == nullptr || m_trans_chn_tcp == nullptr) {
        FLUMEN_LOG(logError, "[%p], args invalid, sdp_parser:%p, sdp_info:%p, media_session:%p, trans_chn_tcp:%p \n",
                   self, static_cast<void*>(m_sdp_parser), static_cast<const void*>(sdp),
                   static_cast<void*>(m_media_session), static_cast<void*>(m_trans_chn_tcp));
        appendTrace("[args invalid]");
        return -1;
    }
    if (state() == HttpClientState::streaming) {
        FLUMEN_LOG(logInfo, "[%p], sdp has attach already \n", self);
        return 0;
    }
    if (m_sdp_parser->getMediaTotal() == 0 && m_sdp_parser->attach(sdp) < 0)
        FLUMEN_LOG(logError, "[%p], sdp parser attach faild!\n", self);
    attachFrameTrack(m_dataProc.dstPacketType);
    if (m_adaptor) {
        m_adaptor->attach(this);
        m_adaptor->start();
    }
    Corsa::TransformatCreateProc transformat(&CTransformatFactory::createTransformat);
    if (m_stream_type == HttpClientStreamType::download) {
        Corsa::MediaConfigInfoRequest request;
        Corsa::MediaConfigInfoResponse response;
        request.track = 0;
        request.direction = Corsa::MediaConfigInfoRequest::directionReceive;
        request.ch1 = 0;
        request.ch2 = 1;
        m_trans_chn_tcp->addInterleaveChannel(0);
        request.packetForm = static_cast<int32_t>(m_rspPacketType);
        request.recvTransformat = transformat;
        if (m_media_session->configMedia(request, response) < 0) {
            fail("media_session config_media fail \n", "[media_session config_media fail]");
            return -1;
        }
        return 0;
    }
    int n = m_sdp_parser->getMediaTotal();
    if (n <= 0) {
        fail("sdp invalid \n", "[sdp invalid]");
        return -1;
    }
    bool sending = m_stream_mode == HttpClientStreamMode::push || m_stream_mode == HttpClientStreamMode::pushWithoutSdp;
    for (int i = 0; i < n && i < 8; ++i) {
        Corsa::MediaConfigInfoRequest request;
        Corsa::MediaConfigInfoResponse response;
        request.direction = Corsa::MediaConfigInfoRequest::directionReceive;
        if (sending && m_sdp_parser->getSendRecvAttr(i) == Corsa::sdpSendOnly) {
            request.direction = Corsa::MediaConfigInfoRequest::directionSend;
            request.sendTransformat = transformat;
        }
        std::string control = m_sdp_parser->getMediaAttrByIndex(i, "control");
        size_t digit = control.find_first_of("0123456789");
        long track = digit == std::string::npos ? -1 : std::strtol(control.c_str() + digit, nullptr, 10);
        if (track < 0 || track > 7) {
            FLUMEN_LOG(logError, "[%p], track_id_v:%d invalid, mediaIndex :%d, trackid:%s \n", self,
                       static_cast<int>(track), i, control.c_str());
            appendTrace("[track_id_v invalid]");
            return -1;
        }
        FLUMEN_LOG(logDebug, "[%p], mediaIndex :%d, track_id_v:%d, trackid:%s, SendRecvAttr:%d\n", self, i,
                   static_cast<int>(track), control.c_str(), m_sdp_parser->getSendRecvAttr(i));
        request.track = static_cast<int32_t>(track);
        request.ch1 = static_cast<int32_t>(2 * track);
        request.ch2 = static_cast<int32_t>(2 * track + 1);
        m_trans_chn_tcp->addInterleaveChannel(request.ch1);
        request.packetForm = static_cast<int32_t>(m_rspPacketType);
        FLUMEN_LOG(logDebug, "[%p], dataDirection:%d, dataPacketType:%d, mediaIndex :%d\n", self, request.direction,
                   request.packetForm, i);
        bool receiving = request.direction == Corsa::MediaConfigInfoRequest::directionReceive;
        if ((request.packetForm == Corsa::formPrivateInterleaved || request.packetForm == Corsa::formRtpPrivate) &&
            receiving) {
            m_recvParam.type = Corsa::paramSdpUrlTracks;
            m_recvParam.text = m_sdp_parser->getStream();
            request.sdp = m_recvParam;
            request.recvTransformat = transformat;
        }
        if ((request.packetForm == Corsa::formRtpPrivate || request.packetForm == Corsa::formRtp) && receiving &&
            m_recvMediaOption) {
            uint8_t on = 1;
            m_media_session->setOption(Corsa::mediaConfigRtpStatistics, &on, 1);
        }
        request.maxPacket = 1460;
        // Over UDP every medium comes mixed in one RTP stream of private
        // frames on data channel 0: the receiver of the first track takes
        // them all (the frames say their kind).
        if (m_transType == HttpClientTransport::udp) {
            request.ch1 = 0;
            if (request.packetForm == Corsa::formRtpPrivate)
                request.packetForm = Corsa::formMediaMix;
        }
        if (m_media_session->configMedia(request, response) < 0) {
            fail("media_session config_media fail \n", "[media_session config_media fail]");
            return -1;
        }
        // The media session hands each track's frames to the procedure of
        // that track: without one per received track only the first (the
        // video) would reach the host.
        if (receiving)
            attachFrameTrack(static_cast<uint32_t>(track));
    }
    if (m_transType == HttpClientTransport::udp && openUdpDataChannel() < 0) {
        fail("media_session config_media fail \n", "[media_session config_media fail]");
        return -1;
    }
    if (m_push_stream_src != nullptr)
        m_media_session->startStreaming(Corsa::MediaFrameProc());
    return 0;
}

} // namespace Ostrel::Flumen
