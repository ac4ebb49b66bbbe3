// Every request leaves through SendRequest: built from the RtspInfo record,
// signed when a Digest challenge is being answered, extended by the host,
// then written to the control connection.
#include "Rtsp/Client/RtspClientSessionImpl.h"
#include "Rtsp/Client/RtspClientLogText.h"

#include "FlumenLog.h"

#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/TransportChannelInterleave.h"
#include "Fundus/Time.h"

namespace Ostrel::Flumen {

int CRtspClientSessionImpl::SendRequest(uint32_t cseq, int method)
{
    void* self = static_cast<void*>(this);
    if (!trans_chn_tcp) {
        FLUMEN_LOG(logInfo, "[%p], sendRequest, CRtspClientSession don't init\n", self);
        return -1;
    }
    RtspInfo& info = *m_rtsp_proto_Info.rtsp_info;
    char* built = m_rtsp_proto_Info.req_parser->getRequest(cseq, static_cast<uint32_t>(method), &info);
    if (!built) {
        FLUMEN_LOG(logError, "[%p], req is null.\n", self);
        failureReport("[req is null]", rtspClientCause(1000), rtspCodeSendFailed);
        return -1;
    }
    info.method = static_cast<uint32_t>(method);
    std::string text(built);
    if (m_authen.GetAuthType() == 2) {
        std::string signedText;
        if (!add_digest_auth(text, signedText)) {
            delete[] built;
            FLUMEN_LOG(logError, "[%p], add_digest_auth failed\n", self);
            failureReport("[add digest auth failed]", rtspClientCause(1000), rtspCodeSendFailed);
            return -1;
        }
        text = signedText;
    }
    if (!m_req_ext_proc.empty()) {
        FLUMEN_LOG(logInfo, "[%p], method %d request add ext info\n", self, method);
        RtspReqExtMsg ext;
        m_req_ext_proc(method, ext);
        if (!ext.lines.empty()) {
            std::string block;
            for (const auto& line : ext.lines)
                block += "\r\n" + line;
            block += "\r\n";
            size_t mark = text.find("\r\n\r\n");
            if (mark == std::string::npos)
                FLUMEN_LOG(logError, "[%p], not found '\\r\\n\\r\\n' mark, add extinfo failed. request :\n%s \n", self,
                           clientLogText(text.c_str()).c_str());
            else
                text.replace(mark, 2, block);
        }
    }
    delete[] built;
    if (method == rtspPlay || method == rtspRecord) {
        Corsa::MediaPlayInfoRequest request;
        request.track = -1;
        request.rangeType = 0;
        Corsa::MediaPlayInfoResponse response;
        Fundus::CGuard guard(m_media_mutex);
        if (!media_session || media_session->playMedia(request, response) != 0) {
            FLUMEN_LOG(logError, "[%p], playMedia failed. \n", self);
            return -1;
        }
    }
    Corsa::CMediaFrame frame(text.size());
    if (!frame.valid() || !frame.append(text.data(), text.size())) {
        failureReport("[trans_chn_tcp is nil or send command failed]", rtspClientCause(1000), rtspCodeSendFailed);
        return -1;
    }
    bool firstSent;
    {
        Fundus::CGuard guard(m_conn_state_mutex);
        firstSent = m_conn_state == rtspConnFirstRequestSent;
    }
    if (firstSent) {
        if (!m_msg_proc.empty())
            m_msg_proc(text.c_str());
        if (!m_msg_proc_ex.empty())
            m_msg_proc_ex(m_msg_user, text.c_str(), nullptr);
    }
    FLUMEN_LOG(logInfo, "[%p], req seq:%u, method:%d \n", self, cseq, method);
    // Logged with every credential blanked.
    FLUMEN_LOG(logInfo, "[%p], CRtspClientSession::SendRequest >>> \n%s \n", self,
               clientLogText(text.c_str()).c_str());
    if (method == rtspPlay && m_first_play_time == 0)
        m_first_play_time = Fundus::CTime::getCurrentMilliSecond();
    doSendCommand(frame);
    return 0;
}

void CRtspClientSessionImpl::doSendCommand(const Corsa::CMediaFrame& frame)
{
    if (trans_chn_tcp && trans_chn_tcp->sendCommand(frame) >= 0)
        return;
    FLUMEN_LOG(logWarn, "[%p], trans_chn_tcp is nil or send command failed.\n", static_cast<void*>(this));
    failureReport("[trans_chn_tcp is nil or send command failed]", rtspClientCause(1000), rtspCodeSendFailed);
}

int CRtspClientSessionImpl::startTalkStream()
{
    if (!m_backchannel_active)
        return 0;
    Fundus::CGuard guard(m_media_mutex);
    return media_session ? media_session->startStreaming(Corsa::MediaFrameProc()) : 0;
}

} // namespace Ostrel::Flumen
