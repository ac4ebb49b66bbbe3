#pragma once

#include "Rtsp/Server/RtspSvrSession.h"

#include <cstdint>

namespace Ostrel::Flumen {

class CRtspOxWebSocketSeparator;

// An RTSP server session whose connection began with a WebSocket upgrade:
// init answers the upgrade (101), and from then on requests arrive in
// client frames (cut by CRtspOxWebSocketSeparator), every reply leaves as
// one binary frame and media leave through CWebSocketMediaAdapter, one
// frame per interleaved packet. Pings are answered, a close is answered
// and ends the session. Media travel in the connection (or a separate TCP
// connection); UDP is refused, as its datagrams would carry frame headers.
//
// Threads and life: as CRtspSvrSession; the control callbacks come from
// the connection's reactor thread.
class FLUMEN_INTERNAL CRtspWebsocketSession : public CRtspSvrSession {
public:
    explicit CRtspWebsocketSession(IRtspSessionManager* manager);
    ~CRtspWebsocketSession() override;

    int send_cmd(const char* text) override;
    int create_media_adapter() override;
    int update_transport(int mediaIndex) override;
    int init(Memory::TSharedPtr<Tessel::CSockStream>& sock, const char* preRead, int preReadLen,
             const Corsa::AddSessionOption* option) override;

    static constexpr size_t maxReplyLength = 0xFFFF;

protected:
    // Private packing on the connection: '$' packets with 32-bit lengths
    // from now on (the separator keeps its state and held bytes).
    int install_private_separator() override;

private:
    void onControl(int event, const uint8_t* payload, int length);
    int sendControl(uint8_t first, const uint8_t* payload, size_t length);

    CRtspOxWebSocketSeparator* m_webSocketSeparator = nullptr; // owned by the channel
};

} // namespace Ostrel::Flumen
