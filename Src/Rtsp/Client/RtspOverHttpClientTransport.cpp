// The transport hooks of the HTTP tunnel: media interleaved on the GET
// connection, and the orderly end of both connections.
#include "Rtsp/Client/RtspOverHttpClientSession.h"

#include "FlumenLog.h"
#include "MediaAdapter/MediaAdapterFactory.h"

#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/TransportChannelInterleave.h"
#include "Corsa/Session/TransportStrategy.h"
#include "Tessel/Sock.h"


namespace Ostrel::Flumen {

int CRtspOverHttpClientSession::set_setup_info(int track)
{
    RtspSetupInfo setup = interleavedSetup(track);
    RtspTransportInfo& t = setup.transport;
    t.clientRtpPort = static_cast<uint32_t>(track * 2);
    t.clientRtcpPort = static_cast<uint32_t>(track * 2 + 1);
    queueSetup(setup, "[%p], CRtspOverHttpClientSession add setup onvif-replay head field\n");
    return 0;
}

int CRtspOverHttpClientSession::on_trans_chn_create()
{
    void* self = static_cast<void*>(this);
    Fundus::CGuard guard(m_media_mutex);
    if (!interleaveChannelReady())
        return -1;
    if (m_push_mode) {
        // A pushing client sends media on the GET connection: bounded queue.
        Corsa::CTransportStrategy* strategy = Corsa::CTransportStrategy::create();
        if (!strategy) {
            FLUMEN_LOG(logError, "[%p], strategy is NULL. \n", self);
            return -1;
        }
        Corsa::TransportInitInfo info;
        info.mode = Corsa::sendModeQueued;
        info.sendStrategy = Corsa::StreamSendStrategy{};
        info.transportClass = Corsa::transportClassStream;
        strategy->init(info);
        trans_chn_tcp->setTransStrategyProcessor(strategy);
    }
    if (media_session->setTransport(trans_chn_tcp, nullptr) != 0) {
        FLUMEN_LOG(logError, "[%p], CRtspTcpSession::on_trans_chn_create >>> setTransport failed. \n", self);
        return -1;
    }
    return 0;
}

int CRtspOverHttpClientSession::on_media_adpater_create(Corsa::IMediaAdapter* adapter)
{
    if (!adapter)
        return -1;
    Memory::TSharedPtr<Corsa::IMediaAdapter> shared = CMediaAdapterFactory::share(adapter);
    if (trans_chn_tcp)
        trans_chn_tcp->setMediaAdapter(shared);
    return 0;
}

int CRtspOverHttpClientSession::stop_media_adapter() { return stopMediaSession(); }

int CRtspOverHttpClientSession::close_transport()
{
    {
        // No tunnel step runs past this point; the sockets themselves close
        // in handle_close, on the reactor thread that may still be writing.
        Fundus::CGuard guard(m_tunnel_mutex);
        SockSlot get = slotOf(getSock), post = slotOf(postSock);
        if (get && get->IsValid())
            RemoveSock(get);
        if (post && post->IsValid())
            RemoveSock(post);
    }
    stop_media_adapter();
    return releaseCommonResources();
}

int CRtspOverHttpClientSession::handle_close(Tessel::CNetHandler*)
{
    closeCommonChannels();
    {
        Fundus::CGuard guard(m_tunnel_mutex);
        SockSlot post = slotOf(postSock), get = slotOf(getSock);
        for (SockSlot* slot : {&post, &get}) {
            if (*slot && (*slot)->IsValid()) {
                RemoveSock(*slot);
                (*slot)->Close();
            }
        }
    }
    delete this;
    return 0;
}

} // namespace Ostrel::Flumen
