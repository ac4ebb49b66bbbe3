// Interleaved TCP transport of the RTSP client.
#include "Rtsp/Client/RtspTcpSession.h"


#include "FlumenLog.h"
#include "MediaAdapter/MediaAdapterFactory.h"

#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/TransportChannelInterleave.h"


namespace Ostrel::Flumen {

// Runs the client session whose media shares the RTSP connection. set_setup_info queues a SETUP
// with a channel pair or a separate port, on_trans_chn_create joins the control channel to the
// media session, and on_media_adpater_create places the adapter. The DESCRIBE and SETUP replies go
// to the separate-media methods. close_transport stops the parts, and handle_close later frees
// them and deletes the object.
CRtspTcpSession::CRtspTcpSession()
{
    trans_type = rtspTransTcp;
    trans_chn_tcp = nullptr;
    FLUMEN_LOG(logDebug, "[%p], create RtspTcpSession\n", static_cast<void*>(this));
}

CRtspTcpSession::~CRtspTcpSession()
{
    FLUMEN_LOG(logInfo, "[%p], destroy RtspTcpSession\n", static_cast<void*>(this));
}

int CRtspTcpSession::set_setup_info(int track)
{
    RtspSetupInfo setup = interleavedSetup(track);
    RtspTransportInfo& t = setup.transport;
    int separate = m_push_mode ? 0 : separateMediaSetup(setup);
    // The failure has already been reported to the owner, so no SETUP is queued and 0 is returned.
    if (separate < 0)
        return 0;
    int channel = track;
    // When pushing, the track id in the URL takes the place of the index if there is one: id 3
    // gives channels 6 and 7.
    if (m_push_mode) {
        int id = Corsa::CSdpParser::getTrackIdByURL(setup.url);
        if (id >= 0)
            channel = id;
    }
    if (separate == 0) {
        t.clientRtpPort = static_cast<uint32_t>(channel * 2);
        t.clientRtcpPort = static_cast<uint32_t>(channel * 2 + 1);
    }
    queueSetup(setup, "[%p], CRtspTcpSession add setup onvif-replay head field\n");
    return 0;
}

int CRtspTcpSession::on_describe_rsp() { return separateMediaDescribe(); }

int CRtspTcpSession::on_setup_rsp(uint32_t cseq, int) { return separateMediaAnswer(cseq); }

int CRtspTcpSession::on_trans_chn_create()
{
    void* self = static_cast<void*>(this);
    Fundus::CGuard guard(m_media_mutex);
    // Has to come first, as the code below uses media_session without a test of its own.
    if (!interleaveChannelReady())
        return -1;
    // With the cascade setting the media has its own connection (or none).
    if (!m_settings.gb_require && media_session->setTransport(trans_chn_tcp, nullptr) != 0) {
        FLUMEN_LOG(logError, "[%p], CRtspTcpSession::on_trans_chn_create >>> setTransport failed. \n", self);
        return -1;
    }
    return 0;
}

int CRtspTcpSession::on_media_adpater_create(Corsa::IMediaAdapter* adapter)
{
    if (!adapter)
        return -1;
    Memory::TSharedPtr<Corsa::IMediaAdapter> shared = CMediaAdapterFactory::share(adapter);
    // Adapters for other packet types sit on the control channel; the one for the private payload
    // goes to the media session, which needs the media lock.
    if (packet_type != Corsa::formRtpPrivatePayload) {
        if (trans_chn_tcp)
            trans_chn_tcp->setMediaAdapter(shared);
        return 0;
    }
    Fundus::CGuard guard(m_media_mutex);
    if (media_session && media_session->setMediaAdapter(shared) != 0)
        FLUMEN_LOG(logError, "[%p], CRtspTcpSession set MediaAdapter failed for type(%d)\n", static_cast<void*>(this),
                   packet_type);
    return 0;
}

int CRtspTcpSession::stop_media_adapter() { return stopMediaSession(); }

int CRtspTcpSession::close_transport()
{
    // The media session is stopped before its separate connection, and the common resources are
    // released last.
    stop_media_adapter();
    stopSeparateMedia();
    return releaseCommonResources();
}

int CRtspTcpSession::handle_close(Tessel::CNetHandler*)
{
    closeCommonChannels();
    destroySeparateMedia();
    m_stream_checker.reset();
    // Has to stay last: no member may be touched after it, and the handler must not be used once
    // this returns.
    delete this;
    return 0;
}

} // namespace Ostrel::Flumen
