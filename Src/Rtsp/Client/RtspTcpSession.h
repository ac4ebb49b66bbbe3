#pragma once

#include "Rtsp/Client/RtspClientSessionImpl.h"

namespace Ostrel::Flumen {

class CTcpTransmiter;

// The client transport whose media travels interleaved in the RTSP
// connection itself: one channel pair per track (2i, 2i+1), the media
// session reading them from the control channel. With the cascade setting
// the media has a TCP connection of its own instead (2-byte length before
// each RTP packet), made towards the server or accepted from it.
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

    // ---- separate TCP media of the cascade setting (RtspTcpSeparate*.cpp)
    // Makes and binds the media link: the bound port, 0 when a link exists, -1.
    int create_media_transport();
    // The link's connection: the connected media socket (or none).
    int on_media_connect(Memory::TSharedPtr<Tessel::CSock>& sock, const char* data, int length);

protected:
    ~CRtspTcpSession() override;

    // 1 when the cascade setting chose the record's ports, 0 when it does
    // not apply, -1 when it failed (the owner has been told).
    int separateMediaSetup(RtspSetupInfo& setup);
    int separateMediaDescribe();
    int separateMediaAnswer(uint32_t cseq);
    void stopSeparateMedia();
    void destroySeparateMedia();
    void media_exception(int reason);

    Corsa::CTransportChannelInterleave* m_gb_media_channel = nullptr;
    CTcpTransmiter* m_gb_linker = nullptr;
    Fundus::CMutex m_gb_mutex; // guards both
};

} // namespace Ostrel::Flumen
