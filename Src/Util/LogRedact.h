#pragma once

#include "Flumen/Export.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Ostrel::Flumen {

// The one gate between text that came from a peer or the host (request and
// status lines, URLs, headers, SDP, JSON) and the log. It masks what can
// open a stream or a session (user info and secret query keys of URLs,
// credential and cookie headers, SDP key lines and key-exchange payloads),
// escapes control bytes so that a peer cannot forge log lines, and cuts
// long text.
struct LogRedactOptions {
    // Longest text kept; what is cut is marked with "...".
    std::size_t maxLength = 1024;
    // Keep the line ends of a multi-line message (a request, a reply); every
    // line after the first is then indented so that no peer line can pass
    // for a log line of its own. Otherwise every line end is escaped and the
    // text stays on one line.
    bool keepLineBreaks = true;
    // Also blank "authorization:" wherever it stands inside a line, for
    // protocols whose credentials do not sit on a header line of their own
    // (the HTTP talk-back wire).
    bool maskInlineAuthorization = false;
    // Header names blanked on top of the built-in ones (case-insensitive).
    std::vector<std::string> extraSecretHeaders;
};

FLUMEN_INTERNAL std::string redactForLog(std::string_view text, const LogRedactOptions& options = {});

// A single URL, for logs that print one.
FLUMEN_INTERNAL std::string redactUrlForLog(std::string_view url);

// The value of one header or challenge, for logs that print it alone:
// the whole value when the header carries credentials, keys or cookies.
FLUMEN_INTERNAL std::string redactHeaderValueForLog(std::string_view name, std::string_view value);

// Bytes a peer sent (a datagram, a record), for debug lines only: the hex of
// at most maxBytes of them, "..." when there were more. No other level may
// carry a peer's bytes: a stranger could fill the log with them.
FLUMEN_INTERNAL std::string redactBytesForLog(const void* data, std::size_t length, std::size_t maxBytes = 32);

// Query keys whose values are masked on top of the built-in ones
// (case-insensitive), for hosts whose URLs carry secrets under names of
// their own; replaces the keys set before. Any thread, any time.
FLUMEN_INTERNAL void setLogSecretQueryKeys(const std::vector<std::string>& keys);

// The mark that replaces a masked value.
inline constexpr std::string_view logRedactMark = "***";

} // namespace Ostrel::Flumen
