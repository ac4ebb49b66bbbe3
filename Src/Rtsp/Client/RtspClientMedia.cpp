// The media path on the control connection: the interleaved channel that
// cuts RTSP messages and media out of the socket, the media the session
// creates from the SDP, and one SETUP per track.
#include "Rtsp/Client/RtspClientSessionImpl.h"
#include "Util/LogRedact.h"

#include "FlumenLog.h"

#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Separator/RtspSeparator.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/TransportChannelInterleave.h"
#include "Fundus/Time.h"
#include "Tessel/Sock.h"
#include "Tessel/SockAddr.h"

#include <cstring>

namespace Ostrel::Flumen {

// Builds and configures the channel in a local pointer and stores it in trans_chn_tcp as the last
// step but one. After a failure past the first check the member is therefore null, never a
// half-configured channel.
int CRtspClientSessionImpl::create_trans_channel(const Memory::TSharedPtr<Tessel::CSock>& sock, bool flag)
{
    void* self = static_cast<void*>(this);
    if (!sock) {
        FLUMEN_LOG(logError, "[%p], sock args invalid.\n", self);
        appendTrace("[sock args invalid]");
        return -1;
    }
    // The former channel goes before the new one is made, so a failure further down leaves the
    // session without any channel.
    if (trans_chn_tcp) {
        trans_chn_tcp->destroy();
        trans_chn_tcp = nullptr;
    }
    FLUMEN_LOG(logDebug, "[%p], create_trans_channel with fd %d \n", self, sock->GetHandle());
    m_sock_type = sock->GetType();
    if (m_stream_verify)
        m_stream_verify->socketType = m_sock_type;
    getAddr(sock);
    FLUMEN_LOG(logInfo, "[%p], GetID:%ld \n", self, GetID());
    if (m_session_state)
        m_session_state->setSockType(static_cast<uint32_t>(m_sock_type), false);
    fillTracerInfo(sock->GetHandle());
    Corsa::CTransportChannelInterleave* channel = Corsa::CTransportChannelInterleave::create();
    if (!channel) {
        FLUMEN_LOG(logError, "[%p], transport channel create failed.\n", self);
        appendTrace("[transport channel create failed]");
        return -1;
    }
    // The separator goes in before the socket: once the socket is set the
    // reactor may read, and would make a default separator of its own.
    auto* separator = new Corsa::CRtspSeparator();
    // The separator is deleted by hand when the channel refused it. Once it was accepted, the
    // later failure path destroys the channel and leaves the separator alone.
    if (channel->setStreamSeparator(separator, true) != 0) {
        FLUMEN_LOG(logError, "[%p], transport channel set stream separator failed.\n", self);
        appendTrace("[transport channel set stream separator failed]");
        delete separator;
        channel->destroy();
        return -1;
    }
    // Both callbacks are set before the socket for the same reason as the separator: data or an
    // error may arrive as soon as the socket is in.
    channel->setCommandCallback(Corsa::ChannelCommandProc(&CRtspClientSessionImpl::on_recv_command, this));
    if (m_settings.realtime_recv)
        FLUMEN_LOG(logInfo, "[%p], setconfig enable realtime receive \n", self);
    channel->setExceptionCallback(Corsa::ChannelExceptionProc(&CRtspClientSessionImpl::exception_callback, this));
    if (channel->setInterleaveChannelSock(sock, flag) != 0) {
        FLUMEN_LOG(logError, "[%p], transport channel set sock failed.\n", self);
        appendTrace("[transport channel set sock failed]");
        channel->destroy();
        return -1;
    }
    // Sockets of this type get real-time receive whatever the setting says.
    if (m_settings.realtime_recv || m_sock_type == Tessel::CSock::SOCK_TYPE_KWRT) {
        uint8_t on = 1;
        channel->setOption("TransportOptRealTimeRecv", &on, 1);
    }
    // Buffer sizes of 0 or less leave the channel's own values. For TOS 0 is a valid value, so
    // there a negative number means "not set".
    if (m_settings.recv_buf_size > 0)
        channel->setOption("TransportOptRecvBuffer", &m_settings.recv_buf_size, 4);
    if (m_settings.send_buf_size > 0)
        channel->setOption("TransportOptSndBuffer", &m_settings.send_buf_size, 4);
    if (m_settings.tos >= 0)
        channel->setOption("TransportOptTOS", &m_settings.tos, 4);
    int32_t policy = 0;
    // The policy's first four bytes tell whether one was given; if they are zero the option is not
    // set, otherwise the whole record is passed on.
    memcpy(&policy, m_media_transport.recv_policy, sizeof policy);
    if (policy != 0)
        channel->setOption("transportOptRecvPolicy", m_media_transport.recv_policy, sizeof m_media_transport.recv_policy);
    if (m_session_state) {
        // Both start at 0, so the session state gets a defined number even if getOption writes
        // nothing.
        int sendBuf = 0, recvBuf = 0;
        channel->getOption(Corsa::CTransportChannelInterleave::sockSendBuffer, &sendBuf, 4);
        channel->getOption(Corsa::CTransportChannelInterleave::sockRecvBuffer, &recvBuf, 4);
        m_session_state->setSockBufInfo(static_cast<uint32_t>(sendBuf), static_cast<uint32_t>(recvBuf));
    }
    trans_chn_tcp = channel;
    on_trans_chn_create();
    return 0;
}

// The reason packs two numbers: the upper 16 bits choose trace text and cause, the lower 16 are
// only logged. 0x00020005 means main reason 2, extra reason 5. A main reason not listed below is
// reported as a general error.
void CRtspClientSessionImpl::exception_callback(int reason)
{
    if (!enterCallback())
        return;
    void* self = static_cast<void*>(this);
    int main = reason >> 16;
    FLUMEN_LOG(logWarn, "[%p], CRtspClientSessionImpl::exception_callback: content:%s\n", self, redactUrlForLog(m_url_content).c_str());
    FLUMEN_LOG(logInfo, "[%p], client exception_callback mainReason[%d]  extraReason[%d]\n", self, main,
               reason & 0xffff);
    const char* trace = "[exception unknow error]";
    uint32_t cause = RtspClientError::general;
    switch (main) {
    case Corsa::channelRemoteClosed:
        trace = "[remote close connect]";
        cause = RtspClientError::remoteClosed;
        break;
    case Corsa::channelSendError:
        trace = "[send error]";
        cause = RtspClientError::sendError;
        break;
    case Corsa::channelSendTimeout:
        trace = "[send timeout]";
        cause = RtspClientError::sendTimeout;
        break;
    case Corsa::channelSeparateFailed:
        trace = "[separate stream failed]";
        cause = RtspClientError::separationFailed;
        break;
    default:
        break;
    }
    appendTrace(trace);
    // A session already told of its end keeps that cause.
    long owner;
    {
        // The sink's lock is held just long enough to read the id and is free again before
        // notifyOwner is called.
        Fundus::CGuard guard(m_client_sink.mutex);
        owner = m_client_sink.id;
    }
    if (owner != 0)
        m_error_code = cause;
    notifyOwner(MSG_RTSP_FAIL, rtspCodeSendFailed, cause);
    leaveCallback();
}

// Entry point for RTSP messages cut out of the socket. Once enterCallback succeeded, each way out
// has to call leaveCallback, the invalid-frame exit included; when it fails there is nothing to
// undo.
void CRtspClientSessionImpl::on_recv_command(const Corsa::CMediaFrame& frame)
{
    if (!enterCallback())
        return;
    if (!frame.valid() || !frame.getBuffer()) {
        FLUMEN_LOG(logError, "[%p], recv invalid frame, igored...\n", static_cast<void*>(this));
        leaveCallback();
        return;
    }
    uint64_t now = Fundus::CTime::getCurrentMilliSecond();
    // Zero means "not yet". The first message after the first request sets the time once, and
    // later messages leave it; the PLAY times below work alike.
    if (m_first_req_time != 0 && m_first_rsp_time == 0)
        m_first_rsp_time = now;
    if (m_first_play_time != 0 && m_first_play_rsp_time == 0)
        m_first_play_rsp_time = now;
    // The separator hands whole messages; one extra byte keeps the text terminated.
    std::string text(reinterpret_cast<const char*>(frame.getBuffer()), frame.size());
    FLUMEN_LOG(logDebug, "[%p], RtspClient recv message:\n%s\n", static_cast<void*>(this),
               redactForLog(text).c_str());
    recv_rtsp_msg(text.c_str(), static_cast<uint32_t>(text.size()));
    leaveCallback();
}

// Each address is read while its port is still 0. Once a port is known, a later call for another
// socket keeps the stored address.
void CRtspClientSessionImpl::getAddr(const Memory::TSharedPtr<Tessel::CSock>& sock)
{
    if (!sock) {
        FLUMEN_LOG(logError, "[%p], sock invalid \n", static_cast<void*>(this));
        return;
    }
    char text[64];
    if (m_local_port == 0) {
        Tessel::CSockAddrStorage local;
        if (sock->GetLocalAddr(local) == 0) {
            m_local_port = local.GetPort();
            m_local_ip = local.GetIpStr(text, sizeof text) ? text : "";
        }
    }
    if (m_peer_port == 0) {
        Tessel::CSockAddrStorage peer;
        // A peer port of 0 is not accepted, so the next call tries again; report and trace happen
        // on the call that first finds the peer.
        if (sock->GetRemoteAddr(peer) == 0 && peer.GetPort() != 0) {
            m_peer_port = peer.GetPort();
            m_peer_ip = peer.GetIpStr(text, sizeof text) ? text : "";
            if (m_session_state)
                m_session_state->setIpInfo(m_peer_ip.c_str(), m_peer_port, SessionReport::protocolRtsp);
            tracePeer();
        }
    }
}

// Chooses the direction before asking the media session: a talk track sends, as a plain sender if
// it is the one media in the SDP and as a back channel otherwise; push mode sends; the rest
// receives. The media mutex is held throughout, so media_session cannot be replaced by code that
// takes the same lock.
int CRtspClientSessionImpl::create_media()
{
    void* self = static_cast<void*>(this);
    Fundus::CGuard guard(m_media_mutex);
    if (!media_session) {
        FLUMEN_LOG(logError, "[%p], media session not initialized. \n", self);
        appendTrace("[media session not initialized]");
        return -1;
    }
    bool talk = false;
    if (findTalkTrack(talk) < 0)
        return -1;
    Corsa::MediaCreateInfoRequest request;
    request.kind = Corsa::MediaCreateInfoRequest::kindReceive;
    std::string content = m_url_content;
    if (talk) {
        int total = m_rtsp_proto_Info.sdp_parser->getMediaTotal();
        request.kind = total == 1 ? Corsa::MediaCreateInfoRequest::kindSend
                                  : Corsa::MediaCreateInfoRequest::kindSendBackChannel;
        char suffix[64];
        // The channel id and this object's address go into the content, so talk sources of two
        // live sessions for the same URL have different names.
        snprintf(suffix, sizeof suffix, "&talkbackChannelId=%dE_%p", m_talkback_channel_id, self);
        content += suffix;
    } else if (m_push_mode) {
        request.kind = Corsa::MediaCreateInfoRequest::kindSend;
    }
    if (request.kind != Corsa::MediaCreateInfoRequest::kindReceive)
        request.liveCreate = Corsa::LiveSourceCreateProc(&CRtspClientSessionImpl::getTalkStreamSource, this);
    // The request keeps a bare pointer into the local string, so content must not change after
    // this line and has to live until createMedia returns.
    request.content = content.c_str();
    request.flag = 0;
    request.standardPacking = 1;
    request.flag2 = 1;
    return media_session->createMedia(request);
}

// Checks the track, records its setup and sends one SETUP. A result of 0 means it was handed to
// send_request, which reports a refusal itself.
int CRtspClientSessionImpl::send_setup_request(int track)
{
    void* self = static_cast<void*>(this);
    RtspInfo& info = *m_rtsp_proto_Info.rtsp_info;
    int total = m_rtsp_proto_Info.sdp_parser->getMediaTotal();
    bool duplicate = false;
    // A track may be set up once. With three media the indexes 0 to 2 are valid; when the SDP
    // lists none, -1 is the one accepted value and stands for the whole stream.
    for (const auto& setup : info.setupList)
        duplicate = duplicate || setup.trackId == track;
    if ((total > 0 && (duplicate || track < 0 || track >= total)) || (total <= 0 && track != -1)) {
        FLUMEN_LOG(logError, "[%p], check media index failed. \n", self);
        appendTrace("[check media index failed]");
        return -1;
    }
    if (packet_type == Corsa::formNotGiven) {
        FLUMEN_LOG(logError, "[%p], CRtspClientSessionImpl::send_setup_request >>> packet_type error. \n", self);
        packet_type = Corsa::formRtp;
    }
    if (set_setup_info(track) == -1) {
        FLUMEN_LOG(logError, "[%p], set setup info failed. \n", self);
        appendTrace("[set setup info failed]");
        return -1;
    }
    // The transports copy the control attribute; the request goes to the
    // URL it resolves to ("*" and absolute paths included).
    std::string url = trackUrl(track);
    // An empty result from trackUrl leaves the URL that set_setup_info recorded.
    for (auto& setup : info.setupList)
        if (setup.trackId == track && !url.empty())
            setup.url = url;
    send_request(rtspSetup);
    return 0;
}

// Tells the teardown of one track from that of the whole session by its URL. With tracks 0 and 1
// set up, a teardown of track 1 removes its setup and returns 1 with the state machine untouched;
// one of track 0 then empties the list and goes on to the reset. A result of 0 means the state
// machine had already ended.
int CRtspClientSessionImpl::deal_teardown_rsp()
{
    RtspInfo& info = *m_rtsp_proto_Info.rtsp_info;
    Corsa::CSdpParser& sdp = *m_rtsp_proto_Info.sdp_parser;
    for (int i = 0; i < sdp.getMediaTotal(); ++i) {
        // Without a control of its own, or with "*", a track shares the session's URL and cannot
        // be singled out.
        std::string control = sdp.getMediaAttrByIndex(i, "control");
        if (control.empty() || control == "*" || info.teardown->url != trackUrl(i))
            continue;
        // The URL matched this track, so its SETUP record goes; as long as others remain, the
        // session carries on.
        info.setupList.remove_if([i](const RtspSetupInfo& setup) { return setup.trackId == i; });
        if (!info.setupList.empty())
            return 1;
        break;
    }
    int former = m_rtsp_proto_Info.state_machine->reset();
    if (former == CRtspState::ended) {
        FLUMEN_LOG(logDebug, "[%p], deal_teardown_rsp RtspState::S_FINISH!\n", static_cast<void*>(this));
        return 0;
    }
    return 1;
}

} // namespace Ostrel::Flumen
