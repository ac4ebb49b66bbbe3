#pragma once

#include "Http/Protocol/UrlGrammarBase.h"

namespace Ostrel::Flumen {

// The live/vod dialect: /live/realmonitor.xav?channel=1&subtype=0,
// /vod/playback.rtpxav?...&starttime=YYYY_MM_DD_hh_mm_ss&endtime=...,
// /vod/download.xav/<file>?...
class CHpvUrlParser : public CUrlGrammarBase {
public:
    CHpvUrlParser();
    int parserUrltype(std::string& url, int& urlType) override;
    int parserPacketType(std::string& url, int& packetType) override;
    int getTime(std::string key, Fundus::CTime& time, HttpUrlKeyMap& keys) override;
    int parserVodType(const std::string& url) override;
    int getVodPathPrefix(std::string& prefix) override;
};

} // namespace Ostrel::Flumen
