// PLAY and PAUSE: Range, Scale and Speed become the media session's play
// request; the reply carries the played range and the RTP-Info. Playback by
// clock time is asked for in UTC and played in the device's local time.
#include "Rtsp/Server/SvrSessionBase.h"

#include "Config/TimeConvert.h"
#include "Corsa/MediaRequests.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Session/MediaSession.h"
#include "Flumen/IStreamSink.h"
#include "FlumenLog.h"
#include "Util/LogRedact.h"
#include "Rtsp/ServerStateMachine.h"
#include "Rtsp/Server/RtspSvrSharedConfig.h"
#include "Rtsp/Server/SessionEventHandler.h"

#include <cmath>
#include <string>

namespace Ostrel::Flumen {

namespace {

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

DateTime toDateTime(const Corsa::ClockTime& t)
{
    DateTime d;
    d.year = static_cast<int32_t>(t.year);
    d.month = static_cast<int32_t>(t.month);
    d.day = static_cast<int32_t>(t.day);
    d.hour = static_cast<int32_t>(t.hour);
    d.minute = static_cast<int32_t>(t.minute);
    d.second = static_cast<int32_t>(t.second);
    return d;
}

// The date conversion works on whole seconds, so the fraction is passed beside it: 12:00:00 with
// 250 ms keeps its 250 through a shift.
Corsa::ClockTime toClockTime(const DateTime& d, uint32_t fraction)
{
    Corsa::ClockTime t{};
    t.year = static_cast<uint32_t>(d.year);
    t.month = static_cast<uint32_t>(d.month);
    t.day = static_cast<uint32_t>(d.day);
    t.hour = static_cast<uint32_t>(d.hour);
    t.minute = static_cast<uint32_t>(d.minute);
    t.second = static_cast<uint32_t>(d.second);
    t.millisecond = fraction;
    return t;
}

// Shifts one bound between UTC and local time; an unset bound (year 0)
// stays unset, a failed conversion leaves it unset.
bool shiftClock(Corsa::ClockTime& t, int zone, bool toLocal)
{
    if (t.year == 0)
        return true;
    DateTime out;
    const int r = toLocal ? utcTime2localTime(toDateTime(t), out, zone) : localTime2utcTime(toDateTime(t), out, zone);
    if (r != 0) {
        // Clearing the bound keeps a time in the wrong zone from being used as if it had been
        // converted.
        t = Corsa::ClockTime{};
        return false;
    }
    t = toClockTime(out, t.millisecond);
    return true;
}

struct PlaySettings {
    uint32_t subscribeRtspState = 0;
    uint8_t vodStreamUtcSupport = 0;
    uint8_t clockTime = 0;
    int32_t timeZone = 13;
};

// Takes all the values under one lock, so they belong to the same state of the settings, and the
// handlers can then notify and play without holding it.
PlaySettings playSettings()
{
    PlaySettings s;
    Fundus::CGuard guard(sharedSessionConfigMutex());
    const RtspSvrSessionConfig& c = sharedSessionConfigLocked();
    s.subscribeRtspState = c.subscribeRtspState;
    s.vodStreamUtcSupport = c.vodStreamUtcSupport;
    s.clockTime = c.clockTime;
    s.timeZone = c.timeZone;
    return s;
}

} // namespace

// Returns 0 once the sink's frame procedure is attached, and a nonzero value otherwise, which the
// PLAY handler treats as failure.
int CSvrSessionBase::attachTalkSink()
{
    if (m_streamSink == nullptr || m_mediaSession == nullptr)
        return -1;
    // The procedure carries a plain pointer to this session, so the session must outlive the
    // attachment.
    const Corsa::MediaFrameProc proc(&CSvrSessionBase::streamSinkFrameProc, this);
    int track = m_streamSink->rev_query();
    // The back channel is the media the client sends (marked sendonly in
    // our SDP); received frames arrive under its track id.
    Corsa::CSdpParser* sdp = sdpParser();
    for (int i = 0; sdp != nullptr && i < sdp->getMediaTotal(); ++i) {
        // The first sendonly media decides: the search stops there even if its URL has no track
        // id, and the track given by the sink is then kept.
        if (sdp->getSendRecvAttr(i) != Corsa::sdpSendOnly)
            continue;
        const int id = Corsa::CSdpParser::getTrackIdByURL(sdp->getMediaURLByIndex(i));
        if (id >= 0)
            track = id;
        break;
    }
    return m_mediaSession->attach(track, proc);
}

// Prepares the transport, turns the headers and URL options into one play request, starts the
// media, and then builds the reply from the response. The state machine is told of success last,
// so that the range and RTP-Info are complete when the reply is made.
int CSvrSessionBase::deal_play_request()
{
    if (m_rtspInfo == nullptr || m_stateMachine == nullptr) {
        FLUMEN_LOG(logError, "[%p], rtsp_info or statemachine invalid \n", static_cast<void*>(this));
        return -1;
    }
    RtspInfo::Play& play = m_rtspInfo->play.get();
    const uint32_t cseq = play.cseq;
    // Each failure after this point goes through failRequest, which gets the CSeq and the method
    // along with the status to answer.
    auto fail = [&](uint32_t status, uint32_t exitCode, const char* reason) {
        return failRequest(cseq, rtspPlay, status, exitCode, reason);
    };

    if (m_mediaSession == nullptr) {
        FLUMEN_LOG(logWarn, "[%p], media_session invalid\n", static_cast<void*>(this));
        return fail(rtspStatusInternalError, SessionExit::playFailed, "[media_session is null]");
    }
    if (m_sendStrategy.transType != rtspTransportSeparateTcp) {
        const int r = handle_transportStrategy();
        if (r != 0) {
            FLUMEN_LOG(logError, "[%p], handle transport strategy fail, ret: %d!\n", static_cast<void*>(this), r);
            return fail(rtspStatusInternalError, SessionExit::noCause, "[handle transport strategy fail]");
        }
    }

    const PlaySettings settings = playSettings();
    // When true, clock times pass unchanged in both directions. It is set only for token playback
    // URLs, and only if the settings say the stream supports UTC.
    bool utc = false;
    Corsa::CSdpParser* sdp = sdpParser();
    if (contains(m_urlInfo.content, "cam/playback?token=")) {
        Corsa::TransformatParameterEx sdpEvent;
        sdpEvent.type = Corsa::paramSdpDirectedUrlTracks;
        sdpEvent.text = sdp != nullptr ? sdp->getStream() : std::string();
        sdpEvent.a = cseq;
        m_mediaSession->updateMedia(sdpEvent);
        utc = settings.vodStreamUtcSupport != 0;
    }
    if (settings.subscribeRtspState != 0)
        notify_session_event(sessionEventState, rtspPlay);

    Corsa::MediaPlayInfoRequest request;
    // A negative index means the URL names no single media; request.track then keeps its default.
    const int playedMedia = mediaIndexOfUrl(play.url);
    if (playedMedia >= 0) {
        const int id = Corsa::CSdpParser::getTrackIdByURL(sdp->getMediaURLByIndex(playedMedia));
        request.track = id >= 0 ? id : playedMedia;
    }
    if (sdp != nullptr && sdp->hasSessionAttribute("x-control")) {
        const std::string control = sdp->getSessionAttribute("x-control");
        // Set only when the control text forbids frames and the PLAY URL contains that same text.
        // Nothing in this handler clears it again.
        if (contains(control, "frames=forbidden") && contains(play.url, control.c_str()))
            m_frameSuppress = true;
    }

    const Corsa::RangeInfo& range = play.range;
    if (range.type == Corsa::rangeClock) {
        request.rangeType = Corsa::rangeClock;
        request.rangeClock = range.value.clock;
        if (!utc) {
            // For a zone eight hours ahead of UTC, a start of 04:00:00 is played from 12:00:00
            // local time. A bound that cannot be converted is logged and left unset, and the play
            // goes on.
            if (!shiftClock(request.rangeClock.start, settings.timeZone, true))
                FLUMEN_LOG(logError, "Time Covert Error!\n");
            if (!shiftClock(request.rangeClock.end, settings.timeZone, true))
                FLUMEN_LOG(logError, "Time Covert Error!\n");
        }
    } else if (range.type == Corsa::rangeNpt && m_urlInfo.urlType == CRtspUrlParser::urlLive &&
               m_urlInfo.urlStyle == CRtspUrlParser::protoOnvif && settings.clockTime != 0) {
        // An NPT range on a live ONVIF URL is dropped when the clock time setting is on, so the
        // media session gets no range at all.
        request.rangeType = Corsa::rangeNone;
    } else {
        request.rangeType = static_cast<int32_t>(range.type);
        if (range.type == Corsa::rangeNpt)
            request.rangeNpt = range.value.npt;
        else if (range.type == Corsa::rangePosition)
            request.rangeIndex = range.value.position;
    }

    // The Scale header's value travels in request.speed, and only_i_frame records that this header
    // was present; hasSpeed records a Speed header.
    request.speed = static_cast<float>(play.scale);
    request.only_i_frame = play.scaleHeader ? 1 : 0;
    request.hasSpeed = play.speedSet ? 1 : 0;
    const bool urlSpeed = std::fabs(m_urlInfo.speed) > 1e-6;
    const bool urlScale = std::fabs(m_urlInfo.scale) > 1e-6;
    // Nonzero values in the URL override the headers, except for token playback. Speed 2 alone
    // gives speed 2 and hasSpeed 1; scale 4 alone gives scale 4 and hasSpeed 0; with both, scale 4
    // stays and speed becomes 0.
    if ((urlSpeed || urlScale) && !contains(m_urlInfo.content, "cam/playback?token=")) {
        request.scale = static_cast<float>(m_urlInfo.scale);
        request.speed = static_cast<float>(m_urlInfo.speed);
        request.hasSpeed = urlScale ? 0 : 1;
        request.only_i_frame = 0;
        if (urlSpeed && urlScale) {
            request.speed = 0.0f;
            request.hasSpeed = 0;
            FLUMEN_LOG(logWarn, "[%p], play media,  both speed and scale, use scale first\n", static_cast<void*>(this));
        }
    }
    FLUMEN_LOG(logInfo,
               "[%p], reqest range type=%d,playRequest.rangeInfo=%d, speed =%lf, scale =%lf, onlyIframe=%d, "
               "hasSpeed=%d \n",
               static_cast<void*>(this), static_cast<int>(range.type), request.rangeType,
               static_cast<double>(request.speed), static_cast<double>(request.scale),
               static_cast<int>(request.only_i_frame), static_cast<int>(request.hasSpeed));

    // A second PLAY during VOD playback, for instance a seek, must pause the RTP packaging first;
    // other packet types go straight to playMedia.
    if (m_urlInfo.urlType == CRtspUrlParser::urlVod && m_playing && m_packetType == Corsa::formRtp) {
        FLUMEN_LOG(logWarn,
                   "[%p], Handling PLAY req. Already in play state; The RTP packaging stream need to be paused first\n",
                   static_cast<void*>(this));
        m_mediaSession->pauseMedia(request);
    }

    Corsa::MediaPlayInfoResponse response;
    if (m_mediaSession->playMedia(request, response) < 0) {
        FLUMEN_LOG(logWarn, "[%p], play media fail \n", static_cast<void*>(this));
        return fail(rtspStatusInternalError, SessionExit::playFailed, "[play media fail]");
    }

    // A client that asked by clock time is answered in clock time. The bounds are shifted back
    // from local time, so 12:00:00 in the zone above returns as 04:00:00 UTC.
    if (range.type == Corsa::rangeClock) {
        play.replyRange.type = Corsa::rangeClock;
        if (response.range.type == Corsa::rangeClock)
            play.replyRange.value.clock = response.range.value.clock;
        if (!utc) {
            shiftClock(play.replyRange.value.clock.start, settings.timeZone, false);
            shiftClock(play.replyRange.value.clock.end, settings.timeZone, false);
        }
    } else {
        play.replyRange = response.range;
    }

    // Emptied first so that entries from an earlier PLAY cannot show up in this reply; an entry
    // with track -1 belongs to no track and is skipped.
    play.rtpInfo.clear();
    for (const Corsa::RtpInfoEntry& entry : response.rtpInfo) {
        if (entry.track == -1)
            continue;
        RtpInfoEntry info;
        info.trackId = entry.track;
        info.rtptime = entry.rtptime;
        info.seq = entry.seq;
        play.rtpInfo.push_back(info);
    }

    if (m_isTalk && attachTalkSink() != 0) {
        FLUMEN_LOG(logError, "[%p], stream_sink:%p, session: %s attach failed!\n", static_cast<void*>(this),
                   static_cast<void*>(m_streamSink), redactUrlForLog(m_urlInfo.content).c_str());
        return fail(rtspStatusInternalError, SessionExit::noCause, "[stream sink attach proc fail]");
    }

    // The client can ask to be disconnected when the encoding changes. Once set, the flag also
    // holds for later PLAY requests that lack the header.
    for (const RtspHeaderField& field : play.reqFields) {
        if (contains(field.name, "EncodeChange") && contains(field.value, "Disconnect"))
            m_encodeChangeDisconnect = true;
    }
    // m_playing is cleared again by PAUSE, while m_everPlayed stays set. Both are set before the
    // request is finished, so code run from there already sees the session as playing.
    m_playing = true;
    m_everPlayed = true;
    m_stateMachine->finishRequest(cseq, rtspPlay, rtspStatusOk, SessionExit::none);
    return 0;
}

// The state event goes out before the media is paused, so subscribers hear of the request even if
// the pause then fails. Without a media session there is nothing to pause and the answer is 200.
int CSvrSessionBase::deal_pause_request()
{
    if (m_rtspInfo == nullptr || m_stateMachine == nullptr) {
        FLUMEN_LOG(logError, "[%p], rtsp_info or statemachine invalid \n", static_cast<void*>(this));
        return -1;
    }
    const uint32_t cseq = m_rtspInfo->pause->cseq;
    if (playSettings().subscribeRtspState != 0)
        notify_session_event(sessionEventState, rtspPause);
    if (m_mediaSession != nullptr) {
        Corsa::MediaPlayInfoRequest request;
        if (m_mediaSession->pauseMedia(request) < 0) {
            FLUMEN_LOG(logError, "[%p], pause media fail \n", static_cast<void*>(this));
            // Returning here leaves m_playing as it was, since the media was not paused.
            return failRequest(cseq, rtspPause, rtspStatusBadRequest, SessionExit::noCause, "[pause media fail]");
        }
    }
    m_playing = false;
    m_stateMachine->finishRequest(cseq, rtspPause, rtspStatusOk, SessionExit::none);
    return 0;
}

} // namespace Ostrel::Flumen
