// Frames leave the client here, after the stream decryption; and the three
// reporting paths every part of the client uses: owner messages, session
// state reports, and the bounded trace texts.
#include "Rtsp/Client/RtspClientSessionImpl.h"

#include "Rtsp/RtspDefs.h"

#include "FlumenLog.h"

#include "Corsa/OXFrame.h"
#include "Corsa/Session/MediaSession.h"
#include "Fundus/Time.h"
#include "Util/SessionTracer.h"

#include <cstring>

namespace Ostrel::Flumen {

namespace {
constexpr size_t traceLimit = 2048;
constexpr int sdpFrameType = 115;
} // namespace

void CRtspClientSessionImpl::frameProc(int track, Corsa::CMediaFrame& frame)
{
    void* self = static_cast<void*>(this);
    if (m_data_proc.empty()) {
        FLUMEN_LOG(logError, "[%p], invalid data proc\n", self);
        return;
    }
    sdp_callback(track);
    if (m_stream_checker)
        m_stream_checker->consumeStream();
    if (m_decrypt_enabled && m_stream_modifier) {
        if (!m_key_checked) {
            int checked = m_stream_modifier->checkKey(track, frame);
            if (checked <= 0)
                m_key_checked = true;
            if (checked < 0) {
                m_key_mismatch = true;
                FLUMEN_LOG(logWarn, "[%p], notify check key faild state messgae\n", self);
                m_error_code = RtspClientError::keyCheckFailed;
                notifyOwner(MSG_RTSP_FAIL, rtspCodeAuthExhausted, m_error_code);
                return;
            }
        }
        if (m_key_mismatch) {
            FLUMEN_LOG(logDebug, "[%p], encrypt key mismatch, drop the frame\n", self);
            return;
        }
        Corsa::CMediaFrame out;
        bool decoded = m_stream_modifier->decode(track, frame, out);
        // A frame whose decryption failed never reaches the host, not even
        // when the modifier left something in the output.
        if (!decoded || !out.valid()) {
            FLUMEN_LOG(logError, "[%p], outframe invalid, ret:%d, drop the frame \n", self, decoded ? 1 : 0);
            return;
        }
        callDataProc(track, out);
        return;
    }
    if (m_decrypt_enabled && m_vk_exchange) {
        Corsa::CMediaFrame out;
        bool decoded = decodeVideoKeyFrame(frame, out);
        if (!decoded || !out.valid()) {
            FLUMEN_LOG(logError, "[%p], outframe invalid, ret:%d, drop the frame \n", self, decoded ? 1 : 0);
            return;
        }
        callDataProc(track, out);
        return;
    }
    callDataProc(track, frame);
}

void CRtspClientSessionImpl::sdp_callback(int track)
{
    if (!m_sdp_frame_pending)
        return;
    m_sdp_frame_pending = false;
    const std::string& text = m_rtsp_proto_Info.rtsp_info->describe->sdp.body;
    if (text.empty())
        return;
    Corsa::COXFrame header;
    header.SetFrameType(sdpFrameType);
    int headerLength = 0;
    int total = header.SetLength(static_cast<int>(text.size()), headerLength);
    if (headerLength < 1 || total < 1 || total <= static_cast<int>(text.size()))
        return;
    Corsa::CMediaFrame frame(static_cast<size_t>(total));
    if (!frame.valid() || !frame.resize(static_cast<size_t>(total)))
        return;
    memcpy(frame.getBuffer() + headerLength, text.data(), text.size());
    if (header.Make(frame.getBuffer(), total) != headerLength)
        return;
    FLUMEN_LOG(logInfo, "[%p], on sdp frame, len:%d \n", static_cast<void*>(this), total);
    callDataProc(track, frame);
}

long CRtspClientSessionImpl::takeOwner(bool clear)
{
    Fundus::CGuard guard(m_client_sink.mutex);
    long id = m_client_sink.id;
    if (clear)
        m_client_sink.id = 0;
    return id;
}

int CRtspClientSessionImpl::notifyOwner(unsigned int msg, uint32_t code, uint32_t cause)
{
    long owner = takeOwner(msg == MSG_RTSP_FAIL);
    if (owner == 0)
        return 0;
    dealSessionStat(msg, cause);
    NotifySerial(owner, msg, static_cast<long>(code), 0);
    return 0;
}

void CRtspClientSessionImpl::dealSessionStat(unsigned int msg, uint32_t cause)
{
    FLUMEN_LOG(logInfo, "[%p], client recv msg[%#x]  main_error[%u]  sub_error[%u]\n", static_cast<void*>(this), msg,
               cause >> 16, cause & 0xffff);
    if (!m_session_state)
        return;
    if (msg == MSG_RTSP_FAIL && (m_settings.eventmask & 6)) {
        std::string trace;
        {
            Fundus::CGuard guard(m_trace_mutex);
            if (m_trace_text.size() < traceLimit)
                m_trace_text += m_cmd_stat_text;
            trace = m_trace_text;
        }
        m_session_state->setExitStat(getCurrentTimeString(), cause, trace.c_str());
    } else if (msg == MSG_RTSP_PLAY && (m_settings.eventmask & 33)) {
        m_session_state->setInitstat("dealplay", Fundus::CTime::getCurrentMilliSecond());
    }
}

void CRtspClientSessionImpl::appendTrace(const char* text)
{
    if (!text || !(m_settings.eventmask & 6))
        return;
    Fundus::CGuard guard(m_trace_mutex);
    if (m_trace_text.size() < traceLimit)
        m_trace_text += text;
}

int CRtspClientSessionImpl::getErrorNO(uint32_t* code)
{
    if (!code) {
        FLUMEN_LOG(logError, "[%p], errCode is NULL \n", static_cast<void*>(this));
        return -1;
    }
    *code = m_error_code.load();
    return 0;
}

int CRtspClientSessionImpl::GetStatisticInfo(int& kind, uint64_t& first, uint64_t& second)
{
    Fundus::CGuard guard(m_media_mutex);
    if (!media_session) {
        FLUMEN_LOG(logError, "[%p], media_session invalid \n", static_cast<void*>(this));
        return -1;
    }
    if (!m_settings.flow_enable)
        return 0;
    int totals = 2;
    uint64_t bytes = 0, count = 0;
    media_session->GetStatisticInfo(totals, bytes, count);
    if (bytes < m_last_flow_bytes || count < m_last_flow_count)
        return 0;
    first = count - m_last_flow_count;
    second = bytes - m_last_flow_bytes;
    m_last_flow_count = count;
    m_last_flow_bytes = bytes;
    if (m_backchannel_active || m_settings.stream_type == SessionTraceInfo::mediaTalk)
        kind = 0;
    else if (m_settings.stream_type == SessionTraceInfo::mediaLive ||
             m_settings.stream_type == SessionTraceInfo::mediaPlayback)
        kind = m_settings.stream_type;
    return 0;
}

int CRtspClientSessionImpl::getRtpStatInfo(int track, Corsa::RtpStatistics& stats)
{
    Fundus::CGuard guard(m_media_mutex);
    if (!media_session) {
        FLUMEN_LOG(logError, "[%p], invalid media session(%p)\n", static_cast<void*>(this), nullptr);
        return -1;
    }
    return media_session->getRtpStatInfo(track, stats);
}

int CRtspClientSessionImpl::setRtpStatEx(bool on)
{
    Fundus::CGuard guard(m_media_mutex);
    if ((packet_type == Corsa::formRtpPrivate || packet_type == Corsa::formRtp) && media_session) {
        uint8_t value = on ? 1 : 0;
        media_session->setOption(Corsa::mediaConfigRtpStatisticsEx, &value, 1);
        return 0;
    }
    FLUMEN_LOG(logError, "[%p], setRtpConfig failed packet_type:%d, media_session:%p. \n", static_cast<void*>(this),
               packet_type, static_cast<void*>(media_session));
    return -1;
}

} // namespace Ostrel::Flumen
