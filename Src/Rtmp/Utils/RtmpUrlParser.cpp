/*
 * Cuts an RTMP URL into parts with parseUrl as the driver. It matches the scheme, splits the rest
 * at the slash after the host, and gives the host to parseHostInfo and the remainder to
 * parseContent, which passes the stream part on to parsePlaypath. Each step stores its result in
 * members that the getters later copy out. A failing step ends the parse with -1 and leaves the
 * members written so far, so read the getters only after a 0.
 */
#include "Rtmp/Utils/RtmpUrlParser.h"

#include "FlumenLog.h"
#include "Rtmp/Protocol/RtmpDefs.h"
#include "Tessel/StrParser.h"
#include "Util/LogRedact.h"

#include <cstring>
#include <strings.h>

namespace Ostrel::Flumen {

namespace {

const char* const schemes[] = {"rtmp://", "rtmpt://", "rtmpe://", "rtmpte://", "rtmps://", "rtmpts://", "rtmfp://"};

bool endsWith(const std::string& text, const char* suffix)
{
    // The size test comes first, as text.size() - n would wrap around for a text shorter than the
    // suffix. The comparison is case-sensitive, so ".MP4" does not match ".mp4".
    const size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

std::string forLog(const std::string& text)
{
    LogRedactOptions options;
    options.keepLineBreaks = false;
    return redactForLog(text, options);
}

} // namespace

int CRtmpUrlParser::parseUrl(const char* url)
{
    if (!url) {
        FLUMEN_LOG(logError, "[%p], parseUrl, invalid url param!\n", static_cast<void*>(this));
        return -1;
    }
    m_url = url;
    size_t schemeLength = 0;
    for (int i = 0; i < RtmpScheme::none; ++i) {
        const size_t n = std::strlen(schemes[i]);
        if (m_url.size() >= n && strncasecmp(m_url.c_str(), schemes[i], n) == 0) {
            m_proto = i;
            schemeLength = n;
            break;
        }
    }
    if (m_proto != RtmpScheme::rtmp && m_proto != RtmpScheme::rtmps) {
        FLUMEN_LOG(logError, "[%p], parseUrl, rtmp protocol:%d invalid \n", static_cast<void*>(this), m_proto);
        return -1;
    }
    Tessel::CStrParser scanner(m_url.c_str(), static_cast<int>(m_url.size()));
    scanner.ConsumeLength(static_cast<int>(schemeLength));
    const int hostStart = scanner.GetCurOffset();
    if (scanner.ConsumeUntil('/') <= 0 || scanner.GetCurOffset() == hostStart) {
        FLUMEN_LOG(logError, "[%p], host is not found \n", static_cast<void*>(this));
        return -1;
    }
    const int hostEnd = scanner.GetCurOffset();
    const std::string host = m_url.substr(static_cast<size_t>(hostStart), static_cast<size_t>(hostEnd - hostStart));
    if (parseHostInfo(host.c_str()) != 0) {
        FLUMEN_LOG(logError, "[%p], parse host info:%s failed. \n", static_cast<void*>(this), forLog(host).c_str());
        return -1;
    }
    const std::string content = m_url.substr(static_cast<size_t>(hostEnd) + 1);
    if (parseContent(content.c_str()) != 0) {
        FLUMEN_LOG(logError, "[%p], parseContent:%s failed. \n", static_cast<void*>(this), forLog(content).c_str());
        return -1;
    }
    m_tcUrl = m_app.empty() ? m_url : m_url.substr(0, static_cast<size_t>(hostEnd) + 1) + m_app;
    FLUMEN_LOG(logInfo, "[%p], rtmp playpath:%s \n", static_cast<void*>(this), forLog(m_playpath).c_str());
    FLUMEN_LOG(logDebug, "[%p], rtmp url info, url:[%s], proto:[%d], ip:%s, port:[%u], app:[%s], tcurl[%s] \n",
               static_cast<void*>(this), redactUrlForLog(m_url).c_str(), m_proto, forLog(m_ip).c_str(), m_port,
               forLog(m_app).c_str(), redactUrlForLog(m_tcUrl).c_str());
    return 0;
}

int CRtmpUrlParser::parseHostInfo(const char* host)
{
    if (!host) {
        FLUMEN_LOG(logError, "[%p], invalid host. \n", static_cast<void*>(this));
        return -1;
    }
    Tessel::CStrParser scanner(host);
    char address[256] = {};
    int family = 0;
    if (scanner.ConsumeIpAddr(address, sizeof address, &family) < 0) {
        FLUMEN_LOG(logError, "[%p], parse ip failed\n", static_cast<void*>(this));
        return -1;
    }
    if (!isValidHostName(address)) {
        FLUMEN_LOG(logError, "[%p], host ip is invalid\n", static_cast<void*>(this));
        return -1;
    }
    // Stored before the port is read, so a bad port leaves the new address in place although the
    // call fails.
    m_ip = address;
    if (scanner.GetCurChar() == ':') {
        scanner.Expect(':');
        const uint16_t port = scanner.ConsumeUint16();
        // Port 0 is refused along with text that the scanner cannot read as a 16-bit number; a
        // host without a colon gets rtmpDefaultPort instead.
        if (scanner.GetStatus() != 0 || port == 0) {
            FLUMEN_LOG(logError, "[%p], get ip port failed, port:%u, iptype:%d \n", static_cast<void*>(this), port,
                       family);
            return -1;
        }
        m_port = port;
    } else {
        m_port = rtmpDefaultPort;
    }
    return 0;
}

// Tests only that there is some text; it does not look at the characters.
bool CRtmpUrlParser::isValidHostName(const char* address)
{
    if (!address || !*address) {
        FLUMEN_LOG(logError, "[%p], invalid host param \n", static_cast<void*>(this));
        return false;
    }
    return true;
}

// Decides how many path segments belong to the app. "live" is all app with no stream, "live/s"
// gives app "live" and stream "s", and "live/inst/s/x" gives app "live/inst" and stream "s/x".
int CRtmpUrlParser::parseContent(const char* content)
{
    if (!content) {
        FLUMEN_LOG(logError, "[%p], parseContent, invalid content param. \n", static_cast<void*>(this));
        return -1;
    }
    const std::string text = content;
    const size_t first = text.find('/');
    if (first == std::string::npos || first == 0) {
        m_app = text;
        return 0;
    }
    size_t at = first + 1;
    m_app = text.substr(0, first);
    const size_t second = text.find('/', at);
    // An empty second segment does not join the app: in "live//s" the second slash sits right at
    // position 5, so the app stays "live" and the stream is "/s".
    if (second != std::string::npos && second > at) {
        m_app = text.substr(0, second);
        at = second + 1;
    }
    // A one-character stream name ("live/s") is a stream name all the same.
    if (text.size() - at >= 1 && parsePlaypath(text.c_str() + at) != 0) {
        FLUMEN_LOG(logError, "[%p], parsePlaypath:%s failed. \n", static_cast<void*>(this),
                   forLog(text.substr(at)).c_str());
        return -1;
    }
    return 0;
}

// Turns a file-like stream name into the prefixed form: "clip.mp4" and "clip.f4v" become
// "mp4:clip", "a.mp3" becomes "mp3:a", and "a.flv" becomes plain "a". Other names pass unchanged.
int CRtmpUrlParser::parsePlaypath(const char* text)
{
    if (!text) {
        FLUMEN_LOG(logError, "[%p], parseContent, invalid playpath param. \n", static_cast<void*>(this));
        return -1;
    }
    const std::string path = text;
    auto prefixed = [&](const char* prefix) {
        // A name that already carries the prefix is kept whole, extension included. The literal 4
        // fits both the prefixes and the extensions, so a prefix or extension of another length
        // needs these numbers changed.
        if (path.compare(0, 4, prefix) == 0)
            return path;
        // A name that is nothing but the extension keeps it, so ".mp4" becomes "mp4:.mp4" rather
        // than a bare prefix.
        return path.size() == 4 ? std::string(prefix) + path : std::string(prefix) + path.substr(0, path.size() - 4);
    };
    if (endsWith(path, ".f4v") || endsWith(path, ".mp4"))
        m_playpath = prefixed("mp4:");
    else if (endsWith(path, ".mp3"))
        m_playpath = prefixed("mp3:");
    else if (endsWith(path, ".flv"))
        m_playpath = path.size() == 4 ? path : path.substr(0, path.size() - 4);
    else
        m_playpath = path;
    return 0;
}

// Like the other getters it returns 0 whatever the state, so the result of parseUrl is the one to
// check.
int CRtmpUrlParser::getProtocol(int& proto) const
{
    proto = m_proto;
    return 0;
}

int CRtmpUrlParser::getHost(std::string& ip, uint32_t& port) const
{
    ip = m_ip;
    port = m_port;
    return 0;
}

int CRtmpUrlParser::getApp(std::string& app) const
{
    app = m_app;
    return 0;
}

int CRtmpUrlParser::getPlaypath(std::string& playpath) const
{
    playpath = m_playpath;
    return 0;
}

// Assigned as the last step of a parse, so it stays empty until one has succeeded.
int CRtmpUrlParser::getTcUrl(std::string& tcUrl) const
{
    tcUrl = m_tcUrl;
    return 0;
}

// Holds the last non-null URL given to parseUrl, even if parsing it failed.
int CRtmpUrlParser::getUrl(std::string& url) const
{
    url = m_url;
    return 0;
}

} // namespace Ostrel::Flumen
