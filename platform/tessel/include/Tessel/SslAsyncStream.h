#pragma once

#include "Tessel/SockStream.h"

#include <chrono>
#include <mutex>
#include <string>

namespace Tessel {

// Non-blocking TLS stream (type 8), client or server role.
//
// Client: SetPemPath (trust file) and SetOption(OPT_HOST_NAME, 0, name) before
// Connect. The peer's chain is verified against the trust file, or against
// the system store without one, and its name against the host name (or the
// connected IP address when no name was set). Verification is off only
// after SetOption(OPT_NO_VERIFY, 1, nullptr).
//
// The handshake runs on the reactor: register the stream for write (mask 2)
// after Connect; handle_output comes once the handshake is over, and
// GetConnectStatus then says how it went (-2 still running, -1 failed,
// 0 connected). A server stream (from CSslAsyncAcceptor::Accept) gets its
// first handle_input when its handshake is over.
//
// The stream has its own lock, so Send from one thread and Recv from the
// reactor thread may overlap.
class CSslAsyncStream : public CSockStream {
public:
    enum {
        OPT_HOST_NAME = 6, // ptr: NUL-terminated expected name (also sent as SNI)
        OPT_NO_VERIFY = 7, // value 1: accept any certificate (explicit opt-out)
    };

    // GetConnectStatus of a TLS stream: the handshake's progress.
    enum TlsConnectStatus : int { tlsConnectDone = 0, tlsConnectPending = -2, tlsConnectFailed = -1 };

    CSslAsyncStream();
    ~CSslAsyncStream() override;

    int SetPemPath(const char* trustFile);
    int SetOption(int type, int value, const void* ptr, int len = 0);

    int Connect(const CSockAddr& remote) override;
    int GetConnectStatus() override;
    int Recv(void* buf, size_t len) override;
    int Send(const void* buf, size_t len) override;
    int Send_n(const void* buf, size_t len, long timeoutUs) override;
    int Close() override;

    // Server role: takes an accepted descriptor and an SSL_CTX* of the acceptor.
    int AttachServer(int fd, void* sslCtx, long handshakeTimeoutMs);

    int DriveHandshake() override;
    bool HandshakePending() const override;
    bool HasBufferedInput() const override;
    long HandshakeRemainingMs() const override;
    void FailHandshake() override;

protected:
    explicit CSslAsyncStream(SOCKET_TYPE type);

private:
    enum HsState { HS_NONE, HS_PENDING, HS_DONE, HS_FAILED };
    int driveLocked();
    void freeSsl();

    mutable std::mutex m_sslMutex;
    void* m_ssl;   // SSL*
    HsState m_hs;
    bool m_verify;
    std::string m_trustFile;
    std::string m_hostName;
    bool m_hasDeadline;
    std::chrono::steady_clock::time_point m_deadline;
};

// Blocking-style TLS stream (type 3): the same stream with a waiting read.
class CSslStream : public CSslAsyncStream {
public:
    CSslStream();
    // Reads up to len bytes, waiting at most timeoutMs for the first: bytes read,
    // 0 when nothing came in time, < 0 on error or end of stream.
    int Recv_n(void* buf, size_t len, long timeoutMs);
};

} // namespace Tessel
