#include "Http/Hls/Client/HlsClientUrl.h"

#include "Tessel/SockAddr.h"

#include <strings.h>

namespace Ostrel::Flumen {

namespace {

bool startsWithNoCase(const std::string& text, const char* prefix, size_t n)
{
    return text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}

bool readPort(const std::string& text, uint16_t& port)
{
    if (text.empty() || text.size() > 5)
        return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + unsigned(c - '0');
    }
    if (value == 0 || value > 65535)
        return false;
    port = static_cast<uint16_t>(value);
    return true;
}

} // namespace

HlsUrlError HlsClientUrl::parse(const std::string& url)
{
    size_t hostAt = 0;
    if (startsWithNoCase(url, "http://", 7)) {
        tls = false;
        hostAt = 7;
    } else if (startsWithNoCase(url, "https://", 8)) {
        tls = true;
        hostAt = 8;
    } else {
        return HlsUrlError::scheme;
    }
    const size_t slash = url.find('/', hostAt);
    if (slash == std::string::npos || slash == hostAt)
        return HlsUrlError::noPath;
    std::string host = url.substr(hostAt, slash - hostAt);
    path = url.substr(slash);
    // A login in the URL would be sent nowhere: refused rather than dropped.
    if (host.find('@') != std::string::npos)
        return HlsUrlError::userInfo;
    std::string portText;
    if (host[0] == '[') {
        const size_t close = host.find(']');
        if (close == std::string::npos)
            return HlsUrlError::address;
        ip = host.substr(1, close - 1);
        if (close + 1 < host.size()) {
            if (host[close + 1] != ':')
                return HlsUrlError::address;
            portText = host.substr(close + 2);
            if (portText.empty())
                return HlsUrlError::port;
        }
        ipv6 = true;
        if (Tessel::CSockAddrIPv6().SetIp(ip.c_str()) < 0)
            return HlsUrlError::address;
    } else {
        const size_t colon = host.find(':');
        ip = host.substr(0, colon);
        if (colon != std::string::npos) {
            portText = host.substr(colon + 1);
            if (portText.empty())
                return HlsUrlError::port;
        }
        ipv6 = false;
        // Dotted text only: a name would need a lookup, which the client never does.
        if (ip.empty() || ip.find_first_not_of("0123456789.") != std::string::npos ||
            Tessel::CSockAddrIPv4().SetIp(ip.c_str()) < 0)
            return HlsUrlError::address;
    }
    if (portText.empty())
        port = tls ? 443 : 80;
    else if (!readPort(portText, port))
        return HlsUrlError::port;
    return HlsUrlError::none;
}

bool HlsClientUrl::sameOrigin(const HlsClientUrl& other) const
{
    if (tls != other.tls || port != other.port || ipv6 != other.ipv6)
        return false;
    if (!ipv6)
        return ip == other.ip;
    // One IPv6 address has several spellings; compare the bytes.
    uint8_t a[16], b[16];
    Tessel::CSockAddrIPv6 left, right;
    if (left.SetIp(ip.c_str()) < 0 || right.SetIp(other.ip.c_str()) < 0 || left.GetIpv6Bytes(a) < 0 ||
        right.GetIpv6Bytes(b) < 0)
        return false;
    for (int i = 0; i < 16; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

std::string HlsClientUrl::hostHeader() const
{
    return (ipv6 ? "[" + ip + "]" : ip) + ":" + std::to_string(port);
}

const char* hlsUrlErrorText(HlsUrlError error)
{
    switch (error) {
    case HlsUrlError::none: return "none";
    case HlsUrlError::scheme: return "invalid url";
    case HlsUrlError::noPath: return "invalid url, no path after the host";
    case HlsUrlError::address: return "parse ip failed";
    case HlsUrlError::port: return "get ip port failed";
    case HlsUrlError::userInfo: return "invalid url, a login in it (this client sends none)";
    }
    return "invalid url";
}

} // namespace Ostrel::Flumen
