#pragma once

#include "Flumen/Export.h"
#include "WebRtc/Protocol/Stun/RtcStunPacket.h"

#include <cstdint>
#include <string>

namespace Ostrel::Flumen {

// Implemented by the RTC session: sends one datagram to its peer; > 0 bytes
// sent, -1 when the session has no socket.
class FLUMEN_INTERNAL IRtcStunCallback {
public:
    virtual ~IRtcStunCallback() = default;
    virtual int on_stun_send(const char* data, unsigned len) = 0;
};

// ICE-lite responder of one session: answers every STUN message that carries
// the session's user name and a MESSAGE-INTEGRITY keyed with its local
// password with a binding success response naming the peer's address. It
// never sends requests or error responses: anything else gets no answer.
// Runs on the session's reactor thread; no locks.
class FLUMEN_INTERNAL CRtcStun {
public:
    explicit CRtcStun(IRtcStunCallback* callback);
    virtual ~CRtcStun() = default;

    // expectedUsername: local ufrag ":" remote ufrag.
    void set_ice_info(const std::string& expectedUsername, const std::string& localPassword);
    // family 1 takes 4 address bytes, 2 takes 16 (when that many are given);
    // family and port are always stored.
    void set_peer_address(const unsigned char* address, unsigned char addressLen, unsigned short port, int family);

    // 0 when a response was sent, -1 otherwise.
    int on_stun(const char* data, int len);
    int on_binding_request(CRtcStunPacket& request);

private:
    uint8_t m_peerFamily = RtcStunFamily::none;
    uint32_t m_peerV4 = 0;
    uint16_t m_peerPort = 0;
    std::string m_localPassword;
    std::string m_expectedUsername;
    unsigned char m_peerV6[16] = {};
    CRtcStunPacket m_packet;
    IRtcStunCallback* m_callback;
};

} // namespace Ostrel::Flumen
