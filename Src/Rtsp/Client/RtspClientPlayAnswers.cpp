// SETUP, PLAY, PAUSE and GET_PARAMETER answers: a track configured on the
// media session per SETUP, streaming and keep-alive started by PLAY.
#include "Rtsp/Client/RtspClientSessionImpl.h"

#include "MediaAdapter/MediaAdapterFactory.h"
#include "MediaAdapter/MikeyAdapter.h"
#include "MediaAdapter/MikeyAdapterParameter.h"
#include "Rtsp/TransformatFactory.h"

#include "FlumenLog.h"

#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/TransportChannelInterleave.h"
#include "Fundus/Time.h"

namespace Ostrel::Flumen {

// Turns the newest SETUP reply into a configured track: direction and channels, packet form,
// configMedia, then the interleaved channels and SRTP keys, and last on_setup_rsp. A result of -1
// stops the sequence for this answer.
int CRtspClientSessionImpl::deal_setup_rsp(uint32_t cseq, uint32_t status)
{
    void* self = static_cast<void*>(this);
    // This comes first because a redirect resets rtsp_info, leaving no setup to work on. A
    // redirect that was handled well also returns -1, since this answer configures nothing.
    if (redirect(status) != redirectNotNeeded) {
        FLUMEN_LOG(logError, "[%p], deal setup rsp failed.\n", self);
        appendTrace("[deal setup rsp failed]");
        return -1;
    }
    FLUMEN_LOG(logDebug, "[%p], deal_setup_rsp packet_type %d \n", self, packet_type);
    RtspInfo& info = *m_rtsp_proto_Info.rtsp_info;
    if (info.setupReplies.empty() || info.setupList.empty()) {
        // An answer that matched no SETUP of ours configures nothing.
        FLUMEN_LOG(logError, "[%p], deal setup rsp without setup record. \n", self);
        appendTrace("[deal setup rsp without setup record]");
        return -1;
    }
    const RtspSetupReply& reply = info.setupReplies.back();
    int track = reply.trackId;
    Corsa::CSdpParser& sdp = *m_rtsp_proto_Info.sdp_parser;
    // The attribute is looked up by SDP index, so it is read before push mode replaces the index
    // with the track id from the media URL.
    int sendRecv = sdp.getSendRecvAttr(track);
    if (m_push_mode)
        track = Corsa::CSdpParser::getTrackIdByURL(sdp.getMediaURLByIndex(track));
    // Push mode sends on each track; otherwise a track sends when the back channel is enabled and
    // the SDP marks it send-only.
    bool send = m_push_mode || (m_settings.backchannel && sendRecv == Corsa::sdpSendOnly);
    Corsa::MediaConfigInfoRequest request;
    request.track = track;
    request.direction = send ? Corsa::MediaConfigInfoRequest::directionSend
                             : Corsa::MediaConfigInfoRequest::directionReceive;
    request.ch1 = static_cast<int32_t>(reply.transport.clientRtpPort);
    request.ch2 = static_cast<int32_t>(reply.transport.clientRtcpPort);
    if (send && trans_type == rtspTransTcp && packet_type == Corsa::formPrivateFrame) {
        // Interleaved channels come in pairs, so the first channel halved gives the track:
        // channels 4 and 5 belong to track 2.
        request.track = request.ch1 / 2;
        if (!m_push_mode) {
            // The talk frames go out on the channel pair the server took.
            Fundus::CGuard guard(m_talk_mutex);
            m_talk_media_index = request.track;
            m_talk_info.trackIndex = static_cast<uint32_t>(request.track);
        }
    } else if (m_push_mode && trans_type == rtspTransTcp && packet_type == Corsa::formRtpPrivatePayload) {
        request.track = request.ch1 / 2;
    }
    if (trans_type == rtspTransUdp || trans_type == rtspTransMulticast) {
        // Over UDP the reply's values are ports, so channel numbers are derived from the track
        // instead: track 1 gets 2 and 3.
        request.ch1 = request.track * 2;
        request.ch2 = request.ch1 + 1;
    }
    // The private frame form depends on the transport: interleaved on TCP, wrapped in RTP on UDP
    // and multicast, and an error on any other. The private payload form is treated as private
    // RTP, and other forms pass unchanged.
    int form = packet_type;
    if (packet_type == Corsa::formPrivateFrame) {
        if (trans_type == rtspTransTcp) {
            form = Corsa::formPrivateInterleaved;
        } else if (trans_type == rtspTransUdp || trans_type == rtspTransMulticast) {
            form = Corsa::formRtpPrivate;
        } else {
            FLUMEN_LOG(logError, "[%p], deal setup rsp trans_type = %d failed.\n", self, trans_type);
            appendTrace("[deal setup rsp trans_type failed]");
            return -1;
        }
    } else if (packet_type == Corsa::formRtpPrivatePayload) {
        form = Corsa::formRtpPrivate;
    }
    request.packetForm = form;
    request.maxPacket = 1460;
    if (packet_type == Corsa::formPrivateFrame || packet_type == Corsa::formRtpPrivatePayload) {
        Corsa::TransformatCreateProc proc(&CTransformatFactory::createTransformat);
        if (send)
            request.sendTransformat = proc;
        else
            request.recvTransformat = proc;
    }
    request.sdp = m_sdp_param;
    // Statistics stay off unless the track is RTP, not multicast, and neither the back channel nor
    // gb_require is set.
    request.statistics = 0;
    if (trans_type != rtspTransMulticast && !m_settings.backchannel && !m_settings.gb_require &&
        (form == Corsa::formRtpPrivate || form == Corsa::formRtp))
        request.statistics = m_settings.statistics_flag;
    Corsa::MediaConfigInfoResponse response;
    bool configured = false;
    {
        // The lock ends with this block, so failureReport below runs without the media mutex.
        Fundus::CGuard guard(m_media_mutex);
        if (!media_session) {
            FLUMEN_LOG(logError, "[%p], deal setup rsp not initialized. \n", self);
            appendTrace("[deal setup rsp not initialized]");
            return -1;
        }
        configured = media_session->configMedia(request, response) == 0;
    }
    if (!configured) {
        // A track the media session cannot take ends the session here, before PLAY.
        FLUMEN_LOG(logError, "[%p], deal setup rsp config media failed. \n", self);
        failureReport("[deal setup rsp config media failed]", RtspClientError::general, rtspCodeBadMessage);
        return -1;
    }
    // On these transports media shares the control connection, so the channel is told of both
    // numbers, RTP and RTCP.
    if ((trans_type == rtspTransTcp || trans_type == rtspTransHttpTunnel) && trans_chn_tcp) {
        trans_chn_tcp->addInterleaveChannel(request.ch1);
        trans_chn_tcp->addInterleaveChannel(request.ch2);
    }
    if (m_settings.channel_info && trans_type == rtspTransTcp && packet_type == Corsa::formRtp && trans_chn_tcp) {
        // The SSRC the server named for the track, with our RTP channel.
        uint32_t channelInfo[4] = {reply.transport.ssrc, static_cast<uint32_t>(request.ch1), 0, 0};
        trans_chn_tcp->setOption("transportOptChannelInfo", channelInfo, sizeof channelInfo);
    }
    if (m_settings.rtp_stat_enable && !send && (form == Corsa::formRtpPrivate || form == Corsa::formRtp)) {
        uint8_t on = 1;
        // The lock was released after configMedia, so media_session has to be checked again.
        Fundus::CGuard guard(m_media_mutex);
        if (media_session)
            media_session->setOption(Corsa::mediaConfigRtpStatistics, &on, 1);
    }
    const RtspSetupInfo& lastSetup = info.setupList.back();
    if (lastSetup.trackId == m_video_track)
        m_video_rtp_channel = static_cast<int>(lastSetup.transport.clientRtpPort);
    // The keys need the track configured above and the SSRC the server named; on_setup_rsp follows
    // once they are in place.
    if (m_srtp && installSrtpKeys(request.track, reply.transport.ssrc) < 0)
        return -1;
    return on_setup_rsp(cseq, request.track);
}

// Checks the answer against our SETUPs, attaches decryption, starts talk and keep-alive, and only
// then tells the owner that play began. The result is 0 on failure too; the owner learns of it
// through failureReport.
int CRtspClientSessionImpl::deal_play_rsp()
{
    void* self = static_cast<void*>(this);
    RtspInfo& info = *m_rtsp_proto_Info.rtsp_info;
    if (m_stream_checker)
        m_stream_checker->resumeCheck();
    // Each RTP-Info entry with a track id must name a track we set up. Entries with a negative id
    // are skipped, and an answer without entries passes straight through.
    for (const auto& entry : info.play->rtpInfo) {
        if (info.setupList.empty()) {
            FLUMEN_LOG(logError, "[%p], can not find setup requset!\n", self);
            failureReport("[can not find setup requset]", RtspClientError::general,
                          rtspStatusCode(rtspStatusBadRequest));
            return 0;
        }
        if (entry.trackId < 0)
            continue;
        const RtspSetupInfo* match = nullptr;
        for (const auto& setup : info.setupList) {
            FLUMEN_LOG(logDebug, "[%p],  deal_play_rsp index is %d mediaIndex is %d\n", self, setup.trackId,
                       entry.trackId);
            if (setup.trackId == entry.trackId) {
                match = &setup;
                break;
            }
        }
        if (!match) {
            FLUMEN_LOG(logError, "[%p], can not find this trackid in setup requset!\n", self);
            failureReport("[can not find this trackid in setup requset]", RtspClientError::general,
                          rtspStatusCode(rtspStatusBadRequest));
            return 0;
        }
        // Hands on the track's RTP channel and the sequence number the server gave for it.
        if (on_play_rsp(static_cast<int>(match->transport.clientRtpPort), entry.seq) < 0) {
            FLUMEN_LOG(logError, "[%p], handle play response msg failed \n", self);
            failureReport("[handle play response msg failed]", RtspClientError::general, rtspCodeBadMessage);
            return 0;
        }
    }
    // A negative result was already reported by attachEncryptAdapter. Having no adapter is an
    // error just when encryption was asked for; a plain session goes on without one.
    bool made = false;
    if (attachEncryptAdapter(made) < 0)
        return 0;
    if (m_session_encrypt && !made) {
        FLUMEN_LOG(logError, "[%p], createMediaAdapter failed, m_session_encrypt:%d \n", self, 1);
        failureReport("[create mediaAdapter failed]", RtspClientError::general, 0);
        return 0;
    }
    startTalkStream();
    startAliveTimer();
    notifyOwner(MSG_RTSP_PLAY, 0, 0);
    superviseAfterPlay();
    updateInitFrameUtc();
    return 0;
}

// Frame supervision once the stream runs: the traced session's (once, with
// the back channel's), else the stream verification's.
void CRtspClientSessionImpl::superviseAfterPlay()
{
    // Decided before the lock and used again after it, so the trace event is sent without holding
    // the media mutex.
    const bool traced = m_tracer && !m_trace_play_reported;
    {
        Fundus::CGuard guard(m_media_mutex);
        if (!media_session)
            return;
        if (traced) {
            // The words not listed are zero, so the media session gets a fully defined record.
            uint32_t record[18] = {1, 60000, 67, m_stream_info.values[1]};
            media_session->setOption(Corsa::mediaConfigLostReport, record, sizeof record);
            if (m_settings.backchannel) {
                uint32_t talk[18] = {32};
                media_session->setOption(Corsa::mediaConfigStartReport, talk, sizeof talk);
            }
        } else if (m_stream_verify) {
            uint32_t record[18] = {0, 60000, 0, 60000};
            media_session->setOption(Corsa::mediaConfigLostReport, record, sizeof record);
        }
    }
    if (traced)
        traceEvent(tracePlayAnswered);
}

// A host-given UTC of the first frame moves with the range the server plays from.
void CRtspClientSessionImpl::updateInitFrameUtc()
{
    // A base of 0 means the host gave none; the media session's value is then left as it is.
    uint64_t base = m_settings.init_frame_utc;
    if (base == 0 || packet_type != Corsa::formRtp || m_settings.gb_require)
        return;
    const Corsa::RangeInfo& range = m_rtsp_proto_Info.rtsp_info->play->replyRange;
    uint64_t value = 0;
    if (range.type == Corsa::rangeNpt && range.value.npt.start >= 0) {
        // The offset is added to the base and the fraction dropped: 1700000000 with a start of
        // 12.5 gives 1700000012.
        value = static_cast<uint64_t>(static_cast<double>(base) + range.value.npt.start);
    } else if (range.type == Corsa::rangeClock && range.value.clock.start.month != 0) {
        // An absolute start replaces the host's base instead of moving it. A month of 0 marks a
        // clock without a start. The text has no padding, for example "2024-3-5T7:8:9Z".
        const auto& t = range.value.clock.start;
        char text[64];
        snprintf(text, sizeof text, "%d-%d-%dT%d:%d:%dZ", static_cast<int>(t.year), static_cast<int>(t.month),
                 static_cast<int>(t.day), static_cast<int>(t.hour), static_cast<int>(t.minute),
                 static_cast<int>(t.second));
        value = Fundus::CTime::convertTZtoUTC(text);
        if (m_settings.peer_milestone) {
            double speed = m_rtsp_proto_Info.rtsp_info->play->scale;
            Fundus::CGuard guard(m_media_mutex);
            if (media_session)
                media_session->setOption(Corsa::mediaConfigSpeed, &speed, 8);
        }
    }
    FLUMEN_LOG(logInfo, "[%p], updateinitFrameUtc:%llu, m_initFrameUtc:%llu\n", static_cast<void*>(this),
               static_cast<unsigned long long>(value), static_cast<unsigned long long>(base));
    // The guard taken for the speed option ended with its block, so the mutex is not locked twice
    // by this thread.
    Fundus::CGuard guard(m_media_mutex);
    if (media_session)
        media_session->setOption(Corsa::mediaConfigSourceWord, &value, 8);
}

// Has to be called before the PLAY answer is handled, because attachEncryptAdapter reads the flag
// and the configuration then.
void CRtspClientSessionImpl::setSessionEncrypt(const PWQTEncryptConfig& config)
{
    m_encrypt_config = config;
    m_session_encrypt = true;
}

// Lets the factory decide from the URL whether an adapter is needed. Without one it returns 0 with
// made false and leaves the judgement to deal_play_rsp; -1 means a failure that was already
// reported. Until on_media_adpater_create takes the adapter over, each failure path here must
// destroy it.
int CRtspClientSessionImpl::attachEncryptAdapter(bool& made)
{
    void* self = static_cast<void*>(this);
    RtspInfo& info = *m_rtsp_proto_Info.rtsp_info;
    std::string url = info.url;
    // Changes the local copy that the factory looks at; the URL in rtsp_info stays as it is.
    if (m_session_encrypt && url.find("encrypt=1") == std::string::npos)
        url += "encrypt=1";
    CMediaAdapterFactory& factory = CMediaAdapterFactory::instance();
    Corsa::IMediaAdapter* adapter = factory.createMediaAdapter(url, CMediaAdapterFactory::typeClientEncrypt);
    made = adapter != nullptr;
    if (made && m_stream_verify)
        m_stream_verify->decryptState = StreamDecryptState::keyAdapter;
    if (!adapter)
        return 0;
    if (trans_type != rtspTransTcp) {
        factory.destoryMediaAdapter(adapter);
        FLUMEN_LOG(logError, "[%p], encryption support tcp only! now transtype is %d\n", self, trans_type);
        failureReport("[encryption support tcp only]", RtspClientError::general, 0);
        return -1;
    }
    std::vector<CMikeyAdapterParameter::SetupMedia> media;
    // One record per answered SETUP ties the SSRC and RTP channel to the track's index in the SDP.
    for (const auto& reply : info.setupReplies) {
        CMikeyAdapterParameter::SetupMedia m;
        m.ssrc = reply.transport.ssrc;
        m.channel = static_cast<int>(reply.transport.clientRtpPort);
        m.sdpIndex = reply.trackId;
        media.push_back(m);
    }
    std::string sdp = m_rtsp_proto_Info.sdp_parser->getStream();
    CMikeyAdapterParameter parameter;
    // The parameter holds pointers to locals, so media and sdp have to outlive the setParameter
    // call.
    parameter.media = &media;
    parameter.sdp = sdp.c_str();
    parameter.config = &m_encrypt_config;
    int result = adapter->setParameter(&parameter);
    if (result < 0) {
        // A refused key is reported with its own cause and the exhausted-authentication code, so
        // the owner can tell it from other adapter failures.
        const bool refused = result == CMikeyAdapter::parameterKeyRefused;
        uint32_t cause = refused ? RtspClientError::adapterKeyRefused : RtspClientError::general;
        uint32_t code = refused ? rtspCodeAuthExhausted : rtspCodeSendFailed;
        factory.destoryMediaAdapter(adapter);
        FLUMEN_LOG(logError, "[%p], set adapter parameter failed\n", self);
        failureReport("[set adapter parameter failed]", cause, code);
        return -1;
    }
    on_media_adpater_create(adapter);
    return 0;
}

int CRtspClientSessionImpl::deal_pause_rsp(uint32_t status)
{
    if (status == rtspStatusOk) {
        // The checker is paused because a paused stream delivers no frames to check; deal_play_rsp
        // resumes it.
        if (m_stream_checker)
            m_stream_checker->pauseCheck();
        notifyOwner(MSG_RTSP_PAUSE, 0, 0);
        return 0;
    }
    char phrase[128];
    snprintf(phrase, sizeof phrase, "[server response code:%d, request method:pause]", static_cast<int>(status));
    FLUMEN_LOG(logError, "[%p], server response code:%d, request method:pause\n", static_cast<void*>(this),
               static_cast<int>(status));
    // The owner gets the bad-request code whatever the server answered; the real status, say 454,
    // appears in the phrase and the log.
    failureReport(phrase, RtspClientError::errorStatus, rtspStatusCode(rtspStatusBadRequest));
    return 0;
}

// Answers are told apart by what was asked: the pause probe by the request body still stored, then
// the video-key answer by its flag; others need no action.
int CRtspClientSessionImpl::deal_getparameter()
{
    void* self = static_cast<void*>(this);
    RtspInfo* info = m_rtsp_proto_Info.rtsp_info;
    if (!info) {
        FLUMEN_LOG(logError, "[%p], m_rtsp_proto_Info.rtsp_info is null\n", self);
        appendTrace("[m_rtsp_proto_Info.rtsp_info is null]");
        return -1;
    }
    if (info->parameter->body == "Require: Live Pause") {
        // Cleared so that the next GET_PARAMETER answer is not taken for the pause probe again.
        info->parameter->body.clear();
        // The reply must match exactly; any extra text, even a trailing line break, counts as "not
        // supported".
        bool supported = info->parameterReply->reply.body == "Allow: Pause";
        FLUMEN_LOG(logDebug, supported ? "[%p], the device support pause\n" : "[%p], the device not support pause\n",
                   self);
        notifyOwner(MSG_RTSP_PAUSE_SUPPORT, supported ? 1 : 0, 0);
        return 0;
    }
    // The video-key answer is expected once, after the GET_PARAMETER that
    // carried the public key; every later answer is an ordinary one again.
    if (!m_ready_after_describe) {
        // Set before the answer is handled, so a failed key answer also uses up the one expected.
        m_ready_after_describe = true;
        return deal_video_key_answer(info->parameterReply->reply.body);
    }
    return 0;
}

} // namespace Ostrel::Flumen
