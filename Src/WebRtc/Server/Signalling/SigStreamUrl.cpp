/*
 * Turns the stream URL of a signalling request into what a session serves, and a served URL into a
 * channel number. The parser first collects the optional address and port hints, then looks for an
 * RTSP URL anywhere in the text, and only without one for a webrtc URL. The functions keep no
 * state, and matching ignores case.
 */
#include "WebRtc/Server/Signalling/SigStreamUrl.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace Ostrel::Flumen {

namespace {

size_t findNoCase(const std::string& text, const char* part)
{
    size_t n = std::strlen(part);
    for (size_t i = 0; i + n <= text.size(); ++i)
        if (strncasecmp(text.c_str() + i, part, n) == 0) return i;
    return std::string::npos;
}

// The hint value after key (up to ';', '&', '/' or the end).
std::string hintOf(const std::string& text, const char* key)
{
    // A missing key and an empty value both give an empty string. The key carries its "=", so the
    // value starts right after it.
    size_t at = findNoCase(text, key);
    if (at == std::string::npos) return {};
    at += std::strlen(key);
    size_t end = text.find_first_of(";&/?# ", at);
    return text.substr(at, (end == std::string::npos ? text.size() : end) - at);
}

// Host of "scheme://authority/..." (brackets of IPv6 removed); false when
// the authority holds user info.
bool hostOf(const std::string& url, size_t schemeEnd, std::string& host)
{
    size_t start = schemeEnd;
    size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, (end == std::string::npos ? url.size() : end) - start);
    if (authority.find('@') != std::string::npos) return false;
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        host = authority.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        return true;
    }
    host = authority.substr(0, authority.find(':'));
    return true;
}

} // namespace

int parseSigStreamUrl(const std::string& value, const std::vector<std::string>& deviceAddresses, SigStreamUrl& out)
{
    // Reset first, so nothing of an earlier call survives; after a refusal the hints may still be
    // filled in.
    out = SigStreamUrl();
    if (value.empty()) return SigUrlResult::empty;
    std::string port = hintOf(value, "localport=");
    // A malformed hint is ignored, not refused. Five digits keep atoi in range, but 99999 still
    // passes, so the caller must check the range.
    if (!port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos)
        out.localPort = std::atoi(port.c_str());
    std::string ip = hintOf(value, "localip=");
    if (ip.size() < 128 && ip.find_first_not_of("0123456789abcdefABCDEF.:") == std::string::npos) out.localIp = ip;

    size_t at = findNoCase(value, "rtsps://");
    size_t schemeLen = 8;
    if (at == std::string::npos) {
        at = findNoCase(value, "rtsp://");
        schemeLen = 7;
    }
    if (at != std::string::npos) {
        std::string url = value.substr(at);
        std::string host;
        if (!hostOf(url, schemeLen, host)) return SigUrlResult::userInfo;
        bool ours = false;
        // The host is compared as text, without port or brackets. An empty address list therefore
        // refuses every RTSP URL.
        for (const auto& a : deviceAddresses) ours = ours || strcasecmp(a.c_str(), host.c_str()) == 0;
        if (!ours) return SigUrlResult::foreignHost;
        out.streamUrl = url;
        out.rtsp = true;
        return SigUrlResult::ok;
    }
    at = findNoCase(value, "webrtc://");
    if (at == std::string::npos) return SigUrlResult::unsupported;
    std::string host;
    if (!hostOf(value.substr(at), 9, host)) return SigUrlResult::userInfo;
    size_t slash = value.find('/', at + 9);
    if (slash == std::string::npos || slash + 1 >= value.size()) return SigUrlResult::noPath;
    out.streamUrl = value.substr(slash + 1);
    return SigUrlResult::ok;
}

int channelOfStreamUrl(const std::string& url)
{
    auto digitsAt = [&](size_t at) {
        size_t end = at;
        while (end < url.size() && std::isdigit(static_cast<unsigned char>(url[end])) && end - at < 4) ++end;
        return end > at ? std::atoi(url.substr(at, end - at).c_str()) : -1;
    };
    // Tried before plain "live/", which would also match "live/ch3" but find no digit there.
    // "live/ch3" gives 2, "live/12" gives 11, and "live/0" gives -1.
    size_t at = findNoCase(url, "live/ch");
    if (at != std::string::npos) {
        int n = digitsAt(at + 7);
        return n >= 1 ? n - 1 : -1;
    }
    at = findNoCase(url, "live/");
    if (at != std::string::npos) {
        int n = digitsAt(at + 5);
        return n >= 1 ? n - 1 : -1;
    }
    return -1;
}

} // namespace Ostrel::Flumen
