#pragma once

#include "Flumen/Export.h"

#include <string>
#include <string_view>

namespace Tessel {
class CSockStream;
}

namespace Ostrel::Flumen {

// What a connection refused for the session caps is told before it is
// closed, so that a player reports "server busy" instead of a lost link.
// request: the first request as received (its CSeq is echoed).
FLUMEN_INTERNAL std::string rtspOverCapReply(std::string_view request);
// For a WebSocket upgrade: a plain HTTP answer, the socket is not upgraded.
FLUMEN_INTERNAL std::string httpOverCapReply();

// Writes the reply once, without waiting: a fresh socket's send buffer
// takes it whole; a peer that does not read loses it, nothing else.
FLUMEN_INTERNAL void sendOverCapReply(Tessel::CSockStream& socket, const std::string& reply);

} // namespace Ostrel::Flumen
