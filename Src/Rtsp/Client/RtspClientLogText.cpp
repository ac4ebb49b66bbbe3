/*
 * Masks secrets in an RTSP message meant for the log: credentials first, then, line by line, the
 * value behind a few known prefixes, matched without regard to case.
 */
#include "Rtsp/Client/RtspClientLogText.h"

#include "Rtsp/RtspParser.h"

#include <cstring>
#include <strings.h>

namespace Ostrel::Flumen {

std::string clientLogText(const char* text)
{
    std::string in = redactCredentials(text);
    // SDP key lines: SDES inline keys and MIKEY messages of SRTP streams.
    static const char* const secretStarts[] = {"X-Authorization:", "EncKey:", "a=crypto:", "a=key-mgmt:"};
    std::string out;
    size_t pos = 0;
    while (pos < in.size()) {
        size_t eol = in.find('\n', pos);
        size_t end = eol == std::string::npos ? in.size() : eol + 1;
        std::string line = in.substr(pos, end - pos);
        for (const char* start : secretStarts) {
            size_t n = strlen(start);
            if (line.size() >= n && strncasecmp(line.c_str(), start, n) == 0) {
                // The line ending is kept: "EncKey: abc" with CRLF becomes "EncKey: ***" with
                // CRLF, and a last line without a newline gets none.
                bool crlf = line.size() >= 2 && line[line.size() - 2] == '\r';
                line = std::string(start) + " ***" + (crlf ? "\r\n" : (eol == std::string::npos ? "" : "\n"));
                break;
            }
        }
        out += line;
        pos = end;
    }
    return out;
}

} // namespace Ostrel::Flumen
