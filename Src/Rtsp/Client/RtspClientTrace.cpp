// The session tracer of the tracer option: what the session tells it at its
// milestones (connection, first request, PLAY answered, first frames, end).
#include "Rtsp/Client/RtspClientSessionImpl.h"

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
    info.errorCode = rtspClientNoError;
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

} // namespace Ostrel::Flumen
