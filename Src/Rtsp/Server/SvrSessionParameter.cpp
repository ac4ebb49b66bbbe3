// TEARDOWN, SET_PARAMETER, GET_PARAMETER, methods the session does not
// know, and the media adapter that SETUP asks for.
#include "Rtsp/Server/SvrSessionBase.h"

#include "Corsa/MediaRequests.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Session/MediaSession.h"
#include "FlumenLog.h"
#include "MediaAdapter/MediaAdapterFactory.h"
#include "Rtsp/RtspRspParser.h"
#include "Rtsp/ServerStateMachine.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace Ostrel::Flumen {

namespace {

// Erases every SETUP of that track, kept as a record or only by its track;
// whether any track is left.
bool removeTransportOfTrack(RtspInfo& info, int trackId)
{
    // A track may stand in either list, so both are cleaned and both are checked. With tracks 0
    // and 1 set up, removing 0 returns true, and removing 1 after it returns false.
    info.setupList.remove_if([trackId](const RtspSetupInfo& s) { return s.trackId == trackId; });
    std::erase(info.setupTracksReleased, trackId);
    return !info.setupList.empty() || !info.setupTracksReleased.empty();
}

} // namespace

// A URL that names one media stops that track and keeps the session while other tracks remain. The
// last track, or a URL that names no media, ends the whole session.
int CSvrSessionBase::deal_teardown_request()
{
    if (m_rtspInfo == nullptr || m_stateMachine == nullptr) {
        FLUMEN_LOG(logError, "[%p], rtsp_info or statemachine invalid \n", static_cast<void*>(this));
        return -1;
    }
    const uint32_t cseq = m_rtspInfo->teardown->cseq;
    const int media = mediaIndexOfUrl(m_rtspInfo->teardown->url);
    if (media >= 0) {
        // The track id comes from the control URL in the SDP, with the media index as fallback:
        // media 1 whose URL names track 5 gives 5, and one without an id gives 1.
        const int named = Corsa::CSdpParser::getTrackIdByURL(sdpParser()->getMediaURLByIndex(media));
        const int trackId = named >= 0 ? named : media;
        // The condition itself erases the track, so the last one is already gone when control
        // falls through to the full teardown.
        if (removeTransportOfTrack(*m_rtspInfo, trackId)) {
            FLUMEN_LOG(logInfo, "[%p], stopMedia a media, mediaIndex:%d\n", static_cast<void*>(this), trackId);
            if (m_mediaSession != nullptr) {
                Corsa::MediaStopInfoRequest stop;
                stop.track = trackId;
                m_mediaSession->stopMedia(stop);
            }
            m_stateMachine->finishRequest(cseq, rtspTeardown, rtspStatusOk, SessionExit::none);
            return 0;
        }
    }
    FLUMEN_LOG(logInfo, "[%p], recv teardown message \n", static_cast<void*>(this));
    appendErrorText("[recv teardown message]");
    // The request is finished before the exit starts, so that the client's answer is not left to a
    // session already ending.
    m_stateMachine->finishRequest(cseq, rtspTeardown, rtspStatusOk, SessionExit::teardown);
    on_session_exit(SessionExit::teardown);
    return 0;
}

int CSvrSessionBase::deal_setparameter_request()
{
    if (m_rtspInfo == nullptr || m_stateMachine == nullptr) {
        FLUMEN_LOG(logError, "[%p], rtsp_info or statemachine invalid \n", static_cast<void*>(this));
        return -1;
    }
    const RtspInfo::Parameter& parameter = m_rtspInfo->parameter.get();
    // The whole body must match one of the known texts. Another content type or text changes
    // nothing and is still answered with 200.
    if (parameter.contentType == "text/parameters") {
        const std::string& body = parameter.body;
        if (body == "Request:Force IFrame" && m_mediaSession != nullptr)
            startMediaStreaming();
        else if (body == "Request:Buffer default")
            set_buffer_mode(0);
        else if (body == "Request:Buffer fluency")
            set_buffer_mode(1);
        else if (body == "Request:Buffer realtime")
            set_buffer_mode(2);
    }
    m_stateMachine->finishRequest(parameter.cseq, rtspSetParameter, rtspStatusOk, SessionExit::none);
    return 0;
}

// Tests the body for the known queries in turn; the first match fills the reply body and finishes
// the request. replyBody refers into the reply record, so it must be set before finishRequest and
// not used afterwards unless the record is still held.
int CSvrSessionBase::deal_getparameter_request()
{
    if (m_rtspInfo == nullptr || m_stateMachine == nullptr) {
        FLUMEN_LOG(logError, "[%p], rtsp_info or statemachine invalid \n", static_cast<void*>(this));
        appendErrorText("[rtsp_info or statemachine invalid]");
        return -1;
    }
    const uint32_t cseq = m_rtspInfo->parameter->cseq;
    const std::string body = m_rtspInfo->parameter->body;
    std::string& replyBody = m_rtspInfo->parameterReply->reply.body;

    if (body == "Require: Live Pause") {
        const std::string previous = replyBody;
        replyBody = "Allow: Pause";
        m_stateMachine->finishRequest(cseq, rtspGetParameter, rtspStatusOk, SessionExit::none);
        // A reply that went out took the record with it (and replyBody);
        // one not sent must not carry this answer into the next reply.
        if (m_rtspInfo->parameterReply.held())
            m_rtspInfo->parameterReply->reply.body = previous;
        return 0;
    }
    if (body.find("PublicKey:") != std::string::npos) {
        char key[1024] = {};
        if (getEncVk(key, sizeof(key)) < 0) {
            FLUMEN_LOG(logError, "[%p], getEncVk failed\n", static_cast<void*>(this));
            return -1;
        }
        char text[2048];
        // The prefix has 7 characters and the key at most 1023, so the 1030 characters and the
        // terminator fit in text.
        std::snprintf(text, sizeof(text), "EncKey:%s", key);
        replyBody = text;
        m_stateMachine->finishRequest(cseq, rtspGetParameter, rtspStatusOk, SessionExit::none);
        return 0;
    }
    const size_t query = body.find("x-ReqMsg:");
    if (query != std::string::npos) {
        char answer[40] = {};
        const int r = m_mediaSession != nullptr
                          ? m_mediaSession->getMediaExt(0, body.c_str() + query, answer, sizeof(answer))
                          : -1;
        // An empty answer counts as pending even if the call succeeded. The request stays open
        // then, and finishing it here would answer the client twice.
        if (r < 0 || answer[0] == '\0') {
            // The media session answers later (event 30) and completes the request then.
            FLUMEN_LOG(logInfo, "[%p], inquiryInfo is waiting for asynchronous response\n", static_cast<void*>(this));
            return 0;
        }
        replyBody = answer;
        m_stateMachine->finishRequest(cseq, rtspGetParameter, rtspStatusOk, SessionExit::none);
        return 0;
    }
    // An empty or unknown body ends here and gets a plain 200, so a GET_PARAMETER sent just to
    // keep the session alive works.
    m_stateMachine->finishRequest(cseq, rtspGetParameter, rtspStatusOk, SessionExit::none);
    return 0;
}

// Answers 501 if the request text can be had, then ends the session in either case and returns -1.
int CSvrSessionBase::deal_unknown_request()
{
    FLUMEN_LOG(logError, "[%p], unknow request \n", static_cast<void*>(this));
    appendErrorText("[unknow request]");
    // The state machine answers by method id, which an unknown method does
    // not have: the reply goes out directly, with the request's CSeq.
    std::string text;
    if (m_rspParser != nullptr && m_rtspInfo != nullptr && m_rspParser->getBuffer(text) == 0) {
        uint32_t cseq = 0;
        const size_t at = text.find("CSeq:");
        // The offset 5 skips "CSeq:", and strtoul passes over blanks and stops at the line end, so
        // "CSeq: 7" gives 7. Without the header the reply carries 0.
        if (at != std::string::npos)
            cseq = static_cast<uint32_t>(std::strtoul(text.c_str() + at + 5, nullptr, 10));
        std::unique_ptr<char[]> reply(m_rspParser->GetReplayImplement(cseq, 501, m_rtspInfo));
        if (reply)
            send_cmd(reply.get());
    }
    on_session_exit(SessionExit::refusedRequest);
    return -1;
}

// Returns 0 even when the factory makes no adapter, so a caller must test m_mediaAdapter itself. A
// second call keeps the adapter already there.
int CSvrSessionBase::create_media_adapter()
{
    if (m_mediaAdapter)
        return 0;
    Corsa::IMediaAdapter* adapter =
        CMediaAdapterFactory::instance().createMediaAdapter(m_urlInfo.content, CMediaAdapterFactory::typeProtocol);
    if (adapter != nullptr) {
        m_mediaAdapter = CMediaAdapterFactory::share(adapter);
    }
    return 0;
}

} // namespace Ostrel::Flumen
