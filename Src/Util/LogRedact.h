#pragma once

#include "Flumen/Export.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace Ostrel::Flumen {

// The one gate between text that came from a peer or the host (request and
// status lines, URLs, headers, SDP, JSON) and the log. It masks what can
// open a stream or a session (user info and secret query keys of URLs,
// credential and cookie headers, SDP key lines), escapes control bytes so
// that a peer cannot forge log lines, and cuts long text.
struct LogRedactOptions {
    // Longest text kept; what is cut is marked with "...".
    std::size_t maxLength = 1024;
    // Keep CR LF line ends of a multi-line message (a request, a reply);
    // otherwise every line end is escaped and the text stays on one line.
    bool keepLineBreaks = true;
    // Also blank "authorization:" wherever it stands inside a line, for
    // protocols whose credentials do not sit on a header line of their own.
    bool maskInlineAuthorization = false;
};

FLUMEN_INTERNAL std::string redactForLog(std::string_view text, const LogRedactOptions& options = {});

// A single URL, for logs that print one.
FLUMEN_INTERNAL std::string redactUrlForLog(std::string_view url);

} // namespace Ostrel::Flumen
