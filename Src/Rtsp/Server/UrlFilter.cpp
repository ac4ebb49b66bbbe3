#include "Rtsp/Server/UrlFilter.h"

#include "FlumenLog.h"
#include "Rtsp/RtspUrlParser.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Ostrel::Flumen {

namespace {

char* copyOut(const char* text, char* out, unsigned size)
{
    std::snprintf(out, size, "%s", text);
    return out;
}

// A decimal 0..65535 right at text: the value, or -1.
long readPortNumber(const char* text)
{
    if (text == nullptr || *text < '0' || *text > '9') {
        return -1;
    }
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return value <= 65535 ? value : -1;
}

} // namespace

int CUrlFilter::addUrl(int channel, int subtype, const char* urlPath)
{
    if (channel < 0 || subtype < 0 || urlPath == nullptr) {
        FLUMEN_LOG(logError, "[%p], Invalid paramter\n", static_cast<void*>(this));
        return -1;
    }
    Fundus::CGuard guard(m_mutex);
    m_aliases[urlPath] = {channel, subtype};
    return 0;
}

bool CUrlFilter::findAlias(const std::string& path, std::pair<int, int>& found)
{
    Fundus::CGuard guard(m_mutex);
    auto it = m_aliases.find(path);
    if (it == m_aliases.end()) {
        return false;
    }
    found = it->second;
    return true;
}

char* CUrlFilter::filter(const char* url, char* out, unsigned size)
{
    if (url == nullptr || out == nullptr || size == 0) {
        return do_filter(url, out, size);
    }
    CRtspUrlParser parser;
    if (!parser.parseUrl(url)) {
        FLUMEN_LOG(logInfo, "[%p], parser reqUrl failed.\n", static_cast<void*>(this));
    }
    if (parser.getUrlType() == CRtspUrlParser::urlVod) {
        return copyOut(url, out, size);
    }
    if (do_filter(url, out, size) == nullptr) {
        FLUMEN_LOG(logError, "[%p], pre filter failed\n", static_cast<void*>(this));
        return nullptr;
    }
    return out;
}

char* CUrlFilter::do_filter(const char* url, char* out, unsigned size)
{
    if (url == nullptr || out == nullptr || size == 0) {
        FLUMEN_LOG(logError, "[%p],  invalid parameter, reqUrl=%p, realUrl=%p\n", static_cast<void*>(this),
                   static_cast<const void*>(url), static_cast<void*>(out));
        return nullptr;
    }
    const size_t schemeLength = std::strlen("rtsp://");
    const size_t length = std::strlen(url);
    // A URL shorter than the scheme has no host to split off.
    const char* slash = length > schemeLength ? std::strchr(url + schemeLength, '/') : nullptr;
    if (slash != nullptr && slash - url >= 8) {
        const std::string host(url, static_cast<size_t>(slash - url));
        const std::string path(slash);
        std::pair<int, int> alias;
        if (findAlias(path, alias)) {
            std::snprintf(out, size, "%s/cam/realmonitor?channel=%d&subtype=%d", host.c_str(), alias.first,
                          alias.second);
            return out;
        }
        if (path == "/") {
            std::snprintf(out, size, "%s/cam/realmonitor?channel=1&subtype=0", host.c_str());
            return out;
        }
    }
    if (default_url_map(url, out, size) == nullptr) {
        copyOut(url, out, size);
    }
    return out;
}

char* CUrlFilter::default_url_map(const char* url, char* out, unsigned size)
{
    if (url == nullptr || out == nullptr || size == 0) {
        FLUMEN_LOG(logError, "[%p], invalid parameter, reqUrl=%p, realUrl=%p\n", static_cast<void*>(this),
                   static_cast<const void*>(url), static_cast<void*>(out));
        return nullptr;
    }
    const char* scheme = std::strstr(url, "rtsps://") != nullptr ? "rtsps://"
                         : (std::strstr(url, "rtsp://") != nullptr ? "rtsp://" : nullptr);
    if (scheme == nullptr) {
        FLUMEN_LOG(logError, "[%p], not find rtsp head\n", static_cast<void*>(this));
        return nullptr;
    }
    const size_t skip = std::strlen(scheme);
    if (std::strlen(url) < skip) {
        FLUMEN_LOG(logError, "[%p], not find rtsp head\n", static_cast<void*>(this));
        return nullptr;
    }
    const char* slash = std::strchr(url + skip, '/');
    if (slash == nullptr) {
        std::snprintf(out, size, "%s/cam/realmonitor?channel=1&subtype=0", url);
        return out;
    }
    const std::string head(url, static_cast<size_t>(slash - url) + 1);
    const char* rest = slash + 1;
    if (const char* media = std::strstr(rest, "media/"); media != nullptr) {
        const char* number = media + std::strlen("media/");
        const long channel = readPortNumber(number);
        if (channel < 0) {
            FLUMEN_LOG(logError, "[%p], parser failed, status=%d.\n", static_cast<void*>(this), -1);
            return nullptr;
        }
        const char* next = std::strchr(number, '/');
        if (next == nullptr) {
            FLUMEN_LOG(logError, "[%p], not find '/' in url\n", static_cast<void*>(this));
            return nullptr;
        }
        const long subtype = readPortNumber(next + 1);
        if (subtype < 0) {
            FLUMEN_LOG(logError, "[%p], parser failed, status=%d.\n", static_cast<void*>(this), -1);
            return nullptr;
        }
        std::snprintf(out, size, "%scam/realmonitor?channel=%d&subtype=%d", head.c_str(), static_cast<int>(channel), static_cast<int>(subtype));
        return out;
    }
    if (const char* psia = std::strstr(rest, "PSIA/Streaming/channels/"); psia != nullptr) {
        const long n = readPortNumber(psia + std::strlen("PSIA/Streaming/channels/"));
        if (n < 0) {
            FLUMEN_LOG(logError, "[%p], parser failed, status=%d.\n", static_cast<void*>(this), -1);
            return nullptr;
        }
        std::snprintf(out, size, "%scam/realmonitor?channel=%d&subtype=%d", head.c_str(), static_cast<int>(n / 100), static_cast<int>(n % 100));
        return out;
    }
    if (std::strstr(rest, "cam/realmonitor?channel=") != nullptr) {
        return copyOut(url, out, size);
    }
    FLUMEN_LOG(logInfo, "[%p], unknown req url\n", static_cast<void*>(this));
    return nullptr;
}

} // namespace Ostrel::Flumen
