// The answers that open a session: OPTIONS leads to DESCRIBE (or ANNOUNCE
// when pushing); DESCRIBE brings the SDP from which the media, the packet
// type and the transport's preparations follow; ANNOUNCE confirms the SDP
// the client itself announced.
#include "Rtsp/Client/RtspClientSessionImpl.h"
#include "Rtsp/RtspDefs.h"

#include "Flumen/ICapacitySet.h"

#include "FlumenLog.h"

#include "Component/Component.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Separator/OXSeparator.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/TransportChannelInterleave.h"
#include "Fundus/Time.h"
#include "Util/LogRedact.h"

#include <json/value.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace Ostrel::Flumen {

namespace {

struct CapacityLimits {
    bool clientLimit = false; // "commonSet" has "privateStream"
    bool styleMatch = false;  // "commonSet"/"protocolStyle" is "QM-R"
};

CapacityLimits readCapacityLimits()
{
    CapacityLimits limits;
    auto caps = Component::getComponentInstance<ICapacitySet>(Component::ClassID::local, Component::ServerInfo::none);
    if (caps.empty())
        return limits;
    Json::Value doc;
    if (caps->getConfigCaps(doc) && doc.isObject() && doc["commonSet"].isObject()) {
        const Json::Value& common = doc["commonSet"];
        limits.clientLimit = common.isMember("privateStream");
        limits.styleMatch = common["protocolStyle"].isString() && common["protocolStyle"].asString() == "QM-R";
    }
    return limits;
}

} // namespace

int CRtspClientSessionImpl::deal_options_rsp(uint32_t status)
{
    void* self = static_cast<void*>(this);
    if ((status == rtspStatusMovedPermanently || status == rtspStatusMovedTemporarily) && m_settings.redirect_notice) {
        FLUMEN_LOG(logInfo, "[%p], notify redirect message \n", self);
        m_error_code = RtspClientError::redirectFailed;
        notifyOwner(MSG_RTSP_REDIRECT, 0, 0);
        return 0;
    }
    if (redirect(status) != redirectNotNeeded) {
        FLUMEN_LOG(logInfo, "[%p], deal options rsp redirect.\n", self);
        return -1;
    }
    if (status == rtspStatusOk) {
        if (m_rtsp_proto_Info.state_machine->getRequestedState() != CRtspState::initial)
            return 0; // a keep-alive answer
        if (m_push_mode) {
            sendPushAnnounce();
            return 0;
        }
        send_request(rtspDescribe);
        return 0;
    }
    char phrase[128];
    snprintf(phrase, sizeof phrase, "[server response code:%d, request method:options]", static_cast<int>(status));
    FLUMEN_LOG(logError, "[%p], server response code:%d, request method:options\n", self, static_cast<int>(status));
    failureReport(phrase, RtspClientError::errorStatus, rtspStatusCode(rtspStatusBadRequest));
    return 0;
}

void CRtspClientSessionImpl::findVideoTrack()
{
    Corsa::CSdpParser& sdp = *m_rtsp_proto_Info.sdp_parser;
    if (m_video_subtype != StreamSubtype::extra4)
        return;
    int index = -1;
    m_video_subtype = sdp.getVideoSubType(index);
    m_video_track = index;
    if (index < 0 || sdp.getMediaTypeByIndex(index) != Corsa::sdpMediaVideo) {
        m_video_subtype = StreamSubtype::extra4;
        m_video_track = -1;
    }
}

int CRtspClientSessionImpl::deal_describe_rsp(uint32_t status)
{
    void* self = static_cast<void*>(this);
    if (status == rtspStatusMovedTemporarily && m_settings.redirect_notice) {
        FLUMEN_LOG(logInfo, "[%p], notify redirect message \n", self);
        m_error_code = RtspClientError::redirectFailed;
        notifyOwner(MSG_RTSP_REDIRECT, 0, 0);
        return 0;
    }
    if (redirect(status) != redirectNotNeeded) {
        FLUMEN_LOG(logInfo, "[%p], deal describe rsp redirect.\n", self);
        return -1;
    }
    if (status >= 303 && status <= 399) {
        FLUMEN_LOG(logError, "[%p], describe response code between 300 and 400 is not supported temporarily!\n", self);
        failureReport("[describe response code between 300 and 400 is not supported temporarily]",
                      RtspClientError::badRequest, rtspStatusCode(rtspStatusBadRequest));
        return 0;
    }
    RtspInfo& info = *m_rtsp_proto_Info.rtsp_info;
    std::string sdpText = info.describe->sdp.body;
    if (sdpText.empty()) {
        FLUMEN_LOG(logError, "[%p], sdp len is 0. \n", self);
        failureReport("[sdp len is 0]", RtspClientError::badMessage, rtspStatusCode(rtspStatusBadRequest));
        return 0;
    }
    Corsa::CSdpParser& sdp = *m_rtsp_proto_Info.sdp_parser;
    if (sdp.attach(sdpText.c_str()) < 0) {
        // A description the client cannot read leaves nothing to set up.
        FLUMEN_LOG(logError, "[%p], sdp attach failed. \n", self);
        failureReport("[sdp attach failed]", RtspClientError::badMessage, rtspStatusCode(rtspStatusBadRequest));
        return 0;
    }
    if (m_settings.peer_milestone && sdp.getMediaTotal() > 0) {
        sdp.addAttributeToMedia(0, "framerate", "0.000000");
        sdpText = sdp.getStream();
    }
    m_sdp_param.text = sdpText;
    m_sdp_param.type = Corsa::paramSdpIndexTracks;
    if (create_media() != 0) {
        FLUMEN_LOG(logError, "[%p], create_media failed. \n", self);
        failureReport("[create media failed]", RtspClientError::general, rtspCodeSendFailed);
        return 0;
    }
    char name[8] = {};
    int sdpPacketType = sdp.getPacketType(name);
    memcpy(m_packet_name, name, sizeof m_packet_name);
    m_packet_name[7] = '\0';
    if (packet_type == Corsa::formNotGiven) {
        packet_type = sdpPacketType;
        if (trans_type != rtspTransTcp && packet_type == Corsa::formPrivateFrame &&
            sdp.getRtpPayloadType() != Corsa::sdpRtpPayloadPrivate)
            packet_type = Corsa::formRtp;
    }
    if (packet_type == Corsa::formRtp && sdp.getRtpPayloadType() == Corsa::sdpRtpPayloadPrivate) {
        int index = -1;
        int subtype = sdp.getVideoSubType(index);
        if (subtype == Corsa::sdpVideoPrivateOnly || subtype == Corsa::sdpVideoOther)
            packet_type = Corsa::formPrivateFrame;
    }
    bool videoKey = sdpWantsVideoKey(sdpText);
    if (m_vk_exchange && videoKey && packet_type != Corsa::formPrivateFrame) {
        FLUMEN_LOG(logInfo, "[%p], GMDecrypt need Private Packtype, now PacketType[%d]\n", self, packet_type);
        packet_type = Corsa::formPrivateFrame;
    }
    if (m_stream_verify)
        m_stream_verify->packetType = packet_type;
    if (packet_type == Corsa::formPrivateFrame || packet_type == Corsa::formRtpPrivatePayload) {
        std::string serverName = name;
        CapacityLimits limits = readCapacityLimits();
        if (limits.styleMatch && serverName != "PV") {
            FLUMEN_LOG(logWarn, "[%p], set packet type\n", self);
            strcpy(m_packet_name, "PV");
        }
        if (serverName.empty()) {
            FLUMEN_LOG(logWarn, "[%p], server may unsupport extra pack\n", self);
            strcpy(m_packet_name, limits.clientLimit ? "PV" : "OX");
        }
        if (m_settings.force_pv_pack && serverName == "IV") {
            FLUMEN_LOG(logInfo, "[%p], Use specific fields compatible old service\n", self);
            strcpy(m_packet_name, "OX");
        }
        if (!limits.styleMatch) {
            bool mismatch = limits.clientLimit ? serverName != "PV" : serverName == "PV";
            if (mismatch) {
                FLUMEN_LOG(logError, "[%p], unsupported packet type %d through client limit:%d, and server type:%s\n",
                           self, packet_type, limits.clientLimit ? 1 : 0, redactForLog(serverName).c_str());
                failureReport("[unsupported packet type]", RtspClientError::unsupportedPacking, rtspCodeSendFailed);
                return 0;
            }
        }
    }
    for (int i = 0; i < sdp.getMediaTotal(); ++i)
        if (sdp.getMediaProtocol(i) == "RTP/SAVP" && (trans_type == rtspTransUdp || trans_type == rtspTransMulticast)) {
            m_srtp = true;
            break;
        }
    if (videoKey && startVideoKeyExchange(sdpText) < 0)
        return -1;
    if (m_srtp && startSrtpKeyExchange(sdpText) < 0)
        return 0;
    if (packet_type != Corsa::formPrivateFrame && packet_type != Corsa::formRtp &&
        packet_type != Corsa::formPsOverRtp && packet_type != Corsa::formRtpPrivatePayload) {
        FLUMEN_LOG(logError, "[%p], unsupported packet type %d \n", self, packet_type);
        failureReport("[unsupported packet type]", RtspClientError::general, rtspCodeSendFailed);
        return 0;
    }
    if (packet_type == Corsa::formPrivateFrame) {
        auto* separator = new Corsa::COXSeparator();
        if (!trans_chn_tcp || trans_chn_tcp->setStreamSeparator(separator, true) != 0) {
            delete separator;
            FLUMEN_LOG(logError, "[%p], setStreamSeparator failed. \n", self);
            failureReport("[set stream separator failed]", RtspClientError::general, rtspCodeSendFailed);
            return 0;
        }
    }
    findVideoTrack();
    if (on_describe_rsp() != 0) {
        FLUMEN_LOG(logError, "[%p], on_describe_rsp failed \n", self);
        failureReport("[describe rsp failed]", RtspClientError::general, rtspCodeBadMessage);
        return 0;
    }
    if (m_session_state)
        m_session_state->setInitstat("dealdescribe", Fundus::CTime::getCurrentMilliSecond());
    {
        uint32_t record[18] = {1, 60000, 3};
        applyLostFrameRequest(record);
        uint8_t frameRate = m_settings.recv_frame_rate_stat;
        Fundus::CGuard guard(m_media_mutex);
        if (media_session) {
            media_session->setOption(Corsa::mediaConfigLostReport, record, sizeof record);
            media_session->setOption(Corsa::mediaConfigFrameRateStat, &frameRate, 1);
        }
    }
    if (m_ready_after_describe)
        return notifyOwner(MSG_RTSP_READY, 0, 0);
    return 0;
}

// The lost-frame reports a host asked for (event bit 8 with its lost duration)
// go into the media session's report record (flags, period in ms, ...): the
// media session then counts lost frames and reports them every period.
void CRtspClientSessionImpl::applyLostFrameRequest(uint32_t* lostReport) const
{
    if (!m_session_state || !(m_settings.eventmask & 8) || m_stream_info.lost_duration <= 0)
        return;
    constexpr uint32_t reportLostFrames = 0x2;
    lostReport[0] |= reportLostFrames;
    const uint64_t periodMs = static_cast<uint64_t>(m_stream_info.lost_duration) * 1000;
    lostReport[1] = static_cast<uint32_t>(std::min<uint64_t>(periodMs, UINT32_MAX));
}

int CRtspClientSessionImpl::deal_announce_rsp(uint32_t status)
{
    void* self = static_cast<void*>(this);
    if (status != rtspStatusOk) {
        char phrase[128];
        snprintf(phrase, sizeof phrase, "[server response code:%d, request method:announce]", static_cast<int>(status));
        FLUMEN_LOG(logError, "[%p], server response code:%d, request method:announce\n", self, static_cast<int>(status));
        failureReport(phrase, RtspClientError::badRequest, rtspStatusCode(rtspStatusBadRequest));
        return 0;
    }
    RtspInfo& info = *m_rtsp_proto_Info.rtsp_info;
    if (info.announce->body.empty()) {
        FLUMEN_LOG(logError, "[%p], sdp len is 0. \n", self);
        failureReport("[sdp len is 0]", RtspClientError::badMessage, rtspStatusCode(rtspStatusBadRequest));
        return 0;
    }
    m_rtsp_proto_Info.sdp_parser->attach(info.announce->body.c_str());
    m_sdp_param.text = info.announce->body;
    m_sdp_param.type = Corsa::paramSdpIndexTracks;
    if (create_media() != 0) {
        FLUMEN_LOG(logError, "[%p], create_media failed. \n", self);
        failureReport("[create media failed]", RtspClientError::general, rtspCodeSendFailed);
        return 0;
    }
    if (packet_type != Corsa::formPrivateFrame && packet_type != Corsa::formRtp &&
        packet_type != Corsa::formRtpPrivatePayload) {
        FLUMEN_LOG(logError, "[%p], unsupported packet type %d \n", self, packet_type);
        failureReport("[unsupported packet type]", RtspClientError::general, rtspCodeSendFailed);
        return 0;
    }
    if (packet_type == Corsa::formPrivateFrame || packet_type == Corsa::formRtpPrivatePayload)
        strcpy(m_packet_name, readCapacityLimits().clientLimit ? "PV" : "OX");
    findVideoTrack();
    notifyOwner(MSG_RTSP_READY, 0, 0);
    return 0;
}

} // namespace Ostrel::Flumen
