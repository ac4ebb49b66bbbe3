// Weak defaults of the engine's delivery, reporting and range helpers, so
// that the connection, request and reply code links and runs on its own.
// The full versions (frame delivery, session-state reports, outgoing media)
// are strong definitions and replace these at link time; delete this file
// once they have all landed.
#include "Http/HttpOx/Client/HttpClientSessionImpl.h"

#include "FlumenLog.h"
#include "Http/Protocol/HttpHelper.h"
#include "Rtsp/RtspDefs.h"
#include "Util/SessionTracer.h"

#include "Fundus/Time.h"

#include <cstdio>

#define FLUMEN_WEAK __attribute__((weak))

namespace Ostrel::Flumen {

FLUMEN_WEAK void CHttpClientSessionImpl::appendTrace(const char* text)
{
    if ((m_streamInfo.eventMask & (HttpClientEventMask::disconnect | HttpClientEventMask::startFailure)) == 0)
        return;
    Fundus::CGuard guard(m_errorTextMutex);
    if (m_errorText.size() < httpClientErrorTextLimit)
        m_errorText += text;
}

FLUMEN_WEAK void CHttpClientSessionImpl::dealSessionStat(uint32_t notice, uint32_t value)
{
    FLUMEN_LOG(logInfo, "[%p], client recv msg[%#x]  main_error[%u]  sub_error[%u]\n", static_cast<void*>(this),
               notice, value >> 16, value & 0xFFFF);
    uint32_t mask = m_streamInfo.eventMask;
    if (notice == HttpClientNotice::failed &&
        (mask & (HttpClientEventMask::disconnect | HttpClientEventMask::startFailure)) != 0 && m_sessionState) {
        std::string now = getCurrentTimeString();
        std::string text;
        {
            Fundus::CGuard guard(m_errorTextMutex);
            if (m_errorText.size() < httpClientErrorTextLimit)
                m_errorText += m_cmdStat;
            text.swap(m_errorText);
        }
        m_sessionState->setExitStat(now, value, text.c_str());
    }
}

FLUMEN_WEAK void CHttpClientSessionImpl::getAddr(const Memory::TSharedPtr<Tessel::CSock>& sock)
{
    if (!sock) {
        FLUMEN_LOG(logError, "[%p], sock invalid \n", static_cast<void*>(this));
        return;
    }
    char text[128];
    if (m_localPort == 0) {
        Tessel::CSockAddrStorage local;
        if (sock->GetLocalAddr(local) == 0) {
            m_localPort = local.GetPort();
            if (local.GetIpStr(text, sizeof(text)) != nullptr)
                m_localIp = text;
        }
    }
    if (m_peerPort == 0) {
        Tessel::CSockAddrStorage peer;
        if (sock->GetRemoteAddr(peer) == 0 && peer.GetPort() != 0) {
            m_peerPort = peer.GetPort();
            if (peer.GetIpStr(text, sizeof(text)) != nullptr)
                m_peerIp = text;
        } else {
            m_peerPort = m_serverPort;
            m_peerIp = m_serverIp;
        }
        if (m_sessionState)
            m_sessionState->setIpInfo(m_peerIp.c_str(), m_peerPort, 5);
    }
}

FLUMEN_WEAK void CHttpClientSessionImpl::initTracer(int sockType, int sockFd)
{
    if (m_tracer == nullptr)
        return;
    SessionTraceInfo& info = m_tracer->info();
    info.streamProtocol = SessionTraceInfo::protocolRtsv;
    info.mode = m_stream_mode == HttpClientStreamMode::push ? 1 : 0;
    info.transport = static_cast<uint32_t>(sockType);
    info.remoteIp = m_peerIp;
    info.remotePort = m_peerPort;
    info.url = m_url;
    info.paasStreamId = m_streamIdCopy;
    info.paasSessionId = m_streamInfo.requestId;
    info.mediaKind = getTraceKind(m_stream_type, m_trackidFlags);
    info.errorCode = HttpClientError::sessionStarting;
    info.sockFd = sockFd;
    m_tracer->tracerInit();
}

FLUMEN_WEAK void CHttpClientSessionImpl::appendTraceInfoBody(CHttpHelper& builder)
{
    (void)builder;
}

FLUMEN_WEAK int CHttpClientSessionImpl::getTraceKind(uint32_t type, uint32_t flags)
{
    switch (type) {
    case HttpClientStreamType::live: return 1;
    case HttpClientStreamType::playback: return 2;
    case HttpClientStreamType::talk: return 4;
    case HttpClientStreamType::download: return 3;
    case HttpClientStreamType::visualTalk:
        return (flags & HttpClientTrack::video) != 0 ? 1 : (flags & HttpClientTrack::talkAudio) != 0 ? 4 : 0;
    default: return 0;
    }
}

FLUMEN_WEAK int CHttpClientSessionImpl::appendRangeInfo(CHttpHelper& builder, const httpOxRangeInfo& range)
{
    int result = -1;
    char text[128];
    if (range.rangeType == 0 || range.rangeType == 1) {
        if (range.rangeStart >= 0.0) {
            const char* closed = range.rangeType == 0 ? "npt=%.6f-%.6f" : "frame_rseq=%.0f-%.0f";
            const char* open = range.rangeType == 0 ? "npt=%.6f-" : "frame_rseq=%.0f-";
            if (range.rangeEnd > 0.0)
                std::snprintf(text, sizeof(text), closed, range.rangeStart, range.rangeEnd);
            else
                std::snprintf(text, sizeof(text), open, range.rangeStart);
            result = builder.appendHead("Range", text);
        }
    }
    if (range.speed == 0.0f)
        return result;
    std::snprintf(text, sizeof(text), "%.6f", static_cast<double>(range.speed));
    return builder.appendHead(range.useScale != 0 ? "Scale" : "Speed", text);
}

FLUMEN_WEAK void CHttpClientSessionImpl::frameProc(int mediaIndex, Corsa::CMediaFrame& frame)
{
    if (m_checker)
        m_checker->consumeStream();
    deliverFrame(mediaIndex, frame);
}

FLUMEN_WEAK int CHttpClientSessionImpl::deliverFrame(int mediaIndex, Corsa::CMediaFrame& frame)
{
    if (!m_dataProc.proc.empty()) {
        m_dataProc.proc(mediaIndex, frame);
        return 0;
    }
    if (!m_dataProc.procExt.empty()) {
        StreamFeedbackInfo feedback;
        return m_dataProc.procExt(mediaIndex, frame, feedback);
    }
    FLUMEN_LOG(logError, "[%p], invalid data proc\n", static_cast<void*>(this));
    return -1;
}

FLUMEN_WEAK void CHttpClientSessionImpl::onSwitchLevelEvent(int level)
{
    (void)level;
}

} // namespace Ostrel::Flumen
