#pragma once
// Which web pages may read a server's HTTP replies (cross-origin resource
// sharing). Every HTTP-served protocol asks this one module for the header
// lines of a reply, so that a page served from another host or port (or
// from a file) can fetch playlists, segments and streams, and can read a
// Digest or Basic challenge to log in.
//
// The setting is a list of origins, separated by commas or spaces:
//   "*"                          any page; no credentials (the default)
//   "https://app.example:8443"   that page only (scheme, host and port
//                                exactly); its origin is echoed with
//                                Access-Control-Allow-Credentials
//   ""                           no page
// "*" and named origins may be mixed: the named ones get the echo with
// credentials, every other page the "*" answer.

#include "Flumen/Export.h"

#include <string>
#include <string_view>
#include <vector>

namespace Ostrel::Flumen {

// Why a setting's text was refused.
namespace CorsSettingError {
inline constexpr int ok = 0;
inline constexpr int notAnOrigin = 1; // an entry is not scheme://host[:port]
inline constexpr int tooLong = 2;     // the text or one entry beyond its cap
inline constexpr int tooMany = 3;     // more entries than maxEntries
} // namespace CorsSettingError

class FLUMEN_INTERNAL CCorsPolicy {
public:
    static constexpr size_t maxText = 4096;
    static constexpr size_t maxOrigin = 255;
    static constexpr size_t maxEntries = 32;

    // Any origin, as the servers have always answered media requests.
    CCorsPolicy();

    // A CorsSettingError code; on refusal out is left as it was, so a
    // server keeps what it had (or refuses to start, where it says so).
    static int parse(std::string_view text, CCorsPolicy& out);

    // The header lines (each ending in CR LF) of a reply to a request that
    // carried the Origin header origin (empty when it carried none). An
    // origin the setting does not allow gets none of the CORS lines.
    std::string replyHeaders(std::string_view origin) const;
    // The same lines, written once when the setting is read: every reply of
    // a busy server carries them. Good while this policy lives unchanged.
    std::string_view replyLines(std::string_view origin) const;
    // The header lines of the answer to a preflight (OPTIONS) request;
    // methods is the server's list, e.g. "GET, HEAD, OPTIONS".
    std::string preflightHeaders(std::string_view origin, std::string_view methods) const;

    bool anyOrigin() const { return m_any; }
    const std::vector<std::string>& namedOrigins() const { return m_named; }

private:
    // The configured origin the request's origin names, or null.
    const std::string* namedMatch(std::string_view origin) const;
    // The Allow-Origin (and credentials) lines; false when not allowed.
    bool allowLines(std::string_view origin, std::string& out) const;
    std::string writeReplyLines(std::string_view origin) const;
    // Writes the kept reply lines from m_any and m_named.
    void keepReplyLines();

    bool m_any = true;
    std::vector<std::string> m_named;
    // replyLines' texts: for an origin not named, and for each named one.
    std::string m_otherReply;
    std::vector<std::string> m_namedReply;
};

} // namespace Ostrel::Flumen
