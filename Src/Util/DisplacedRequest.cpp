#include "Util/DisplacedRequest.h"

#include "Tessel/SockStream.h"

#include <algorithm>

namespace Ostrel::Flumen {

bool readDisplacedRequest(Tessel::CSock& sock, std::string& received, size_t cap)
{
    if (sock.GetType() != Tessel::CSock::SOCK_TYPE_TCP) {
        return false;
    }
    auto* stream = dynamic_cast<Tessel::CSockStream*>(&sock);
    if (stream == nullptr) {
        return false;
    }
    // Everything that is there is read, a pipelined request's too: bytes
    // left unread would turn the close into a reset after all.
    char buffer[4096];
    while (received.size() < cap) {
        const int got = stream->Recv(buffer, std::min(sizeof buffer, cap - received.size()));
        if (got <= 0) {
            break; // nothing more now, or the peer is done sending
        }
        received.append(buffer, static_cast<size_t>(got));
    }
    return received.find("\r\n\r\n") != std::string::npos;
}

} // namespace Ostrel::Flumen
