#pragma once

#include "Fundus/Time.h"
#include "Http/Protocol/HttpUrlInfo.h"

#include <map>
#include <string>

namespace Ostrel::Flumen {

using HttpUrlKeyMap = std::map<std::string, std::string>;

// One URL dialect of the private HTTP protocol. The URL parser calls the
// operations in a fixed order; a grammar holds no state.
class IHttpUrlParser {
public:
    virtual ~IHttpUrlParser() = default;
    // Request kind from the path; may shorten url. 0 or -1.
    virtual int parserUrltype(std::string& url, int& urlType) = 0;
    // Packing; may shorten url. 0 or -1.
    virtual int parserPacketType(std::string& url, int& packetType) = 0;
    virtual int getSourceId(const HttpUrlKeyMap& keys, HttpUrlInfo& info) = 0;
    virtual int getChannel(const HttpUrlKeyMap& keys, int& channel) = 0;
    virtual int getSubtype(const HttpUrlKeyMap& keys, int& subtype) = 0;
    virtual int getStartTime(Fundus::CTime& time, HttpUrlKeyMap& keys) = 0;
    virtual int getEndTime(Fundus::CTime& time, HttpUrlKeyMap& keys) = 0;
    virtual int getTime(std::string key, Fundus::CTime& time, HttpUrlKeyMap& keys) = 0;
    // 1 time range, 0 file, -1 invalid.
    virtual int parserVodType(const std::string& url) = 0;
    virtual int getVodPathPrefix(std::string& prefix) = 0;
};

} // namespace Ostrel::Flumen
