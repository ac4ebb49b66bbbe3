// The UDP client transport's part of closing, and its media adapter.
#include "Rtsp/Client/RtspUdpSession.h"

#include "Corsa/Session/TransportChannelIndepent.h"
#include "MediaAdapter/MediaAdapterFactory.h"

namespace Ostrel::Flumen {

int CRtspUdpSession::on_media_adpater_create(Corsa::IMediaAdapter* adapter)
{
    if (!adapter)
        return -1;
    Memory::TSharedPtr<Corsa::IMediaAdapter> shared = CMediaAdapterFactory::share(adapter);
    if (trans_chn_udp)
        trans_chn_udp->setMediaAdapter(shared);
    return 0;
}

int CRtspUdpSession::stop_media_adapter() { return stopMediaSession(); }

int CRtspUdpSession::close_transport()
{
    if (trans_chn_udp)
        trans_chn_udp->stop();
    stop_media_adapter();
    // The sockets stay open until the destructor.
    return releaseCommonResources();
}

int CRtspUdpSession::handle_close(Tessel::CNetHandler*)
{
    closeCommonChannels();
    // The channel ends itself (with the sockets it holds) once no receive
    // runs any more.
    trans_chn_udp.reset();
    m_stream_checker.reset();
    delete this;
    return 0;
}

} // namespace Ostrel::Flumen
