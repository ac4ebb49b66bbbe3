#pragma once

#include "Tessel/SockStream.h"

namespace TestSupport {

// Connects client to a fresh listener on 127.0.0.1 and accepts into server:
// both ends of one loopback TCP connection. False when any step failed.
bool openLoopbackPair(Tessel::CSockStream& server, Tessel::CSockStream& client);

} // namespace TestSupport
