#pragma once

#include <cstddef>
#include <cstdint>

#include "Fundus/Export.h"

namespace Component {

// The framework's login / server-information record (272 bytes). Callers zero
// it and fill the fields their use needs: a login record for a user-manager
// lookup (user name, password, nonce, client kind and address, password
// type ...), or the address and credentials of a remote device for a
// stream-source lookup. Pointer fields are texts owned by the caller; the
// framework copies them when it keeps a record.
struct FUNDUS_API ServerInfo {
    // loginType: an account of the host's own, or a directory (LDAP) login.
    enum LoginType : uint8_t { loginPlain = 0, loginDirectory = 3 };

    const char* address;      // 0   remote device address
    int32_t port;             // 8
    int32_t reserved12;       // 12
    const char* userName;     // 16
    const char* password;     // 24  password, digest response or WSSE digest
    const char* random;       // 32  server nonce / token nonce
    uint8_t loginType;        // 40  LoginType
    uint8_t reserved41;       // 41
    uint16_t loginWord;       // 42  (2000 in remote-device records)
    uint32_t reserved44;      // 44
    union {
        const char* clientType;   // 48  "RtspClient", "httpOxClient"
        const char* protocolName; // 48  remote device protocol name
    };
    union {
        const char* clientAddress; // 56
        const char* streamUrl;     // 56 remote device stream URL
    };
    const char* loginProtocol; // 64  "Onvif", "DigestSHA2_256", "OTP"
    const char* authorityInfo; // 72
    int32_t stream;            // 80
    int32_t reserved84;        // 84
    const char* passwordType;  // 88  "Plain", "HttpDigest", "DigestSHA2_256", "DigestSM3", "WSSE"
    uint8_t transport;         // 96  ServerTransport
    uint8_t digestByte;        // 97  digest kind in bits 2-7
    uint8_t reserved[174];     // 98 .. 271

    // The empty record: no login, no server.
    static const ServerInfo none;

    int getDigestKind() const { return digestByte >> 2; }
    void setDigestKind(int kind) { digestByte = static_cast<uint8_t>((digestByte & 0x03) | ((kind & 0x3F) << 2)); }

    // A login record asks for a password check (it names the password's type).
    bool isLogin() const { return passwordType != nullptr; }
};

// The media transport a login record asks for (its transport byte).
namespace ServerTransport {
inline constexpr uint8_t tcp = 0;
inline constexpr uint8_t udp = 1;
inline constexpr uint8_t automatic = 2; // TCP, the other one when the server refuses it
} // namespace ServerTransport

static_assert(sizeof(ServerInfo) == 272);
static_assert(offsetof(ServerInfo, address) == 0);
static_assert(offsetof(ServerInfo, port) == 8);
static_assert(offsetof(ServerInfo, userName) == 16);
static_assert(offsetof(ServerInfo, password) == 24);
static_assert(offsetof(ServerInfo, random) == 32);
static_assert(offsetof(ServerInfo, loginType) == 40);
static_assert(offsetof(ServerInfo, loginWord) == 42);
static_assert(offsetof(ServerInfo, clientType) == 48);
static_assert(offsetof(ServerInfo, protocolName) == 48);
static_assert(offsetof(ServerInfo, clientAddress) == 56);
static_assert(offsetof(ServerInfo, streamUrl) == 56);
static_assert(offsetof(ServerInfo, loginProtocol) == 64);
static_assert(offsetof(ServerInfo, authorityInfo) == 72);
static_assert(offsetof(ServerInfo, stream) == 80);
static_assert(offsetof(ServerInfo, passwordType) == 88);
static_assert(offsetof(ServerInfo, transport) == 96);
static_assert(offsetof(ServerInfo, digestByte) == 97);

} // namespace Component
