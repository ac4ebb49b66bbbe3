#include "Util/LogRedact.h"

#include "Rtsp/RtspParser.h"
#include "Util/SessionStateLogMask.h"

#include <cctype>
#include <cstdio>
#include <strings.h>

namespace Ostrel::Flumen {

namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// SDP lines that carry stream keys: SDES inline keys and MIKEY messages.
std::string maskSdpKeyLine(const std::string& line)
{
    for (std::string_view prefix : {std::string_view("a=crypto:"), std::string_view("a=key-mgmt:")}) {
        if (startsWithNoCase(line, prefix)) {
            std::string out(line.substr(0, prefix.size()));
            out += "***";
            if (!line.empty() && line.back() == '\n')
                out += line.size() >= 2 && line[line.size() - 2] == '\r' ? "\r\n" : "\n";
            return out;
        }
    }
    return line;
}

void appendEscaped(std::string& out, unsigned char c)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", c);
    out += buf;
}

} // namespace

std::string redactForLog(std::string_view text, const LogRedactOptions& options)
{
    std::string masked = redactCredentials(std::string(text).c_str());
    std::string lines;
    size_t start = 0;
    while (start < masked.size()) {
        size_t eol = masked.find('\n', start);
        size_t end = eol == std::string::npos ? masked.size() : eol + 1;
        lines += maskSdpKeyLine(maskUrlForLog(masked.substr(start, end - start)));
        start = end;
    }
    std::string out;
    out.reserve(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(lines[i]);
        bool crlf = c == '\r' && i + 1 < lines.size() && lines[i + 1] == '\n';
        if (options.keepLineBreaks && crlf) {
            out += "\r\n";
            ++i;
        } else if (c == '\t' || (c >= 0x20 && c != 0x7f)) {
            out += static_cast<char>(c);
        } else {
            appendEscaped(out, c);
        }
    }
    if (options.maskInlineAuthorization) {
        size_t at = 0;
        while ((at = out.find("uthorization:", at)) != std::string::npos) {
            size_t valueStart = at + 13;
            size_t valueEnd = out.find_first_of("\r\n", valueStart);
            out.replace(valueStart, (valueEnd == std::string::npos ? out.size() : valueEnd) - valueStart, " ***");
            at = valueStart;
        }
    }
    if (out.size() > options.maxLength) {
        out.resize(options.maxLength);
        out += "...";
    }
    return out;
}

std::string redactUrlForLog(std::string_view url)
{
    LogRedactOptions oneLine;
    oneLine.keepLineBreaks = false;
    return redactForLog(maskUrlForLog(std::string(url)), oneLine);
}

} // namespace Ostrel::Flumen
