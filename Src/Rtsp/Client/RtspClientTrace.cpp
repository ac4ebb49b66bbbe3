// The session tracer of the tracer option: what the session tells it at its
// milestones (connection, first request, PLAY answered, first frames, end).
#include "Rtsp/Client/RtspClientSessionImpl.h"

#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/SessionRecords.h"
#include "Util/SessionTracer.h"

namespace Ostrel::Flumen {

void CRtspClientSessionImpl::fillTracerInfo(int fd)
{
    if (!m_tracer)
        return;
    SessionTraceInfo& info = m_tracer->info();
    info.traceId = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));
    info.url = m_url;
    info.streamProtocol = SessionTraceInfo::protocolRtsp;
    info.mode = m_push_mode ? TraceMode::clientPush : TraceMode::clientPlay;
    info.paasStreamId = m_stream_info.stream_id;
    info.paasSessionId = m_stream_info.request_info;
    info.mediaKind = m_settings.stream_type;
    info.errorCode = RtspClientError::none;
    info.sockFd = fd;
    m_tracer->tracerInit();
}

void CRtspClientSessionImpl::tracePeer()
{
    if (!m_tracer)
        return;
    SessionTraceInfo& info = m_tracer->info();
    info.transport = static_cast<uint32_t>(m_sock_type);
    info.remoteIp = m_peer_ip;
    info.remotePort = m_peer_port;
}

void CRtspClientSessionImpl::traceEvent(TraceMilestone milestone)
{
    if (!m_tracer)
        return;
    switch (milestone) {
    case traceFirstRequest:
        m_tracer->tracerSendFirstReq();
        break;
    case tracePlayAnswered:
        if (m_trace_play_reported)
            return;
        m_trace_play_reported = true;
        m_tracer->tracerRecvLastRsp();
        break;
    case traceFirstVideo:
        m_tracer->tracerRecvFirstIFrame();
        break;
    case traceFirstAudio:
        m_tracer->tracerRecvFirstAFrame();
        break;
    case traceClose:
        m_tracer->info().errorCode = m_error_code.load();
        m_tracer->tracerClose();
        break;
    }
}

void CRtspClientSessionImpl::onFirstIFrameTraceLevel()
{
    // Standard RTP carries the servers' trace information in the answer to
    // a keep-alive, which goes out at once; any other packing has it
    // already, and the owner is told once the initial phase has ended.
    char name[8] = {};
    Corsa::CSdpParser* sdp = m_rtsp_proto_Info.sdp_parser;
    if (sdp && sdp->getPacketType(name) == Corsa::sdpPacketRtp) {
        check_send_alive();
        return;
    }
    if (m_init_ended && !m_trace_info_posted) {
        m_trace_info_posted = true;
        notifyOwner(MSG_RTSP_TRACEINFO, 0, 0);
    }
}

void CRtspClientSessionImpl::copyFirstIFrameInfo(const uint32_t* values)
{
    m_tracer->takeFirstIFrame(values);
}

void CRtspClientSessionImpl::traceRecvStatistics()
{
    if (!media_session)
        return;
    Corsa::RecvJitterStat stat;
    if (media_session->getOption(2, &stat, static_cast<int>(sizeof stat)) != 0)
        return;
    SessionTraceInfo& info = m_tracer->info();
    info.lostCount = stat.lostCount;
    info.lostFrames = stat.lostFrames;
    info.maxInterval = stat.maxInterval;
    info.jitterThresholds = stat.jitterThresholds;
    info.jitterCounts = stat.jitterCounts;
    m_tracer->tracerVideoRecvJitter();
}

} // namespace Ostrel::Flumen
