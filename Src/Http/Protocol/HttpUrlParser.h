#pragma once

#include "Flumen/Export.h"
#include "Fundus/Mutex.h"
#include "Http/Protocol/IHttpUrlParser.h"

#include <memory>
#include <string>

namespace Ostrel::Flumen {

// Grammar kinds of CHttpUrlParser.
namespace HttpUrlDialect {
inline constexpr int media = 1;   // /media/... paths
inline constexpr int liveVod = 0; // /live/... and /vod/... paths (every other value too)
} // namespace HttpUrlDialect

// Turns the request target of a private-HTTP stream request into an
// HttpUrlInfo: the grammar of its dialect reads the path, this class splits
// the query and reads the options. One object per URL.
class FLUMEN_INTERNAL CHttpUrlParser {
public:
    explicit CHttpUrlParser(int kind);
    ~CHttpUrlParser();
    CHttpUrlParser(const CHttpUrlParser&) = delete;
    CHttpUrlParser& operator=(const CHttpUrlParser&) = delete;

    // 0, or -1 (logged) when the URL is not a stream request of the dialect
    // or names a recording outside the recordings.
    int parseUrl(const char* url);
    int getUrlInfo(HttpUrlInfo& info) const;

    HttpUrlInfo m_urlInfo;
    HttpUrlKeyMap m_expand_info;

private:
    int parseExpandInfo(const std::string& work);
    int parserVodInfo(const char* url);
    int parserFilePath(const std::string& url);
    int getPlaybackTime();
    int getEncrypt();
    int getMethod();
    int getTrackId();
    int getTalkType();
    int getLevel();
    int getTraceInfo();
    int getAdaptStreamInfo();
    int getStrategy();
    int getTransType();
    int getResetResolution();
    const std::string* option(const char* key) const;

    Fundus::CMutex m_mutex;
    std::unique_ptr<IHttpUrlParser> m_grammar;
};

} // namespace Ostrel::Flumen
