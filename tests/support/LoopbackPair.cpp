/*
 * Builds a connected TCP pair within one thread: the listen backlog lets the client's connect
 * complete before Accept is called.
 */
#include "support/LoopbackPair.h"

#include "Tessel/SockAcceptor.h"
#include "Tessel/SockAddr.h"

namespace TestSupport {

bool openLoopbackPair(Tessel::CSockStream& server, Tessel::CSockStream& client)
{
    Tessel::CSockAcceptor acceptor;
    if (acceptor.Open(Tessel::CSockAddrStorage("127.0.0.1", 0), true) != 0) {
        return false;
    }
    // Port 0 let the system choose, so the real port is read back here.
    Tessel::CSockAddrStorage bound;
    acceptor.GetLocalAddr(bound);
    if (client.ConnectEx(Tessel::CSockAddrStorage("127.0.0.1", bound.GetPort()), true, 5000) != 0) {
        return false;
    }
    return acceptor.Accept(server) == 0;
}

} // namespace TestSupport
