// Every request leaves through SendRequest: built from the RtspInfo record,
// signed when a Digest challenge is being answered, extended by the host,
// then written to the control connection.
#include "Rtsp/Client/RtspClientSessionImpl.h"
#include "Util/LogRedact.h"

#include "Rtsp/RtspDefs.h"

#include "FlumenLog.h"

#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/TransportChannelInterleave.h"
#include "Fundus/Time.h"

namespace Ostrel::Flumen {

// Hands out the next CSeq and steps it under the lock, so two threads cannot draw the same number:
// with nextCSeq at 5 the caller gets 5 and 6 is left. The constructor gives this method to the
// state machine as its number source.
uint32_t CRtspClientSessionImpl::takeWireCseq()
{
    Fundus::CGuard guard(m_cseq_mutex);
    return m_rtsp_proto_Info.rtsp_info->nextCSeq++;
}

// Remembers a CSeq for takeUserMessageAnswer. The 17th entry pushes out the oldest, whose answer
// is then no longer recognised.
void CRtspClientSessionImpl::noteUserMessage(uint32_t cseq)
{
    Fundus::CGuard guard(m_cseq_mutex);
    // Servers that never answer must not make the list grow.
    if (m_user_msg_cseqs.size() >= 16)
        m_user_msg_cseqs.pop_front();
    m_user_msg_cseqs.push_back(cseq);
}

// Answers true once per noted CSeq, since the match is erased.
bool CRtspClientSessionImpl::takeUserMessageAnswer(uint32_t cseq)
{
    Fundus::CGuard guard(m_cseq_mutex);
    for (auto it = m_user_msg_cseqs.begin(); it != m_user_msg_cseqs.end(); ++it) {
        if (*it == cseq) {
            m_user_msg_cseqs.erase(it);
            return true;
        }
    }
    return false;
}

void CRtspClientSessionImpl::setWireCseq(uint32_t next)
{
    Fundus::CGuard guard(m_cseq_mutex);
    m_rtsp_proto_Info.rtsp_info->nextCSeq = next;
}

// Returns 0 once the request has been passed to doSendCommand; a write that fails there is told
// through failureReport, not through the result.
int CRtspClientSessionImpl::SendRequest(uint32_t cseq, int method)
{
    void* self = static_cast<void*>(this);
    if (method == alive_method && m_alive_timer)
        m_alive_seq = cseq;
    if ((m_settings.eventmask & 6) && m_session_state && method != rtspTeardown && method >= 0 && method < 10) {
        char stat[128];
        snprintf(stat, sizeof stat, "[cmdstat: send req seq:%u, method:%s]", cseq, RtspMessageNames[method]);
        Fundus::CGuard guard(m_trace_mutex);
        // The limit is tested before the append, so the text may end somewhat above it: 2047 plus
        // a full 127 gives 2174.
        if (m_cmd_stat_text.size() < 2048)
            m_cmd_stat_text += stat;
    }
    if (!trans_chn_tcp) {
        FLUMEN_LOG(logInfo, "[%p], sendRequest, CRtspClientSession don't init\n", self);
        return -1;
    }
    RtspInfo& info = *m_rtsp_proto_Info.rtsp_info;
    char* built;
    {
        // info.method changes under the same lock as the building, and not at all when no request
        // was built.
        Fundus::CGuard guard(m_request_mutex);
        built = m_rtsp_proto_Info.req_parser->getRequest(cseq, static_cast<uint32_t>(method), &info);
        if (built)
            info.method = static_cast<uint32_t>(method);
    }
    if (!built) {
        FLUMEN_LOG(logError, "[%p], req is null.\n", self);
        failureReport("[req is null]", RtspClientError::general, rtspCodeSendFailed);
        return -1;
    }
    // A copy, because the signature and the host's lines change the length. The built buffer still
    // belongs to this method and needs delete[], on the failing path below as well as on the
    // normal one.
    std::string text(built);
    if (m_authen.GetAuthType() == CRtspClientAuthenImpl::schemeDigest) {
        std::string signedText;
        if (!add_digest_auth(text, signedText)) {
            delete[] built;
            FLUMEN_LOG(logError, "[%p], add_digest_auth failed\n", self);
            failureReport("[add digest auth failed]", RtspClientError::general, rtspCodeSendFailed);
            return -1;
        }
        text = signedText;
    }
    CHostCall hostCall(*this);
    if (hostCall && !m_req_ext_proc.empty()) {
        FLUMEN_LOG(logInfo, "[%p], method %d request add ext info\n", self, method);
        RtspReqExtMsg ext;
        m_req_ext_proc(static_cast<Corsa::RtspMethod>(method), ext);
        if (!ext.lines.empty()) {
            std::string block;
            for (const auto& line : ext.lines)
                block += "\r\n" + line;
            block += "\r\n";
            // The block replaces the first half of the blank-line mark: "CSeq: 3\r\n\r\n" with the
            // line "A: 1" becomes "CSeq: 3\r\nA: 1\r\n\r\n", so one blank line still closes the
            // header.
            size_t mark = text.find("\r\n\r\n");
            if (mark == std::string::npos)
                FLUMEN_LOG(logError, "[%p], not found '\\r\\n\\r\\n' mark, add extinfo failed. request :\n%s \n", self,
                           redactForLog(text).c_str());
            else
                text.replace(mark, 2, block);
        }
    }
    delete[] built;
    // The media session is started before PLAY or RECORD goes out, so it is ready for data that
    // may follow at once. If it does not start, the request is not sent.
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
        failureReport("[trans_chn_tcp is nil or send command failed]", RtspClientError::general, rtspCodeSendFailed);
        return -1;
    }
    bool firstSent;
    {
        // Read under the lock but acted on without it, so the host's procedure does not run while
        // the state is locked. SendFirstCmd sets this state after its own request, which is
        // therefore not shown.
        Fundus::CGuard guard(m_conn_state_mutex);
        firstSent = m_conn_state == rtspConnFirstRequestSent;
    }
    if (firstSent) {
        callMsgProcs(text.c_str());
    }
    FLUMEN_LOG(logInfo, "[%p], req seq:%u, method:%d \n", self, cseq, method);
    // Logged with every credential blanked.
    FLUMEN_LOG(logInfo, "[%p], CRtspClientSession::SendRequest >>> \n%s \n", self,
               redactForLog(text).c_str());
    // Later PLAY requests keep the time of the first.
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
    failureReport("[trans_chn_tcp is nil or send command failed]", RtspClientError::general, rtspCodeSendFailed);
}

int CRtspClientSessionImpl::startTalkStream()
{
    // Without a backchannel or a media session there is nothing to start, and that counts as
    // success.
    if (!m_backchannel_active)
        return 0;
    Fundus::CGuard guard(m_media_mutex);
    return media_session ? media_session->startStreaming(Corsa::MediaFrameProc()) : 0;
}

} // namespace Ostrel::Flumen
