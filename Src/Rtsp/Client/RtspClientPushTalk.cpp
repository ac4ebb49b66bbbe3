// Sending sessions: push (record) mode with its push source, and the ONVIF
// back channel whose talk source carries the host's audio to the server.
#include "Rtsp/Client/RtspClientSessionImpl.h"

#include "Rtsp/Client/ClientPushFrameCheck.h"
#include "Rtsp/Client/ClientPushStreamSource.h"
#include "Rtsp/Client/ClientTalkStreamSource.h"

#include "FlumenLog.h"

#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Session/MediaSession.h"

#include <new>

namespace Ostrel::Flumen {

namespace {

// What the talk record of the SDP text can hold.
constexpr size_t talkSdpRoom = 5119;

uint32_t talkEncodingOf(const char* payload)
{
    std::string name(payload);
    if (name.find("PCMU") != std::string::npos)
        return 0;
    if (name.find("PCMA") != std::string::npos)
        return 1;
    return 5;
}

} // namespace

int CRtspClientSessionImpl::setPushMode()
{
    if (!m_push_source)
        m_push_source = new (std::nothrow) CClientPushStreamSource(this);
    packet_type = Corsa::formRtp;
    m_push_mode = true;
    return 0;
}

int CRtspClientSessionImpl::sendPushAnnounce()
{
    if (!m_push_source)
        return -1;
    Corsa::TransformatParameterEx param;
    if (m_push_source->getTransformatParam(param) != 0)
        return -1;
    RtspInfo& info = *m_rtsp_proto_Info.rtsp_info;
    info.announce->contentType = "application/sdp";
    info.announce->body = param.text;
    send_request(rtspAnnounce);
    return 0;
}

int CRtspClientSessionImpl::initSdp(const Corsa::CMediaFrame& frame, int mediaIndex)
{
    if (!m_push_mode) {
        FLUMEN_LOG(logError, "[%p], pull mode do not support this function.\n", static_cast<void*>(this));
        return 0;
    }
    return m_push_source ? m_push_source->InitSdp(frame, mediaIndex) : -1;
}

int CRtspClientSessionImpl::put(Corsa::CMediaFrame& frame, int track)
{
    void* self = static_cast<void*>(this);
    if (m_push_mode) {
        // A frame the source refuses (cut short, no such track) is the
        // host's to hear of, not a frame sent.
        return m_push_source ? m_push_source->put(frame, track) : -1;
    }
    Fundus::CGuard guard(m_talk_mutex);
    if (!m_talk_source || m_talk_media_index < 0) {
        FLUMEN_LOG(logError, "[%p], invalid onvif talk media index:%d, or back stream src is null \n", self,
                   m_talk_media_index);
        appendTrace("[invalid onvif talk media index or back stream src is null]");
        return -1;
    }
    frame.setType('A');
    if (!m_stream_modifier)
        return m_talk_source->put(m_talk_media_index, frame);
    // The modifier reads the private header and payload: only whole frames.
    if (const char* fault = hostFrameFault(frame)) {
        FLUMEN_LOG(logError, "[%p], talk frame refused: %s\n", self, fault);
        return -1;
    }
    Corsa::CMediaFrame out;
    bool ok = m_stream_modifier->encode(m_talk_media_index, frame, out);
    if (!ok) {
        std::string text;
        if (m_stream_modifier->getError(false, text)) {
            m_error_code = RtspClientError::streamModifyFailed;
            notifyOwner(MSG_RTSP_FAIL, 0, m_error_code);
        }
    }
    if (ok && out.valid())
        return m_talk_source->put(m_talk_media_index, out);
    FLUMEN_LOG(logError, "[%p], outframe invalid, ret:%d, drop the frame \n", self, ok ? 1 : 0);
    return -1;
}

int CRtspClientSessionImpl::setSdpParser(Corsa::CSdpParser* parser)
{
    std::string text = parser ? parser->getStream() : std::string();
    if (text.empty()) {
        FLUMEN_LOG(logError, "[%p], set sdp fail\xA3\xBAsdpParser=%p\n", static_cast<void*>(this),
                   static_cast<void*>(parser));
        return -1;
    }
    return setSdpInfo(text.c_str(), static_cast<int>(text.size()));
}

// The media session's provider of what a sending session sends.
Corsa::ILiveStreamSource* CRtspClientSessionImpl::getTalkStreamSource(const char*)
{
    if (m_push_mode)
        return m_push_source;
    std::string sdp = m_rtsp_proto_Info.sdp_parser->getStream();
    if (sdp.size() > talkSdpRoom)
        sdp.resize(talkSdpRoom);
    auto* source = new (std::nothrow) COnvifTalkStreamSource(sdp);
    if (!source)
        return nullptr;
    source->setReleaseNotice(COnvifTalkStreamSource::ReleaseNotice(&CRtspClientSessionImpl::onTalkSourceGone, this));
    Fundus::CGuard guard(m_talk_mutex);
    m_talk_source = source;
    return source;
}

void CRtspClientSessionImpl::onTalkSourceGone()
{
    Fundus::CGuard guard(m_talk_mutex);
    m_talk_source = nullptr;
}

int CRtspClientSessionImpl::updateTalkSdp(const std::string& sdp)
{
    Fundus::CGuard guard(m_talk_mutex);
    if (!m_talk_source)
        return 0;
    Corsa::TransformatParameterEx param;
    param.type = Corsa::paramSdpDirectedUrlTracks;
    param.text = sdp.size() > talkSdpRoom ? sdp.substr(0, talkSdpRoom) : sdp;
    return m_talk_source->updateTransformatParam(param);
}

// Finds the back-channel track of the described SDP and tells the host.
// 0 none or told, -1 the host refused the talk.
int CRtspClientSessionImpl::findTalkTrack(bool& found)
{
    found = false;
    if (!m_settings.backchannel)
        return 0;
    Corsa::CSdpParser& sdp = *m_rtsp_proto_Info.sdp_parser;
    for (int i = 0; i < sdp.getMediaTotal(); ++i) {
        if (sdp.getSendRecvAttr(i) != Corsa::sdpSendOnly)
            continue;
        m_talk_media_index = i;
        char payload[64] = {};
        sdp.getPayloadName(i, payload, sizeof payload);
        m_talk_info.trackIndex = static_cast<uint32_t>(i);
        m_talk_info.sampleRate = static_cast<uint32_t>(sdp.getSampleRate(i));
        m_talk_info.channels = static_cast<uint32_t>(sdp.getAudioChannelTotal(i));
        m_talk_info.encoding = talkEncodingOf(payload);
        found = true;
        break;
    }
    if (!found)
        return 0;
    CHostCall hostCall(*this);
    if (hostCall && !m_talk_info_proc.empty() && m_talk_info_proc(m_talk_info) != 0) {
        FLUMEN_LOG(logError, "[%p], onvif talk callback failed. \n", static_cast<void*>(this));
        appendTrace("[onvif talk callback failed]");
        return -1;
    }
    m_backchannel_active = true;
    return 0;
}

} // namespace Ostrel::Flumen
