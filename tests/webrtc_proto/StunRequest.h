/*
 * Builds the whole STUN message in one string, so each optional check is computed over exactly the
 * bytes already written before it. The length field starts as zero, is rewritten before each check
 * and is set once more at the end.
 */
#pragma once

// A binding request as a browser sends it: USERNAME, USE-CANDIDATE, then
// MESSAGE-INTEGRITY keyed with password and FINGERPRINT (each optional).
#include "WebRtc/Protocol/Stun/RtcStunPacket.h"

#include <string>

inline std::string makeStunRequest(const std::string& user, const std::string& password, bool withIntegrity = true,
                                   bool withFingerprint = false, const std::string& tid = "abcdefghijkl")
{
    using Ostrel::Flumen::CRtcStunPacket;
    std::string msg = std::string("\x00\x01\x00\x00\x21\x12\xa4\x42", 8) + tid;
    auto attr = [&msg](uint16_t type, const std::string& value) {
        msg += static_cast<char>(type >> 8);
        msg += static_cast<char>(type);
        msg += static_cast<char>(value.size() >> 8);
        msg += static_cast<char>(value.size());
        msg += value;
        // The length field above holds the unpadded size: a 5-byte value says 5 and gets three
        // zero bytes, a 4-byte value gets none.
        msg.append((4 - value.size() % 4) % 4, '\0');
    };
    auto setLen = [&msg](size_t n) {
        msg[2] = static_cast<char>(n >> 8);
        msg[3] = static_cast<char>(n);
    };
    attr(0x0006, user);
    attr(0x0025, "");
    if (withIntegrity) {
        // The HMAC must cover a length that already counts its own 24-byte attribute: user "a:b"
        // gives 32 bytes so far, so the field says 32 - 20 + 24 = 36.
        setLen(msg.size() - 20 + 24);
        char mac[64];
        unsigned macLen = 0;
        CRtcStunPacket::hmac_encode("sha1", password.data(), static_cast<int>(password.size()), msg.data(),
                                    static_cast<int>(msg.size()), mac, &macLen);
        attr(0x0008, std::string(mac, macLen));
    }
    if (withFingerprint) {
        // The CRC likewise counts its own 8 bytes in advance.
        setLen(msg.size() - 20 + 8);
        const uint32_t crc = CRtcStunPacket::crc32(msg.data(), static_cast<int>(msg.size())) ^ 0x5354554E;
        attr(0x8028, std::string{static_cast<char>(crc >> 24), static_cast<char>(crc >> 16),
                                 static_cast<char>(crc >> 8), static_cast<char>(crc)});
    }
    setLen(msg.size() - 20);
    return msg;
}
