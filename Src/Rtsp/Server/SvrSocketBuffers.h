#pragma once

#include "Flumen/Export.h"

namespace Corsa {
class CTransportChannelInterleave;
}

namespace Ostrel::Flumen {

// The configured TCP send buffer of a session's connection (RTSP, the
// tunnel's GET, a separate media connection). The channel must hold its
// socket already: before that there is nothing to size. 0 leaves the
// system's size; a refusal is logged and the session goes on with it.
FLUMEN_INTERNAL void applyTcpSendBuffer(Corsa::CTransportChannelInterleave& channel, int size, const void* session);

} // namespace Ostrel::Flumen
