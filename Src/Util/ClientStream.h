#pragma once

#include "Flumen/Export.h"
#include "Memory/SharedPtr.h"
#include "Tessel/Sock.h"
#include "Tessel/SockAddr.h"

#include <string>

namespace Ostrel::Flumen {

// The connection of a client engine (the HLS pull client, the RTMP pull and
// push clients): a TCP or TLS stream socket that connects without blocking,
// and what its connect status tells once the reactor reports it writable.

// Trust of a TLS connection: the chain is checked against caFile, or the
// system store without one, and the certificate must name the host the
// connection was asked for, unless noVerify (an explicit opt-out).
struct ClientTlsTrust {
    std::string caFile;
    bool noVerify = false;
};

// A stream socket connecting to address: TLS (SOCK_TYPE_SSL_ASYNC) naming
// hostName, or plain TCP. Empty after the error line for owner.
FLUMEN_INTERNAL Memory::TSharedPtr<Tessel::CSock> connectClientStream(const Tessel::CSockAddr& address, bool tls,
                                                                       const std::string& hostName,
                                                                       const ClientTlsTrust& trust, const void* owner);

// What clientConnectStatus found.
namespace ClientConnect {
inline constexpr int pending = 0;     // still connecting: wait for the next report
inline constexpr int connected = 1;   // up
inline constexpr int failed = 2;      // the TCP connect or the TLS handshake failed
inline constexpr int unknownType = 3; // sockType is neither TCP nor asynchronous TLS
} // namespace ClientConnect
// The connect status of sock, made as sockType (SOCK_TYPE_TCP or
// SOCK_TYPE_SSL_ASYNC); a wait, failure or unknown type is logged for owner
// (who names the client in the lines).
FLUMEN_INTERNAL int clientConnectStatus(Tessel::CSock& sock, int sockType, const char* who, const void* owner);

} // namespace Ostrel::Flumen
