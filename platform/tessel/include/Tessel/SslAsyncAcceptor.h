#pragma once

#include "Tessel/SockAcceptor.h"
#include "Tessel/SslAsyncStream.h"

#include <string>

namespace Tessel {

class CSslX509;

// Listening TLS socket: every accepted connection becomes a server-role
// CSslAsyncStream whose handshake the reactor drives.
class CSslAsyncAcceptor : public CSockAcceptor {
public:
    enum {
        OPT_SESSION_REUSE = 0, // value: 0 off, else on
        OPT_CERT = 1,          // value certX509, ptr CSslX509* (kept when accepted)
        OPT_BAN_PROTOCOLS = 2, // value: BanProtocol bits
        OPT_CIPHERS = 3,       // value 1, ptr text, len
        OPT_HANDSHAKE_TIMEOUT = 4, // ptr -> int milliseconds
        OPT_KEY_ALGORITHM = 5, // ptr -> NUL-terminated text
    };
    // The one value OPT_CERT takes: ptr is a loaded CSslX509.
    static constexpr int certX509 = 2;
    // Bits of OPT_BAN_PROTOCOLS' value. SSLv2 is never offered, so its bit
    // changes nothing.
    enum BanProtocol : int {
        banSslv2 = 1,
        banSslv3 = 2,
        banTlsv1 = 4,
        banTlsv1_1 = 8,
        banTlsv1_2 = 16,
        banTlsv1_3 = 32,
    };

    CSslAsyncAcceptor();
    ~CSslAsyncAcceptor() override;

    int SetOption(int type, int value, const void* ptr, int len = 0);
    // One PEM file holding the certificate (chain) and the key.
    int SetPemPath(const char* pemPath);
    // Certificate (chain) file and key file.
    int SetFullPemPath(const char* certPath, const char* keyPath);

    // A new stream (owned by the caller) or null when none is waiting.
    CSslAsyncStream* Accept(CSockAddrStorage* peer = nullptr);

private:
    void* m_ctx; // SSL_CTX*
    CSslX509* m_x509;
    long m_handshakeTimeoutMs;
    std::string m_keyAlgorithm;
};

} // namespace Tessel
