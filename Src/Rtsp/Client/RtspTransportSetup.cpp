// The SETUP record and channel checks the transports share.
#include "Rtsp/Client/RtspClientSessionImpl.h"

#include "FlumenLog.h"

#include "Corsa/Sdp/SdpParser.h"

#include <cstring>

namespace Ostrel::Flumen {

RtspSetupInfo CRtspClientSessionImpl::interleavedSetup(int track)
{
    Corsa::CSdpParser& sdp = *m_rtsp_proto_Info.sdp_parser;
    RtspSetupInfo setup;
    setup.trackId = track;
    setup.url = sdp.getMediaURLByIndex(track);
    setup.mode = m_push_mode ? "record" : "play";
    RtspTransportInfo& t = setup.transport;
    t.profileKind = static_cast<uint32_t>(packet_type);
    memcpy(t.profilePrefix, m_packet_name, sizeof t.profilePrefix - 1);
    t.profilePrefix[sizeof t.profilePrefix - 1] = '\0';
    t.secure = m_srtp;
    t.transportMode = rtspTransportInterleaved;
    return setup;
}

void CRtspClientSessionImpl::queueSetup(RtspSetupInfo& setup, const char* replayLog)
{
    if (m_url.find("cam/playback?token=") != std::string::npos) {
        setup.reqFields.push_back(RtspHeaderField{"Require", "onvif-replay", 'r'});
        FLUMEN_LOG(logInfo, replayLog, static_cast<void*>(this));
    }
    m_rtsp_proto_Info.rtsp_info->setupList.push_back(setup);
}

bool CRtspClientSessionImpl::interleaveChannelReady()
{
    void* self = static_cast<void*>(this);
    if (!trans_chn_tcp) {
        FLUMEN_LOG(logError, "[%p], CRtspTcpSession::on_trans_chn_create >>> invalid parameter. \n", self);
        return false;
    }
    if (!media_session) {
        FLUMEN_LOG(logError, "[%p], CRtspTcpSession::on_trans_chn_create >>> not initialized. \n", self);
        return false;
    }
    return true;
}

} // namespace Ostrel::Flumen
