// Request heads and answer checks of the RTSP-over-HTTP client tunnel.
#include "Rtsp/Client/RtspOverHttpClientText.h"

#include <cstring>

namespace Ostrel::Flumen {

namespace {

constexpr const char* userAgent = "RtspClient/3.0";

bool fitsRequestLine(const std::string& content)
{
    for (unsigned char c : content) {
        if (c <= 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

} // namespace

bool buildTunnelRequest(bool get, const std::string& content, const std::string& cookie, std::string& out)
{
    if (!fitsRequestLine(content) || !fitsRequestLine(cookie) || cookie.empty())
        return false;
    out.clear();
    out += get ? "GET /" : "POST /";
    out += content;
    out += " HTTP/1.0\r\n";
    out += "User-Agent: ";
    out += userAgent;
    out += "\r\n";
    out += "x-sessioncookie: " + cookie + "\r\n";
    if (get) {
        out += "Accept: application/x-rtsp-tunnelled\r\n";
        out += "Pragma: no-cache\r\n";
    } else {
        out += "Content-Type: application/x-rtsp-tunnelled\r\n";
        out += "Pragma: no-cache\r\n";
        // The body is open-ended; this is what tunnelling servers expect.
        out += "Content-Length: 32767\r\n";
    }
    out += "Cache-Control: no-cache\r\n\r\n";
    return true;
}

bool tunnelAnswerMayStart(const std::string& head)
{
    static const char prefix[] = "HTTP/";
    size_t n = head.size() < 5 ? head.size() : 5;
    return std::memcmp(head.data(), prefix, n) == 0;
}

int tunnelAnswerStatus(const std::string& head)
{
    // "HTTP/" digit "." digit SP 3DIGIT (SP | CR)
    if (head.size() < 13 || head.compare(0, 5, "HTTP/") != 0)
        return -1;
    auto digit = [&](size_t i) { return head[i] >= '0' && head[i] <= '9'; };
    if (!digit(5) || head[6] != '.' || !digit(7) || head[8] != ' ')
        return -1;
    if (!digit(9) || !digit(10) || !digit(11) || (head[12] != ' ' && head[12] != '\r'))
        return -1;
    return (head[9] - '0') * 100 + (head[10] - '0') * 10 + (head[11] - '0');
}

std::string tunnelLoggableRequest(std::string text, const std::string& cookie)
{
    size_t at = cookie.empty() ? std::string::npos : text.find(cookie);
    if (at != std::string::npos)
        text.replace(at, cookie.size(), "***");
    return text;
}

} // namespace Ostrel::Flumen
