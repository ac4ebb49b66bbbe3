// The commands a host gives after init: play, record, pause, tear down,
// hand in or read back the SDP, attach the frame procedures.
#include "Rtsp/Client/RtspClientSessionImpl.h"

#include "Rtsp/RtspDefs.h"

#include "FlumenLog.h"

#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Session/MediaSession.h"
#include "Fundus/Time.h"
#include "Util/LogRedact.h"

#include <cctype>
#include <cstring>

namespace Ostrel::Flumen {

namespace {

bool startsWithNoCase(const std::string& text, const char* prefix)
{
    size_t n = strlen(prefix);
    if (text.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

bool trackIsSetUp(const RtspInfo& info, int track)
{
    for (const auto& setup : info.setupList)
        if (setup.trackId == track)
            return true;
    return false;
}

} // namespace

std::string resolveControlUrl(const std::string& base, const std::string& control)
{
    // An absolute URL carries its own scheme.
    if (startsWithNoCase(control, "rtsp://") || startsWithNoCase(control, "rtsps://") ||
        startsWithNoCase(control, "rtspu://"))
        return control;
    if (control == "*")
        return base;
    if (control[0] == '/') {
        // Absolute path: keeps the scheme and authority of the base.
        size_t scheme = base.find("://");
        size_t path = scheme == std::string::npos ? std::string::npos : base.find('/', scheme + 3);
        return path == std::string::npos ? base + control : base.substr(0, path) + control;
    }
    if (!base.empty() && base.back() == '/')
        return base + control;
    return base + "/" + control;
}

std::string CRtspClientSessionImpl::trackControl(int track)
{
    Corsa::CSdpParser* sdp = m_rtsp_proto_Info.sdp_parser;
    return sdp ? sdp->getMediaAttrByIndex(track, "control") : std::string();
}

std::string CRtspClientSessionImpl::trackUrl(int track)
{
    std::string control = trackControl(track);
    if (control.empty())
        return {};
    return resolveControlUrl(m_rtsp_proto_Info.rtsp_info->url, control);
}

int CRtspClientSessionImpl::play(int track)
{
    void* self = static_cast<void*>(this);
    // The answer to a first SETUP is read on the reactor while the later
    // SETUPs are still being queued here, into the list that answer reads.
    Fundus::CGuard gate(m_gate_mutex);
    if (!media_session) {
        FLUMEN_LOG(logError, "[%p], play media not initialized yet\n", self);
        appendTrace("[play media not initialized yet]");
        return -1;
    }
    if ((m_settings.eventmask & 32) && m_init_ended && m_init_start_time == 0 && m_session_state) {
        m_init_start_time = Fundus::CTime::getCurrentMilliSecond();
        m_session_state->setInitStart(getCurrentTimeString(), m_init_start_time);
        uint32_t record[18] = {1, 60000, 1};
        applyLostFrameRequest(record); // a later play keeps the lost-frame reports
        media_session->setOption(Corsa::mediaConfigLostReport, record, sizeof record);
    }
    // RTP read from a stream connection: the media session is told once per session.
    if (!m_stream_rtp_noted && (packet_type == Corsa::formRtp || packet_type == Corsa::formRtpPrivate ||
                                packet_type == Corsa::formRtpPrivatePayload) &&
        (trans_type == rtspTransTcp || trans_type == rtspTransHttpTunnel)) {
        m_stream_rtp_noted = true;
        const uint32_t one = 1;
        media_session->setOption(Corsa::mediaConfigStreamRtp, &one, sizeof one);
    }
    RtspInfo& info = *m_rtsp_proto_Info.rtsp_info;
    Corsa::CSdpParser& sdp = *m_rtsp_proto_Info.sdp_parser;
    if (track == -1 && info.setupList.empty()) {
        int total = sdp.getMediaTotal();
        if (total <= 0) {
            FLUMEN_LOG(logError, "[%p], invalid sdp, media num is 0!\n", self);
            appendTrace("[invalid sdp, media num is 0]");
            return -1;
        }
        char name[8] = {};
        int sdpPacketType = sdp.getPacketType(name);
        uint32_t mask = m_settings.setup_media_mask;
        int chosen = 0;
        for (int i = 0; i < total; ++i) {
            int type = sdp.getMediaTypeByIndex(i);
            bool take = false;
            if (mask != 0) {
                take = (type == Corsa::sdpMediaVideo && (mask & 1)) || (type == Corsa::sdpMediaAudio && (mask & 2)) ||
                       (type == Corsa::sdpMediaApplication && (mask & 4));
            } else if (sdpPacketType != 0 && !m_settings.setup_extra_media) {
                take = type == Corsa::sdpMediaAudio || type == Corsa::sdpMediaVideo;
                if (!take)
                    FLUMEN_LOG(logInfo, "[%p], dont setup mediaType:%d, mediaIndex:%d\n", self, type, i);
            } else if (type == Corsa::sdpMediaUnknown) {
                FLUMEN_LOG(logInfo, "[%p], unknow mediatype, mediaIndex:%d\n", self, i);
            } else if (type == Corsa::sdpMediaApplication) {
                std::string rtpmap = sdp.getMediaAttrByIndex(i, "rtpmap");
                take = rtpmap.find("stream-assist-frame") != std::string::npos ||
                       rtpmap.find("vnd.onvif.metadata") != std::string::npos;
                if (!take && !rtpmap.empty())
                    FLUMEN_LOG(logInfo, "[%p], unknow media, mediaIndex:%d ,info:%s\n", self, i, redactForLog(rtpmap).c_str());
            } else {
                take = true;
            }
            if (take && send_setup_request(i) == 0)
                ++chosen;
        }
        if (mask != 0 && chosen == 0) {
            FLUMEN_LOG(logError, "[%p], enable sdp media config[%u], but no available media!\n", self, mask);
            appendTrace("[enable sdp media config, but no available media!]");
            m_error_code = RtspClientError::noTrackSelected;
            notifyOwner(MSG_RTSP_FAIL, rtspStatusCode(rtspStatusDestinationProhibited), m_error_code);
            return -1;
        }
    } else if (track >= 0) {
        if (!trackIsSetUp(info, track))
            send_setup_request(track);
        std::string url = trackUrl(track);
        if (!url.empty())
            info.play->url = url;
    }
    send_request(rtspPlay);
    return 0;
}

int CRtspClientSessionImpl::record(int track)
{
    void* self = static_cast<void*>(this);
    // The answer to a first SETUP is read on the reactor while the later
    // SETUPs are still being queued here, into the list that answer reads.
    Fundus::CGuard gate(m_gate_mutex);
    if (!media_session) {
        FLUMEN_LOG(logError, "[%p], record media not initialized yet\n", self);
        appendTrace("[record media not initialized yet]");
        return -1;
    }
    RtspInfo& info = *m_rtsp_proto_Info.rtsp_info;
    Corsa::CSdpParser& sdp = *m_rtsp_proto_Info.sdp_parser;
    if (track >= 0) {
        if (!trackIsSetUp(info, track))
            send_setup_request(track);
        std::string url = trackUrl(track);
        if (!url.empty())
            info.record->url = url;
    } else if (info.setupList.empty()) {
        int total = sdp.getMediaTotal();
        if (total <= 0) {
            FLUMEN_LOG(logError, "[%p], invalid sdp, media num is 0!\n", self);
            appendTrace("[invalid sdp, media num is 0]");
            return -1;
        }
        for (int i = 0; i < total; ++i) {
            if (sdp.getMediaTypeByIndex(i) == Corsa::sdpMediaUnknown) {
                FLUMEN_LOG(logInfo, "[%p], unknow mediatype \n", self);
                continue;
            }
            send_setup_request(i);
        }
    }
    send_request(rtspRecord);
    return 0;
}

int CRtspClientSessionImpl::pause()
{
    {
        Fundus::CGuard guard(m_request_mutex);
        m_rtsp_proto_Info.rtsp_info->play->range.type = Corsa::rangeNone;
    }
    send_request(rtspPause);
    return 0;
}

int CRtspClientSessionImpl::inquirePause()
{
    if (!m_rtsp_proto_Info.rtsp_info) {
        FLUMEN_LOG(logError, "[%p], m_rtsp_proto_Info.rtsp_info is null\n", static_cast<void*>(this));
        appendTrace("[m_rtsp_proto_Info.rtsp_info is null]");
        return -1;
    }
    {
        Fundus::CGuard guard(m_request_mutex);
        m_rtsp_proto_Info.rtsp_info->parameter->body = "Require: Live Pause";
    }
    send_request(rtspGetParameter);
    return 0;
}

int CRtspClientSessionImpl::stop(int track)
{
    RtspInfo& info = *m_rtsp_proto_Info.rtsp_info;
    if (track != -1) {
        std::string url = trackUrl(track);
        if (!url.empty())
            info.teardown->url = url;
    }
    send_request(rtspTeardown);
    return 0;
}

int CRtspClientSessionImpl::setPlayInfo(const Corsa::RangeInfo& range, double rate, bool scale)
{
    RtspInfo& info = *m_rtsp_proto_Info.rtsp_info;
    Fundus::CGuard guard(m_request_mutex);
    info.play->range = range;
    info.play->scale = rate;
    info.play->scaleHeader = scale;
    info.play->speedSet = true;
    return 0;
}

uint32_t CRtspClientSessionImpl::getSsrc(int track)
{
    for (const auto& reply : m_rtsp_proto_Info.rtsp_info->setupReplies)
        if (reply.trackId == track)
            return reply.transport.ssrc;
    return 0xFFFFFFFFu;
}

int CRtspClientSessionImpl::setSetupInfo(int track)
{
    if (track == -1) {
        FLUMEN_LOG(logError, "[%p], invalid mediaIndex %d \n", static_cast<void*>(this), track);
        appendTrace("[invalid mediaIndex]");
        return -1;
    }
    return send_setup_request(track);
}

int CRtspClientSessionImpl::setSdpInfo(const char* text, int length)
{
    void* self = static_cast<void*>(this);
    if (!text || length < 1) {
        FLUMEN_LOG(logError, "[%p], set sdp fail: sdpInfo=%p, sdpLength=%d\n", self, static_cast<const void*>(text),
                   length);
        return -1;
    }
    uint32_t state = m_rtsp_proto_Info.state_machine->getRequestedState();
    if (state != CRtspState::initial && state != CRtspState::described) {
        FLUMEN_LOG(logWarn, "[%p], set sdp fail: the current state(%d) dont allow seting sdpInfo\n", self,
                   static_cast<int>(state));
        return -1;
    }
    std::string sdp(text, strnlen(text, static_cast<size_t>(length)));
    if (m_rtsp_proto_Info.sdp_parser->attach(sdp.c_str()) < 0) {
        FLUMEN_LOG(logError, "[%p], attach sdp fail\n", self);
        return -1;
    }
    m_sdp_text = sdp;
    if (updateTalkSdp(sdp) < 0) {
        FLUMEN_LOG(logError, "[%p], set sdp fail\xA3\xBA" "fail to updateTransformatParam\n", self);
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], The sdp info has updated:\n%s\n", self,
               redactForLog(m_rtsp_proto_Info.sdp_parser->getStream()).c_str());
    return 0;
}

int CRtspClientSessionImpl::getSdpInfo(char* buffer, int& length)
{
    void* self = static_cast<void*>(this);
    std::string text = m_rtsp_proto_Info.sdp_parser->getStream();
    if (m_rtsp_proto_Info.sdp_parser->getMediaTotal() <= 0 && text.empty()) {
        FLUMEN_LOG(logError, "[%p], get sdp fail,sdp is null!\n", self);
        appendTrace("[get sdp fail, sdp is null]");
        return -1;
    }
    if (!buffer || static_cast<int>(text.size()) >= length) {
        FLUMEN_LOG(logError, "[%p], get sdp fail, the sdp length %d longer than bufsize %d!\n", self,
                   static_cast<int>(text.size()), length);
        appendTrace("[get sdp fail,the sdp length longer than bufsize]");
        return -1;
    }
    memcpy(buffer, text.data(), text.size());
    length = static_cast<int>(text.size());
    return 0;
}

int CRtspClientSessionImpl::attachDataProc(int track, const RtspClientDataProc& proc)
{
    void* self = static_cast<void*>(this);
    Fundus::CGuard guard(m_media_mutex);
    if (!media_session) {
        FLUMEN_LOG(logError, "[%p], attach dataproc, media layer not initialized \n", self);
        appendTrace("[attach dataproc, media layer not initialized]");
        return -1;
    }
    m_data_proc = proc;
    return media_session->attach(track, Corsa::MediaFrameProc(&CRtspClientSessionImpl::frameProc, this));
}

int CRtspClientSessionImpl::detachDataProc(int track)
{
    void* self = static_cast<void*>(this);
    Fundus::CGuard guard(m_media_mutex);
    FLUMEN_LOG(logInfo, "[%p], Detach data proc, media session:%p\n", self, static_cast<void*>(media_session));
    if (!media_session) {
        FLUMEN_LOG(logError, "[%p], detach dataproc, media not initialized yet\n", self);
        return -1;
    }
    return media_session->detach(track);
}

int CRtspClientSessionImpl::sendGetParameterText(const std::string& text)
{
    Fundus::CGuard guard(m_param_mutex);
    RtspInfo::Parameter& parameter = m_rtsp_proto_Info.rtsp_info->parameter.get();
    std::string contentType, body;
    {
        Fundus::CGuard recordGuard(m_request_mutex);
        contentType = parameter.contentType;
        body = parameter.body;
        parameter.contentType = "text/parameters";
        parameter.body = text;
    }
    send_request(rtspGetParameter);
    Fundus::CGuard recordGuard(m_request_mutex);
    parameter.contentType = contentType;
    parameter.body = body;
    return 0;
}

} // namespace Ostrel::Flumen
