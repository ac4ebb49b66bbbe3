#pragma once

#include "Http/Protocol/UrlGrammarBase.h"

namespace Ostrel::Flumen {

// The media dialect: /media/live?Packtype=1&Ch=1&Streamtype=0,
// /media/vod?...&Starttime=YYYYMMDDThhmmss&Endtime=..., /media/vod/<file>.mp4?...
// Its times are rewritten into the live/vod form in the key map, so the
// source identifier has one form for both dialects.
class CHlxUrlParser : public CUrlGrammarBase {
public:
    CHlxUrlParser();
    int parserUrltype(std::string& url, int& urlType) override;
    int parserPacketType(std::string& url, int& packetType) override;
    int getTime(std::string key, Fundus::CTime& time, HttpUrlKeyMap& keys) override;
    int parserVodType(const std::string& url) override;
    int getVodPathPrefix(std::string& prefix) override;
};

} // namespace Ostrel::Flumen
