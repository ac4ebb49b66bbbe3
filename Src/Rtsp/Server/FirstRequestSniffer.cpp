#include "Rtsp/Server/FirstRequestSniffer.h"

#include "Http/Protocol/PrivateSeparatorBase.h"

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

// Whether the bytes after the header block hold the body its head
// announces (read as the private separator reads it); a head whose
// framing is refused goes on at once, for the session to refuse.
bool privateBodyComplete(std::string_view text, size_t headLength)
{
    const Corsa::HttpBodyLength framing =
        CPrivateSeparatorBase::framingOf(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(headLength));
    return framing.framing != Corsa::HttpBodyFraming::length || framing.length > 0xFFFFFFFFull ||
           text.size() >= headLength + framing.length;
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
