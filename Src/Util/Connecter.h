#pragma once

#include "Flumen/Export.h"
#include "Memory/SharedPtr.h"
#include "Tessel/SockStream.h"
#include "Util/AcceptProc.h"
#include "Util/OwnedNetHandler.h"

#include <cstdint>

namespace Ostrel::Flumen {

// One outgoing TCP connection made without blocking: the socket is bound to
// a chosen local address first (its port is what the owner announces), then
// connects; the connected socket, or an empty one when the connect failed,
// did not finish within 5 s or raised an exception, goes to the connect
// procedure exactly once.
//
// Life cycle: create -> init -> start -> stop; the reactor then calls
// handle_close, which tells the owner id (message 1) and deletes the
// connector. Owners call stop and forget the pointer; they never delete it.
// After stop no new procedure call starts.
//
// Threads: the procedure runs on the connector's reactor thread with the
// connector's mutex released, so the owner may call stop from inside it.
class FLUMEN_INTERNAL CConnecter : public COwnedNetHandler {
public:
    static constexpr long connectTimeoutUs = 5000000;

    static CConnecter* create();

    // Makes a TCP stream socket bound to (localIp, localPort); the type is
    // always TCP. 0 or -1.
    int init(int sockType, const char* localIp, uint16_t localPort);
    // Starts connecting to (remoteIp, remotePort); the outcome comes through
    // proc. 0 or -1 on an immediate failure.
    int start(const AcceptProc& proc, const char* remoteIp, uint16_t remotePort);
    // Ends the connector (it deletes itself); 0.
    int stop();

    int handle_output(int fd) override;
    int handle_exception(int fd) override;
    int handle_output_timeout(int fd) override;

private:
    CConnecter();
    ~CConnecter() override;

    // Time-out and exception: an empty socket for the owner.
    int failWatch(const char* what);

    Memory::TSharedPtr<Tessel::CSockStream> m_sock;
    AcceptProc m_sockproc;
    bool m_stopped = false;
    // The outcome went to the procedure; no second call.
    bool m_reported = false;
};

} // namespace Ostrel::Flumen
