#pragma once

#include "Tessel/Sock.h"

namespace Tessel {

// Non-blocking TCP stream (type 1).
class CSockStream : public CSock {
public:
    CSockStream();
    explicit CSockStream(SOCKET_TYPE type);

    // Creates the socket and binds it to a local address.
    // Binds before a connect. With reuseAddr false a port another socket
    // holds is refused, so that a search for a free local port finds one;
    // with it two unconnected sockets may share a port.
    int OpenEx(const CSockAddr& local, bool reuseAddr = true);
    // Starts a non-blocking connect; < 0 on immediate failure.
    virtual int Connect(const CSockAddr& remote);
    int ConnectEx(const CSockAddr& remote, bool block = false, int timeoutMs = 0);
    // -1 connecting, -2 failed, 0 connected.
    enum ConnectStatus : int { connectDone = 0, connectPending = -1, connectFailed = -2 };
    virtual int GetConnectStatus();

    // > 0 bytes, 0 nothing available now, < 0 error or end of stream.
    virtual int Recv(void* buf, size_t len);
    // Bytes written (may be partial, 0 when the kernel takes nothing now), < 0 error.
    int Send(const void* buf, size_t len) override;
    // Writes everything within timeoutUs (< 0 waits without limit):
    // len on success, 0 on time-out, < 0 on error.
    virtual int Send_n(const void* buf, size_t len, long timeoutUs);

    int Close() override;
    int Attach(int fd, bool needClose = true) override;

protected:
    int m_connectState; // 0 connected / idle, -1 connecting, -2 failed
};

} // namespace Tessel
