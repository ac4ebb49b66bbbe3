#pragma once

#include "Rtsp/Client/RtspClientSessionImpl.h"

namespace Ostrel::Flumen {

// The client transport whose media travels interleaved in the RTSP
// connection itself: one channel pair per track (2i, 2i+1), the media
// session reading them from the control channel.
//
// Made by CRtspClientSessionImpl::create(1, ...); ends in handle_close,
// which the reactor calls after the engine released everything: there the
// channel is destroyed and the object deleted.
class FLUMEN_INTERNAL CRtspTcpSession : public CRtspClientSessionImpl {
public:
    CRtspTcpSession();

    int set_setup_info(int track) override;
    int on_describe_rsp() override;
    int on_setup_rsp(uint32_t cseq, int track) override;
    int close_transport() override;
    int stop_media_adapter() override;
    int on_trans_chn_create() override;
    int on_media_adpater_create(Corsa::IMediaAdapter* adapter) override;
    int handle_close(Tessel::CNetHandler* handler) override;

protected:
    ~CRtspTcpSession() override;
};

} // namespace Ostrel::Flumen
