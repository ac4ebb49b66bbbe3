#include "Http/Protocol/HpvUrlParser.h"

#include "FlumenLog.h"
#include "Util/LogRedact.h"

#include <iterator>

namespace Ostrel::Flumen {

namespace {

const CUrlGrammarBase::PathKind hpvKinds[] = {
    {"/live/realmonitor", HttpUrlType::live},   {"/vod/playback", HttpUrlType::playback},
    {"/live/talk", HttpUrlType::talk},          {"/live/visualtalk", HttpUrlType::videoTalk},
    {"/vod/download", HttpUrlType::download},
};

} // namespace

CHpvUrlParser::CHpvUrlParser()
    : CUrlGrammarBase(hpvKinds, static_cast<int>(std::size(hpvKinds)), {"channel", "subtype", "starttime", "endtime"})
{
}

int CHpvUrlParser::parserUrltype(std::string& url, int& urlType)
{
    size_t prefixLength = 0;
    if (matchPathKind(url, urlType, prefixLength) < 0)
        return -1;
    url.erase(0, prefixLength);
    return 0;
}

int CHpvUrlParser::parserPacketType(std::string& url, int& packetType)
{
    if (url.empty()) {
        FLUMEN_LOG(logError, "[%p], invalid param!\n", this);
        return -1;
    }
    static const struct {
        const char* suffix;
        int type;
    } suffixes[] = {{".rtpxav", HttpPacketType::rtp}, {".xav", HttpPacketType::privateFrame}};
    for (const auto& s : suffixes) {
        const std::string suffix = s.suffix;
        if (url.compare(0, suffix.size(), suffix) == 0) {
            packetType = s.type;
            url.erase(0, suffix.size());
            return 0;
        }
    }
    FLUMEN_LOG(logError, "[%p], invalid uri:%s. \n", this, redactUrlForLog(url).c_str());
    return -1;
}

// YYYY_MM_DD_hh_mm_ss: five fields of at least two characters, each closed
// by '_', then the seconds (the rest).
int CHpvUrlParser::getTime(std::string key, Fundus::CTime& time, HttpUrlKeyMap& keys)
{
    auto it = keys.find(key);
    if (it == keys.end()) {
        FLUMEN_LOG(logError, "[%p], invalid key param:%s \n", this, key.c_str());
        return -1;
    }
    const std::string& value = it->second;
    int fields[6] = {};
    size_t pos = 0;
    for (int i = 0; i < 5; ++i) {
        const size_t sep = value.find('_', pos);
        if (sep == std::string::npos || sep - pos < 2)
            return -1;
        fields[i] = leadingInt(value.substr(pos, sep - pos));
        pos = sep + 1;
    }
    fields[5] = leadingInt(value.substr(pos));
    time = Fundus::CTime(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]);
    return 0;
}

int CHpvUrlParser::parserVodType(const std::string& url)
{
    return url.find("starttime") != std::string::npos && url.find("endtime") != std::string::npos
               ? HttpPlaybackType::byTime
               : HttpPlaybackType::byFile;
}

int CHpvUrlParser::getVodPathPrefix(std::string& prefix)
{
    prefix = "av/";
    return 0;
}

} // namespace Ostrel::Flumen
