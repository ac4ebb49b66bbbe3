// ANNOUNCE and RECORD: a client pushes media into the device. ANNOUNCE makes
// the media session in receive mode from the pushed SDP and asks the host
// for a sink; RECORD hands the received frames to that sink.
#include "Rtsp/Server/SvrSessionBase.h"

#include "Corsa/MediaRequests.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Session/MediaSession.h"
#include "Flumen/IStreamSink.h"
#include "FlumenLog.h"
#include "Util/LogRedact.h"
#include "Rtsp/ServerStateMachine.h"
#include "Rtsp/Server/RtspSvrSharedConfig.h"
#include "Rtsp/Server/SvrSessionRequestHooks.h"
#include "StreamSource/StreamSourceCreation.h"

#include <string>

namespace Ostrel::Flumen {

namespace {
using PushSinkCreateProc = Fundus::TFunction1<IStreamSink*, const char*>;
}

void CSvrSessionBase::streamSinkFrameProc(int mediaIndex, Corsa::CMediaFrame& frame)
{
    if (m_streamSink != nullptr && frame.valid())
        m_streamSink->put(mediaIndex, frame);
}

int CSvrSessionBase::streamSinkEventProc(int type, const Corsa::TransformatParameter* param)
{
    FLUMEN_LOG(logInfo, "[%p], stream sink event:%d \n", static_cast<void*>(this), type);
    return 0;
}

int CSvrSessionBase::attachSinkTracks()
{
    if (m_streamSink == nullptr || m_mediaSession == nullptr)
        return -1;
    const Corsa::MediaFrameProc proc(&CSvrSessionBase::streamSinkFrameProc, this);
    const int index = m_streamSink->rev_query();
    if (index >= 0)
        return m_mediaSession->attach(index, proc);
    // A sink that names no media takes every media the client sends.
    int attached = 0;
    Corsa::CSdpParser* sdp = sdpParser();
    for (int i = 0; sdp != nullptr && i < sdp->getMediaTotal(); ++i) {
        const int track = Corsa::CSdpParser::getTrackIdByURL(sdp->getMediaURLByIndex(i));
        if (m_mediaSession->attach(track >= 0 ? track : i, proc) == 0)
            ++attached;
    }
    return attached > 0 ? 0 : -1;
}

int CSvrSessionBase::deal_announce_request()
{
    if (m_rtspInfo == nullptr || m_stateMachine == nullptr) {
        FLUMEN_LOG(logError, "[%p], rtsp_info or statemachine invalid \n", static_cast<void*>(this));
        return -1;
    }
    const uint32_t cseq = m_rtspInfo->announce->cseq;
    auto fail = [&](uint32_t status, uint32_t exitCode, const char* reason) {
        return failRequest(cseq, rtspAnnounce, status, exitCode, reason);
    };

    if (m_mediaSession != nullptr) {
        FLUMEN_LOG(logError, "[%p], media_session has create already !\n", static_cast<void*>(this));
        return fail(rtspStatusBadRequest, SessionExit::noCause, "[media_session has create already]");
    }
    parse_push_url(m_rtspInfo->url.c_str());
    FLUMEN_LOG(logInfo, "[%p], url_content:%s\n", static_cast<void*>(this), redactUrlForLog(m_urlInfo.content).c_str());
    if (m_urlInfo.multicast) {
        FLUMEN_LOG(logError, "[%p], unsupport multicast push stream\n", static_cast<void*>(this));
        return fail(rtspStatusNotFound, SessionExit::refusedRequest, "[unsupport multicast push stream]");
    }
    m_mediaSession = Corsa::CMediaSession::create(this);
    if (m_mediaSession == nullptr) {
        FLUMEN_LOG(logError, "[%p], malloc media fail, content:%s \n", static_cast<void*>(this),
                   redactUrlForLog(m_urlInfo.content).c_str());
        return fail(rtspStatusNotFound, SessionExit::noCause, "[malloc media fail]");
    }
    const std::string& body = m_rtspInfo->announce->body;
    if (!body.empty() && (sdpParser() == nullptr || sdpParser()->attach(body.c_str()) < 0)) {
        FLUMEN_LOG(logError, "[%p], attach pushed sdp fail, sdp:%s\n", static_cast<void*>(this),
                   sdpForLog(body).c_str());
        return fail(rtspStatusNotFound, SessionExit::noCause, "[attach pushed sdp fail]");
    }

    SettingProc pushSinkProc;
    SettingProc liveProc;
    SettingProc vodProc;
    {
        Fundus::CGuard guard(sharedSessionConfigMutex());
        const RtspSvrSessionConfig& c = sharedSessionConfigLocked();
        pushSinkProc = c.pushStreamSinkCreateProc;
        liveProc = c.liveSrcCreateProc;
        vodProc = c.vodSrcCreateProc;
    }
    Corsa::MediaCreateInfoRequest request;
    request.kind = Corsa::MediaCreateInfoRequest::kindReceive;
    request.urlType = Corsa::MediaCreateInfoRequest::urlLive;
    request.content = m_urlInfo.content.c_str();
    request.liveCreate = liveProc.empty() ? Corsa::LiveSourceCreateProc(&createLiveStreamSource)
                                          : settingProcAs<Corsa::LiveSourceCreateProc>(liveProc);
    request.vodCreate = vodProc.empty() ? Corsa::VodSourceCreateProc(&createVodStreamSource)
                                        : settingProcAs<Corsa::VodSourceCreateProc>(vodProc);
    request.standardPacking = 1;
    request.flag2 = 1;
    request.utc = 0;
    request.sourceUrl = nullptr;
    if (m_mediaSession->createMedia(request) < 0) {
        FLUMEN_LOG(logError, "[%p], session: %s create media fail \n", static_cast<void*>(this),
                   redactUrlForLog(m_urlInfo.content).c_str());
        return fail(rtspStatusNotFound, SessionExit::mediaCreateFailed, "[create media fail]");
    }

    if (!pushSinkProc.empty()) {
        m_streamSink = settingProcAs<PushSinkCreateProc>(pushSinkProc)(m_urlInfo.content.c_str());
        if (m_streamSink == nullptr ||
            m_streamSink->init(Corsa::SourceEventProc(&CSvrSessionBase::streamSinkEventProc, this)) != 0) {
            FLUMEN_LOG(logError, "[%p], session: %s create stream sink fail \n", static_cast<void*>(this),
                       redactUrlForLog(m_urlInfo.content).c_str());
            return fail(rtspStatusNotFound, SessionExit::streamSinkFailed, "[create stream sink fail]");
        }
    }
    {
        Fundus::CGuard guard(m_sessionMutex);
        m_isPush = true;
        m_sourceReady = true;
    }
    m_stateMachine->finishRequest(cseq, rtspAnnounce, rtspStatusOk, SessionExit::none);
    return 0;
}

int CSvrSessionBase::deal_record_request()
{
    if (m_rtspInfo == nullptr || m_stateMachine == nullptr) {
        FLUMEN_LOG(logError, "[%p], rtsp_info or statemachine invalid \n", static_cast<void*>(this));
        return -1;
    }
    const uint32_t cseq = m_rtspInfo->record->cseq;
    if (m_noVoiceRight) {
        FLUMEN_LOG_LIMITED(logWarn, "[%p], record refused: the account has no voice right\n", static_cast<void*>(this));
        return failRequest(cseq, rtspRecord, rtspStatusForbidden, SessionExit::refusedRequest, "[record without voice right]");
    }
    const int strategy = handle_transportStrategy();
    if (strategy != 0) {
        FLUMEN_LOG(logError, "[%p], handle_transportStrategy fail, ret: %d!\n", static_cast<void*>(this), strategy);
        return failRequest(cseq, rtspRecord, rtspStatusInternalError, SessionExit::noCause, "[handle_transportStrategy fail]");
    }
    if (m_isPush && attachSinkTracks() != 0) {
        FLUMEN_LOG(logError, "[%p], stream_sink:%p, session: %s attach fail \n", static_cast<void*>(this),
                   static_cast<void*>(m_streamSink), redactUrlForLog(m_urlInfo.content).c_str());
        return failRequest(cseq, rtspRecord, rtspStatusInternalError, SessionExit::noCause, "[stream sink attach proc fail]");
    }
    m_playing = true;
    m_everPlayed = true;
    m_stateMachine->finishRequest(cseq, rtspRecord, rtspStatusOk, SessionExit::none);
    return 0;
}

} // namespace Ostrel::Flumen
