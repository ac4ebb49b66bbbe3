#pragma once

#include "Tessel/SockStream.h"

namespace Tessel {

// Listening TCP socket. Open always sets SO_REUSEADDR; an "::" address
// listens on both families. Reopening a closed acceptor makes a new
// descriptor.
class CSockAcceptor : public CSock {
public:
    CSockAcceptor();
    ~CSockAcceptor() override;

    // A burst of connects beyond what the server takes at once waits in the
    // kernel's queue; the kernel caps the backlog at its own maximum.
    static constexpr int defaultBacklog = 4096;

    int Open(const CSockAddr& local, bool block = false, int backlog = defaultBacklog);
    // 0 when a connection was taken into stream (peer filled when given);
    // -1 when none is waiting or on error. When the process is out of
    // descriptors the waiting connection is taken and dropped, so a
    // level-triggered reactor does not spin on it.
    int Accept(CSockStream& stream, CSockAddrStorage* peer = nullptr);
    int Close() override;

protected:
    int AcceptFd(CSockAddrStorage* peer);

private:
    int m_spareFd;
};

} // namespace Tessel
