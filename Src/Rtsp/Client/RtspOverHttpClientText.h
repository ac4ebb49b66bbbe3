#pragma once

#include "Flumen/Export.h"

#include <string>

namespace Ostrel::Flumen {

// The text of the HTTP tunnel's two opening requests and the checks on the
// server's answer head; kept apart from the sockets so they can be tested
// byte for byte.

// The GET (get true) or POST request head for the URL's path and query
// (without the leading slash) and the session cookie. false when the path
// holds characters an HTTP request line cannot carry (controls, spaces).
FLUMEN_INTERNAL bool buildTunnelRequest(bool get, const std::string& content, const std::string& cookie,
                                        std::string& out);

// What the bytes gathered so far can still become: false when they cannot
// be the start of an HTTP answer.
FLUMEN_INTERNAL bool tunnelAnswerMayStart(const std::string& head);

// The status of a complete answer head ("HTTP/1.x NNN ..."), -1 when the
// status line is not one.
FLUMEN_INTERNAL int tunnelAnswerStatus(const std::string& head);

// The request text for the log, with the session cookie blanked: whoever
// knows the cookie can add requests to the tunnel.
FLUMEN_INTERNAL std::string tunnelLoggableRequest(std::string text, const std::string& cookie);

} // namespace Ostrel::Flumen
