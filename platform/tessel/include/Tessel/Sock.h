#pragma once

#include "Tessel/SockAddr.h"

#include <cstddef>
#include <cstdint>

namespace Memory {
class CMemoryFile;
}

namespace Tessel {

// A socket descriptor with its type. Every descriptor a Tessel socket
// opens is non-blocking, close-on-exec and numbered 3 or above, so that
// callers may take a handle <= 0 as "no socket".
//
// Ownership: held in Memory::TSharedPtr by its users; the descriptor is
// closed by Close() or the destructor unless it was attached without
// ownership or detached. Thread-safety: like a plain fd (one reader and one
// writer at a time); the TLS streams add their own lock.
class CSock {
public:
    enum SOCKET_TYPE {
        SOCK_TYPE_TCP = 1,
        SOCK_TYPE_UDP = 2,
        SOCK_TYPE_SSL = 3,       // blocking TLS stream
        SOCK_TYPE_UDT = 5,
        SOCK_TYPE_UNSET = 7,
        SOCK_TYPE_SSL_ASYNC = 8, // non-blocking TLS stream
        SOCK_TYPE_QUIC = 9,
        SOCK_TYPE_KWRT = 10,
    };

    explicit CSock(SOCKET_TYPE type = SOCK_TYPE_UNSET);
    virtual ~CSock();
    CSock(const CSock&) = delete;
    CSock& operator=(const CSock&) = delete;

    int GetHandle() const { return m_fd; }
    SOCKET_TYPE GetType() const { return m_type; }
    bool IsValid() const { return m_fd >= 0; }
    virtual int Close();
    // Ends both directions but keeps the descriptor, so that a handler still
    // holding it can never write to a number the system has handed out again.
    int Shutdown();

    int GetRemoteAddr(CSockAddrStorage& addr) const;
    int GetLocalAddr(CSockAddrStorage& addr) const;

    // Takes over an open descriptor (made non-blocking, moved above 2).
    // With needClose false the descriptor is left open by Close.
    virtual int Attach(int fd, bool needClose = true);
    // Gives the descriptor up without closing it; -1 when none.
    virtual int Detach();

    virtual int Send(const void* buf, size_t len);
    // Whether SendFile can serve this socket: a plain TCP stream (a socket
    // with framing of its own, TLS above all, must see every byte).
    bool CanSendFile() const { return m_type == SOCK_TYPE_TCP && m_fd >= 0; }
    // Sends bytes [offset, offset + count) of the file straight from the
    // system's pages, without blocking or raising SIGPIPE: bytes sent (may
    // be partial, 0 when the kernel takes nothing now), < 0 failed
    // (GetLastError; EOPNOTSUPP where CanSendFile is false, EINVAL for a
    // range past the file's end).
    long SendFile(const Memory::CMemoryFile& file, uint64_t offset, size_t count);

    int SetSockNoDelay(bool on = true);
    int SetSendBufSize(int bytes);
    int SetRecvBufSize(int bytes);
    int SetTos(int tos);
    int SetReuseAddr(bool on = true);

    // Last socket error of this thread (errno values).
    static int GetLastError();

    // Used by the reactor for TLS streams: where the handshake stands.
    // Plain sockets have nothing to do.
    enum HandshakeStep : int {
        handshakeIdle = 0, // nothing to do: over, or none
        handshakeWantsInput = 1,
        handshakeWantsOutput = 2,
        handshakeFailed = -1,
    };
    virtual int DriveHandshake() { return handshakeIdle; }
    virtual bool HandshakePending() const { return false; }
    // Decrypted bytes already read from the descriptor and not yet handed out.
    virtual bool HasBufferedInput() const { return false; }
    // Handshake deadline in ms from now, <= 0 for none.
    virtual long HandshakeRemainingMs() const { return 0; }
    virtual void FailHandshake() {}

protected:
    void SetHandle(int fd, bool needClose = true);
    SOCKET_TYPE m_type;
    int m_fd;
    bool m_needClose;
};

} // namespace Tessel
