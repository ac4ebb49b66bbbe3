#pragma once

#include "Corsa/RtspServiceTypes.h"
#include "Flumen/Export.h"
#include "Memory/SharedPtr.h"
#include "Rtsp/Server/FirstRequestSniffer.h"

namespace Tessel {
class CSockStream;
}

namespace Ostrel::Flumen {

class CSessionManager;

// Where a sniffed connection goes. Each protocol's server (RTSP sessions,
// the HTTP tunnel, WebSocket, talkback, private HTTP) installs its receiver
// when it is part of the library; a protocol without one is closed with a
// log line. A receiver keeps its own copy of the socket and returns 0 when
// it took the connection, -1 when it refused it.
using ConnectionReceiver = int (*)(CSessionManager& manager, Memory::TSharedPtr<Tessel::CSockStream>& socket,
                                   const char* data, int length, const Corsa::AddSessionOption& option);

FLUMEN_INTERNAL void setConnectionReceiver(SniffedProtocol protocol, ConnectionReceiver receiver);
FLUMEN_INTERNAL ConnectionReceiver connectionReceiver(SniffedProtocol protocol);

// The private HTTP server's request test, once that server is present.
FLUMEN_INTERNAL void setPrivateHttpTest(PrivateHttpTest test);
FLUMEN_INTERNAL PrivateHttpTest privateHttpTest();

// The length of the whole '#' envelope that begins the bytes, 0 or less
// while more bytes are needed; installed with the private HTTP server. Without
// one an envelope is dispatched as it is (and refused without a receiver).
using EnvelopeLengthTest = int (*)(const char* data, int length);
FLUMEN_INTERNAL void setEnvelopeLengthTest(EnvelopeLengthTest test);
FLUMEN_INTERNAL EnvelopeLengthTest envelopeLengthTest();

} // namespace Ostrel::Flumen
