#pragma once

#include "Flumen/Export.h"

namespace Ostrel::Flumen {

// What the first request on an RTSP port asks for. The order of the checks
// matters: talkback and private HTTP also begin with "GET /" or "POST /".
enum class SniffedProtocol : int {
    incomplete = 0,   // no complete header block yet
    talkback = 1,     // HTTP talkback "/videotalk"
    privateHttp = 2,  // the private HTTP streaming protocol
    rtspOverHttp = 3, // one half of an HTTP tunnel
    rtsp = 4,         // plain RTSP
    webSocket = 5,    // RTSP over WebSocket
    encrypted = 6,    // an encrypted private message ('#')
};

// isPrivateHttp: the private HTTP server's own test of a request, or null
// while no such server is present.
using PrivateHttpTest = bool (*)(const char* text, int length);

FLUMEN_INTERNAL SniffedProtocol sniffFirstRequest(const char* data, int length, PrivateHttpTest isPrivateHttp);

FLUMEN_INTERNAL const char* sniffedProtocolName(SniffedProtocol protocol);

} // namespace Ostrel::Flumen
