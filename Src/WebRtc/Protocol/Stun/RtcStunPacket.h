#pragma once

#include "Flumen/Export.h"

#include <cstdint>
#include <string>

namespace Ostrel::Flumen {

class CRtcBuffer;

// STUN wire values (RFC 5389 / 8445) the ICE-lite responder reads or writes.
namespace RtcStunWire {
inline constexpr uint16_t bindingRequest = 0x0001;
inline constexpr uint16_t bindingResponse = 0x0101;
inline constexpr uint32_t magicCookie = 0x2112A442;
inline constexpr uint32_t fingerprintXor = 0x5354554E;
inline constexpr int headerSize = 20;
inline constexpr uint16_t attrUsername = 0x0006;
inline constexpr uint16_t attrMessageIntegrity = 0x0008;
inline constexpr uint16_t attrXorMappedAddress = 0x0020;
inline constexpr uint16_t attrUseCandidate = 0x0025;
inline constexpr uint16_t attrFingerprint = 0x8028;
inline constexpr uint16_t attrIceControlled = 0x8029;
inline constexpr uint16_t attrIceControlling = 0x802A;
} // namespace RtcStunWire

// Address family of a STUN record or of the responder's peer.
namespace RtcStunFamily {
inline constexpr uint8_t ipv4 = 1;
inline constexpr uint8_t ipv6 = 2;
inline constexpr uint8_t none = 3;
} // namespace RtcStunFamily

// One STUN message as ICE needs it: decoded from a datagram, or written as a
// binding success response with MESSAGE-INTEGRITY and FINGERPRINT.
class FLUMEN_INTERNAL CRtcStunPacket {
public:
    CRtcStunPacket() = default;
    virtual ~CRtcStunPacket() = default;

    // 0, or -1 for a datagram that is not a well-formed STUN message.
    int decode(const char* data, int len);
    // Writes the record as a binding success response; 0 or -1.
    int encode(const std::string& password, CRtcBuffer* out);
    int encode_binding_response(const std::string& password, CRtcBuffer* out);
    // HMAC with the named digest ("sha512", "sha256", "sha1", "md5",
    // "sha224", "sha384"); 0 or -1.
    static int hmac_encode(const std::string& algo, const char* key, int keyLen, const char* data, int len,
                           char* out, unsigned* outLen);
    // CRC-32 (ISO HDLC, as zlib).
    static uint32_t crc32(const char* data, int len);

    // Checks of the last decoded message: its MESSAGE-INTEGRITY keyed with
    // password (false when it has none), and its FINGERPRINT (false when it
    // has none or it is not the last attribute).
    bool verify_integrity(const std::string& password) const;
    bool verify_fingerprint() const;

    bool is_binding_request() const { return messageType == RtcStunWire::bindingRequest; }
    bool is_binding_response() const { return messageType == RtcStunWire::bindingResponse; }

    uint16_t get_message_type() const { return messageType; }
    void set_message_type(uint16_t type) { messageType = type; }
    const std::string& get_username() const { return username; }
    void set_username(const std::string& value) { username = value; }
    const std::string& get_receiver_ufrag() const { return receiverUfrag; }
    void set_receiver_ufrag(const std::string& value) { receiverUfrag = value; }
    const std::string& get_sender_ufrag() const { return senderUfrag; }
    void set_sender_ufrag(const std::string& value) { senderUfrag = value; }
    const std::string& get_transaction_id() const { return transactionId; }
    void set_transaction_id(const std::string& value) { transactionId = value; }
    uint32_t get_mapped_address() const { return mappedAddressV4; }
    void set_mapped_address(uint32_t address);
    const unsigned char* get_mapped_address_v6() const { return mappedAddressV6; }
    void set_mapped_address_v6(const unsigned char* address);
    uint16_t get_mapped_port() const { return mappedPort; }
    void set_mapped_port(uint16_t port) { mappedPort = port; }
    uint8_t get_mapped_family() const { return mappedFamily; }
    void set_mapped_family(uint8_t family) { mappedFamily = family; }
    bool get_use_candidate() const { return useCandidate != 0; }
    bool get_ice_controlled() const { return iceControlled != 0; }
    bool get_ice_controlling() const { return iceControlling != 0; }
    bool has_message_integrity() const { return integrityOffset >= 0; }

    std::string encode_username();
    std::string encode_mapped_address();
    std::string encode_hmac(const char* hmac, int len);
    std::string encode_fingerprint(uint32_t crc);

private:
    uint16_t messageType = 0;
    std::string username;
    std::string receiverUfrag;
    std::string senderUfrag;
    std::string transactionId;
    uint32_t mappedAddressV4 = 0;
    uint16_t mappedPort = 0;
    unsigned char mappedAddressV6[16] = {};
    uint8_t mappedFamily = RtcStunFamily::none;
    uint8_t useCandidate = 0;
    uint8_t iceControlled = 0;
    uint8_t iceControlling = 0;
    int integrityOffset = -1;
    char integrity[20] = {};
    int fingerprintOffset = -1;
    uint32_t fingerprint = 0;
    // The decoded datagram, for the integrity and fingerprint checks.
    std::string raw;
};

} // namespace Ostrel::Flumen
