/*
 * Turns one request URL into the fields of m_urlInfo. The grammar object chosen at construction
 * reads the path-dependent parts, while the query is split into m_expand_info, which the option
 * readers then look up by key. parseUrl drives the sequence, and the caller fetches the result
 * with getUrlInfo. The split has to come before any option reader or the playback time lookup,
 * since both see only the map.
 */
#include "Http/Protocol/HttpUrlParser.h"

#include "FlumenLog.h"
#include "Http/Protocol/HlxUrlParser.h"
#include "Http/Protocol/HpvUrlParser.h"
#include "Util/LogRedact.h"
#include "Util/SafeFileName.h"

#include <new>

namespace Ostrel::Flumen {

CHttpUrlParser::CHttpUrlParser(int kind)
{
    // The allocation does not throw: a failure leaves m_grammar null, and parseUrl then answers
    // -1.
    if (kind == HttpUrlDialect::media)
        m_grammar.reset(new (std::nothrow) CHlxUrlParser());
    else
        m_grammar.reset(new (std::nothrow) CHpvUrlParser());
    if (!m_grammar)
        FLUMEN_LOG(logError, "[%p], new urlparser failed\n", this);
}

CHttpUrlParser::~CHttpUrlParser() = default;

int CHttpUrlParser::getUrlInfo(HttpUrlInfo& info) const
{
    // Copies the whole struct, so values the caller had put in info, session fields included, are
    // overwritten. It returns 0 even if parseUrl failed or never ran.
    info = m_urlInfo;
    return 0;
}

int CHttpUrlParser::parseUrl(const char* url)
{
    if (!url || !m_grammar) {
        FLUMEN_LOG(logError, "[%p], invalid param!\n", this);
        return -1;
    }
    // Fields are written as parsing proceeds, so after a -1 m_urlInfo holds the URL and whatever
    // was read up to the failure.
    m_urlInfo.url = url;
    std::string work = url;
    if (m_grammar->parserUrltype(work, m_urlInfo.urlType) < 0) {
        FLUMEN_LOG(logError, "[%p], parser url type failed!\n", this);
        return -1;
    }
    if (m_grammar->parserPacketType(work, m_urlInfo.packetType) < 0) {
        FLUMEN_LOG(logError, "[%p], parser packet type failed!\n", this);
        return -1;
    }
    parseExpandInfo(work);
    // Other URL types skip this step and keep playbackType none. Here a bad recording selection
    // rejects the whole URL.
    if (m_urlInfo.urlType == HttpUrlType::playback || m_urlInfo.urlType == HttpUrlType::download) {
        if (parserVodInfo(url) < 0) {
            FLUMEN_LOG(logError, "[%p], parser vod info failed!\n", this);
            return -1;
        }
    }
    // The results of the readers from here on are ignored: a missing option doesn't fail the URL,
    // and its field mostly keeps the default from HttpUrlInfo.
    m_grammar->getSourceId(m_expand_info, m_urlInfo);
    getEncrypt();
    m_grammar->getChannel(m_expand_info, m_urlInfo.channel);
    m_grammar->getSubtype(m_expand_info, m_urlInfo.subtype);
    getMethod();
    getTrackId();
    getTalkType();
    getLevel();
    getTraceInfo();
    getAdaptStreamInfo();
    getStrategy();
    getTransType();
    getResetResolution();
    return 0;
}

// Pairs of the query, verbatim; the first occurrence of a key wins, and an
// empty value ends the split.
int CHttpUrlParser::parseExpandInfo(const std::string& s)
{
    size_t p = s.find('?');
    if (p == std::string::npos)
        return 0;
    size_t e = s.find('=', p);
    if (e == std::string::npos)
        return 0;
    // p is the separator before a key and e the '=' after it, so a distance of 2 means a key of at
    // least one character. With "a?x=1&y=22", p=1, e=3 and a=5 give x and 1; then p=5 and e=7 give
    // y and 22.
    while (e - p >= 2) {
        const std::string key = s.substr(p + 1, e - p - 1);
        const size_t a = s.find('&', e + 1);
        std::string value;
        if (a == std::string::npos) {
            if (e + 1 >= s.size())
                break;
            value = s.substr(e + 1);
        } else {
            // In "?x=&y=2" the '&' directly follows the '=', so the loop stops and y is not stored
            // either.
            if (a == e + 1)
                break;
            value = s.substr(e + 1, a - e - 1);
        }
        FLUMEN_LOG(logDebug, "[%p], m_expand_info insert key=%s  value=%s. \n", this,
                   redactForLog(key, {.maxLength = 128, .keepLineBreaks = false}).c_str(),
                   redactUrlForLog("?" + key + "=" + value).c_str());
        {
            Fundus::CGuard guard(m_mutex);
            // emplace leaves an existing key alone, and nothing empties the map between calls,
            // hence one parser object per URL.
            m_expand_info.emplace(key, value);
        }
        if (a == std::string::npos)
            break;
        p = a;
        e = s.find('=', a + 1);
        if (e == std::string::npos)
            break;
    }
    return 0;
}

int CHttpUrlParser::parserVodInfo(const char* url)
{
    if (!url || !m_grammar) {
        FLUMEN_LOG(logError, "[%p], invalid param!\n", this);
        return -1;
    }
    // Selection by time reads the query map filled earlier; selection by file takes the name from
    // the URL path. Any other answer is an error.
    const int type = m_grammar->parserVodType(url);
    if (type == HttpPlaybackType::byTime)
        return getPlaybackTime();
    if (type == HttpPlaybackType::byFile)
        return parserFilePath(url);
    FLUMEN_LOG(logError, "[%p], invalid uri:%s \n", this, redactUrlForLog(url).c_str());
    return -1;
}

int CHttpUrlParser::parserFilePath(const std::string& url)
{
    if (url.empty() || !m_grammar) {
        FLUMEN_LOG(logError, "[%p], invalid param!\n", this);
        return -1;
    }
    std::string prefix;
    m_grammar->getVodPathPrefix(prefix);
    const size_t at = url.find(prefix);
    if (at == std::string::npos) {
        FLUMEN_LOG(logError, "[%p], invalid param, uri:%s \n", this, redactUrlForLog(url).c_str());
        return -1;
    }
    const size_t start = at + prefix.size();
    const size_t query = url.find('?', at);
    // The path runs from the end of the prefix to the '?', or to the end of the URL. If the prefix
    // were "/vod/", "/vod/a/b.dav?x=1" would give start 5, query 12 and the path "a/b.dav".
    const std::string path = url.substr(start, query == std::string::npos ? std::string::npos : query - start);
    // The path names a file of the host's recordings; it must not leave them.
    if (!path.empty() && !isSafeFileName(path)) {
        FLUMEN_LOG(logError, "[%p], refused file path outside the recordings, uri:%s \n", this,
                   redactUrlForLog(url).c_str());
        return -1;
    }
    // An empty path also gets here and is stored as such.
    m_urlInfo.vod.playbackType = HttpPlaybackType::byFile;
    m_urlInfo.vod.filePath = path;
    return 0;
}

int CHttpUrlParser::getPlaybackTime()
{
    if (!m_grammar) {
        FLUMEN_LOG(logError, "[%p], invalid url parser. \n", this);
        return -1;
    }
    // Read into locals first, so a bad start time leaves vod untouched.
    Fundus::CTime start;
    Fundus::CTime end;
    if (m_grammar->getStartTime(start, m_expand_info) < 0) {
        FLUMEN_LOG(logError, "[%p], invalid starttime param. \n", this);
        return -1;
    }
    // The end time is optional: without a usable one, a default CTime is stored and the request
    // goes on.
    if (m_grammar->getEndTime(end, m_expand_info) < 0) {
        FLUMEN_LOG(logDebug, "[%p], invalid endtime param. \n", this);
        end = Fundus::CTime();
    }
    m_urlInfo.vod.playbackType = HttpPlaybackType::byTime;
    m_urlInfo.vod.startTime = start;
    m_urlInfo.vod.endTime = end;
    return 0;
}

const std::string* CHttpUrlParser::option(const char* key) const
{
    // The returned pointer refers to the string inside the map, so it must not outlive that entry.
    auto it = m_expand_info.find(key);
    return it == m_expand_info.end() ? nullptr : &it->second;
}

int CHttpUrlParser::getEncrypt()
{
    const std::string* v = option("encrypt");
    if (!v)
        return -1;
    readStreamInt(*v, m_urlInfo.encryptType);
    return 0;
}

int CHttpUrlParser::getMethod()
{
    const std::string* v = option("method");
    if (!v) {
        // A missing method means 0, which differs from the struct's default of invalid.
        m_urlInfo.method = 0;
        return 0;
    }
    int method = -1;
    // Accepts 0 to 4: "method=3" stores 3, while "method=7" is logged and stored as invalid (5).
    // Neither case fails the URL.
    if (readStreamInt(*v, method) && method >= 0 && method <= HttpUrlMethod::maxValid) {
        m_urlInfo.method = method;
    } else {
        FLUMEN_LOG(logError, "[%p], invalid method:%d \n", this, method);
        m_urlInfo.method = HttpUrlMethod::invalid;
    }
    return 0;
}

int CHttpUrlParser::getTrackId()
{
    const std::string* v = option("trackID");
    if (!v)
        return -1;
    readStreamUnsigned(*v, m_urlInfo.trackIdFlags);
    return 0;
}

int CHttpUrlParser::getTalkType()
{
    const std::string* v = option("talktype");
    if (!v)
        return -1;
    m_urlInfo.talkType = *v;
    FLUMEN_LOG(logInfo, "[%p], talkTypeInfo get talktype [%s] \n", this,
               redactForLog(*v, {.maxLength = 64, .keepLineBreaks = false}).c_str());
    return 0;
}

int CHttpUrlParser::getLevel()
{
    const std::string* v = option("level");
    if (!v)
        return -1;
    readStreamInt(*v, m_urlInfo.level);
    return 0;
}

int CHttpUrlParser::getTraceInfo()
{
    const std::string* v = option("traceinfo");
    if (!v)
        return -1;
    // Just these two spellings of each word count; "DEBUG", for one, gives level 0.
    if (*v == "normal" || *v == "Normal")
        m_urlInfo.traceLevel = 1;
    else if (*v == "debug" || *v == "Debug")
        m_urlInfo.traceLevel = 2;
    else
        m_urlInfo.traceLevel = 0;
    return 0;
}

int CHttpUrlParser::getAdaptStreamInfo()
{
    // Presence alone switches this on; the value is not looked at, so "adaptstreaminfo=0" gives 1
    // too.
    if (!option("adaptstreaminfo"))
        return -1;
    m_urlInfo.adaptStreamInfo = 1;
    return 0;
}

int CHttpUrlParser::getStrategy()
{
    const std::string* v = option("strategy");
    if (!v)
        return -1;
    m_urlInfo.streamStrategy = *v == "streamquick" ? 1 : *v == "streamswitch" ? 2 : 0;
    return 0;
}

int CHttpUrlParser::getTransType()
{
    const std::string* v = option("transtype");
    if (!v)
        return -1;
    // The comparison is exact and case-sensitive, and the numbers match HttpTransType. Anything
    // else, such as "tcp" or "UDP", selects the request's own connection.
    m_urlInfo.transType = *v == "multicast" ? 2 : *v == "udp" ? 1 : 0;
    return 0;
}

int CHttpUrlParser::getResetResolution()
{
    const std::string* v = option("resetresolution");
    if (!v)
        return -1;
    if (*v == "true")
        m_urlInfo.resetResolution = true;
    return 0;
}

} // namespace Ostrel::Flumen
