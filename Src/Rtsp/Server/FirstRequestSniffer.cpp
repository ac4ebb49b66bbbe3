#include "Rtsp/Server/FirstRequestSniffer.h"

#include <algorithm>
#include <cstring>
#include <cctype>
#include <string_view>

namespace Ostrel::Flumen {

namespace {

bool equalsNoCase(char a, char b)
{
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

bool containsNoCase(std::string_view text, std::string_view needle)
{
    return std::search(text.begin(), text.end(), needle.begin(), needle.end(), equalsNoCase) != text.end();
}

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), equalsNoCase);
}

// Whether the bytes after the header block hold the body that the head's
// "Private-Length" (exact case, the protocol's reading) announces.
bool privateBodyComplete(std::string_view text, size_t headLength)
{
    const std::string_view head = text.substr(0, headLength);
    const size_t at = head.find("Private-Length");
    if (at == std::string_view::npos) {
        return true;
    }
    size_t pos = at + std::strlen("Private-Length");
    while (pos < head.size() && !std::isdigit(static_cast<unsigned char>(head[pos])) && head[pos] != '\r') {
        ++pos;
    }
    unsigned long long body = 0;
    bool digits = false;
    while (pos < head.size() && std::isdigit(static_cast<unsigned char>(head[pos]))) {
        digits = true;
        body = body * 10 + static_cast<unsigned>(head[pos] - '0');
        if (body > (1ull << 32)) {
            return true; // no first request is that long: let the receiver refuse it
        }
        ++pos;
    }
    return !digits || body == 0 || text.size() >= headLength + body;
}

} // namespace

SniffedProtocol sniffFirstRequest(const char* data, int length, PrivateHttpTest isPrivateHttp)
{
    if (data == nullptr || length < 1) {
        return SniffedProtocol::incomplete;
    }
    if (data[0] == '#') {
        return SniffedProtocol::encrypted;
    }
    // The request is text: anything after a NUL byte is not part of it.
    std::string_view text(data, static_cast<size_t>(length));
    text = text.substr(0, text.find('\0'));
    const size_t end = text.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        return SniffedProtocol::incomplete;
    }
    const std::string_view head = text.substr(0, end + 4);
    if (head.find("/videotalk HTTP/1.1") != std::string_view::npos) {
        return SniffedProtocol::talkback;
    }
    if (isPrivateHttp != nullptr && isPrivateHttp(head.data(), static_cast<int>(head.size()))) {
        // A private request is handed over only with the whole body its
        // "Private-Length" announces.
        return privateBodyComplete(text, head.size()) ? SniffedProtocol::privateHttp : SniffedProtocol::incomplete;
    }
    if (!startsWithNoCase(head, "GET /") && !startsWithNoCase(head, "POST /")) {
        return SniffedProtocol::rtsp;
    }
    return containsNoCase(head, "Upgrade: websocket") ? SniffedProtocol::webSocket : SniffedProtocol::rtspOverHttp;
}

const char* sniffedProtocolName(SniffedProtocol protocol)
{
    switch (protocol) {
    case SniffedProtocol::talkback: return "HTTP talkback";
    case SniffedProtocol::privateHttp: return "private HTTP";
    case SniffedProtocol::rtspOverHttp: return "RTSP over HTTP";
    case SniffedProtocol::rtsp: return "RTSP";
    case SniffedProtocol::webSocket: return "RTSP over WebSocket";
    case SniffedProtocol::encrypted: return "encrypted message";
    default: return "incomplete";
    }
}

} // namespace Ostrel::Flumen
