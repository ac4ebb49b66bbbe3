/*
 * Answers a STUN datagram with a binding response. on_stun() decodes into the reused m_packet and
 * checks user name and HMAC, then on_binding_request() fills a fresh response, encodes it on the
 * stack and hands it to the callback. set_ice_info() and set_peer_address() must come first:
 * without a peer family the response carries no mapped address.
 */
#include "WebRtc/Protocol/Stun/RtcStun.h"

#include "FlumenLog.h"
#include "Util/LogRedact.h"
#include "WebRtc/Protocol/Stun/RtcBuffer.h"

#include <cstring>

namespace Ostrel::Flumen {

CRtcStun::CRtcStun(IRtcStunCallback* callback) : m_callback(callback) {}

void CRtcStun::set_ice_info(const std::string& expectedUsername, const std::string& localPassword)
{
    m_expectedUsername = expectedUsername;
    m_localPassword = localPassword;
}

void CRtcStun::set_peer_address(const unsigned char* address, unsigned char addressLen, unsigned short port,
                                int family)
{
    // The first byte becomes the highest, so bytes 1, 2, 3, 4 are stored as 0x01020304. If neither
    // branch applies, the stored addresses stay as they were.
    if (family == RtcStunFamily::ipv4 && address && addressLen >= 4)
        m_peerV4 = static_cast<uint32_t>(address[0]) << 24 | static_cast<uint32_t>(address[1]) << 16 |
                   static_cast<uint32_t>(address[2]) << 8 | address[3];
    else if (family == RtcStunFamily::ipv6 && address && addressLen >= 16)
        std::memcpy(m_peerV6, address, 16);
    m_peerFamily = static_cast<uint8_t>(family);
    m_peerPort = port;
}

int CRtcStun::on_stun(const char* data, int len)
{
    const bool decoded = m_packet.decode(data, len) == 0;
    // The order of the tests matters: verify_integrity() works on the bytes and offset that a
    // successful decode() leaves behind.
    if (!decoded || m_packet.get_username() != m_expectedUsername || !m_packet.verify_integrity(m_localPassword)) {
        FLUMEN_LOG_LIMITED(logError, "[%p], decode stun packet failed, stun ufrag: %s, session: %s.\n", this,
                           redactForLog(decoded ? m_packet.get_username() : std::string()).c_str(),
                           redactForLog(m_expectedUsername).c_str());
        return -1;
    }
    if (on_binding_request(m_packet) != 0) {
        FLUMEN_LOG_LIMITED(logError, "[%p], bind request handle error!\n", this);
        return -1;
    }
    return 0;
}

int CRtcStun::on_binding_request(CRtcStunPacket& request)
{
    CRtcStunPacket response;
    response.set_message_type(RtcStunWire::bindingResponse);
    // The roles swap, yet the text stays the same: a request for "L:R" has receiver L and sender
    // R, and the response, written as sender, colon, receiver, is "L:R" again.
    response.set_receiver_ufrag(request.get_sender_ufrag());
    response.set_sender_ufrag(request.get_receiver_ufrag());
    // Must be set before encode(), which rejects an id that is not 12 bytes long and also masks an
    // IPv6 address with it.
    response.set_transaction_id(request.get_transaction_id());
    if (m_peerFamily == RtcStunFamily::ipv4)
        response.set_mapped_address(m_peerV4);
    else if (m_peerFamily == RtcStunFamily::ipv6)
        response.set_mapped_address_v6(m_peerV6);
    response.set_mapped_port(m_peerPort);

    char bytes[1500];
    CRtcBuffer out(bytes, sizeof(bytes));
    if (response.encode(m_localPassword, &out) != 0) {
        FLUMEN_LOG(logError, "[%p], stun binding response encode failed\n", this);
        return -1;
    }
    // A result of 0 counts as a failed send, just like a negative one.
    if (!m_callback || m_callback->on_stun_send(bytes, static_cast<unsigned>(out.pos())) <= 0) {
        FLUMEN_LOG(logError, "[%p], dgram data send failed!\n", this);
        return -1;
    }
    return 0;
}

} // namespace Ostrel::Flumen
