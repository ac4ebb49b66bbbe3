#include "Http/Protocol/HlxUrlParser.h"

#include "FlumenLog.h"
#include "Util/LogRedact.h"

#include <cstdio>
#include <iterator>

namespace Ostrel::Flumen {

namespace {

const CUrlGrammarBase::PathKind hlxKinds[] = {
    {"/media/live", HttpUrlType::live},         {"/media/vod", HttpUrlType::playback},
    {"/media/talk", HttpUrlType::talk},         {"/media/videotalk", HttpUrlType::videoTalk},
    {"/media/download", HttpUrlType::download},
};

// The shortest time value: date, separator and hh mm s.
constexpr size_t minTimeLength = 13;

} // namespace

CHlxUrlParser::CHlxUrlParser()
    : CUrlGrammarBase(hlxKinds, static_cast<int>(std::size(hlxKinds)), {"Ch", "Streamtype", "Starttime", "Endtime"})
{
}

int CHlxUrlParser::parserUrltype(std::string& url, int& urlType)
{
    size_t prefixLength = 0;
    return matchPathKind(url, urlType, prefixLength);
}

int CHlxUrlParser::parserPacketType(std::string& url, int& packetType)
{
    if (url.empty()) {
        FLUMEN_LOG(logError, "[%p], invalid param!\n", this);
        return -1;
    }
    if (url.find("Packtype=0") != std::string::npos) {
        packetType = HttpPacketType::rtp;
        return 0;
    }
    if (url.find("Packtype=1") != std::string::npos) {
        packetType = HttpPacketType::privateFrame;
        return 0;
    }
    FLUMEN_LOG(logError, "[%p], invalid uri:%s. \n", this, redactUrlForLog(url).c_str());
    return -1;
}

// YYYYMMDD, one separator, hhmmss.
int CHlxUrlParser::getTime(std::string key, Fundus::CTime& time, HttpUrlKeyMap& keys)
{
    auto it = keys.find(key);
    if (it == keys.end()) {
        FLUMEN_LOG(logError, "[%p], invalid key param:%s \n", this, key.c_str());
        return -1;
    }
    const std::string& value = it->second;
    if (value.size() < minTimeLength)
        return -1;
    auto field = [&value](size_t at, size_t n) { return at < value.size() ? leadingInt(value.substr(at, n)) : 0; };
    const int year = field(0, 4);
    const int month = field(4, 2);
    const int day = field(6, 2);
    const int hour = field(9, 2);
    const int minute = field(11, 2);
    const int second = field(13, 2);
    time = Fundus::CTime(year, month, day, hour, minute, second);
    char normal[64];
    std::snprintf(normal, sizeof(normal), "%04d_%02d_%02d_%02d_%02d_%02d", year, month, day, hour, minute, second);
    it->second = normal;
    return 0;
}

int CHlxUrlParser::parserVodType(const std::string& url)
{
    if (url.find("Starttime") != std::string::npos && url.find("Endtime") != std::string::npos)
        return HttpPlaybackType::byTime;
    if (url.find(".mp4") != std::string::npos || url.find(".lav") != std::string::npos)
        return HttpPlaybackType::byFile;
    FLUMEN_LOG(logError, "[%p], invalid uri:%s \n", this, redactUrlForLog(url).c_str());
    return -1;
}

int CHlxUrlParser::getVodPathPrefix(std::string& prefix)
{
    prefix = "vod/";
    return 0;
}

} // namespace Ostrel::Flumen
