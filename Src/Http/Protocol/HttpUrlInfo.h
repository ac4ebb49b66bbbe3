#pragma once

#include "Fundus/Time.h"

#include <string>

namespace Ostrel::Flumen {

// What a private-HTTP stream request asks for (HttpUrlInfo::urlType).
namespace HttpUrlType {
inline constexpr int live = 0;
inline constexpr int playback = 1;
inline constexpr int talk = 2;
inline constexpr int videoTalk = 3;
inline constexpr int download = 4;
inline constexpr int unparsed = 5;
} // namespace HttpUrlType

// How the media is packed on the HTTP connection (HttpUrlInfo::packetType).
namespace HttpPacketType {
inline constexpr int privateFrame = 1;
inline constexpr int rtp = 5;
inline constexpr int unset = 99;
} // namespace HttpPacketType

// Where the media go (HttpUrlInfo::transType).
namespace HttpTransType {
inline constexpr int connection = 0; // in the request's own TCP connection
inline constexpr int udp = 1;
inline constexpr int multicast = 2;
} // namespace HttpTransType

// How a recording is selected (HttpVodInfo::playbackType).
namespace HttpPlaybackType {
inline constexpr int byFile = 0;
inline constexpr int byTime = 1;
inline constexpr int none = 2;
} // namespace HttpPlaybackType

// Values of the "method" key that the parser accepts; others read invalid.
namespace HttpUrlMethod {
inline constexpr int maxValid = 4;
inline constexpr int invalid = 5;
} // namespace HttpUrlMethod

struct HttpVodInfo {
    int playbackType = HttpPlaybackType::none;
    std::string filePath;
    Fundus::CTime startTime;
    Fundus::CTime endTime;
};

// One parsed private-HTTP request URL. Fields marked "session" are never
// written by the parser; the session keeps its own values there.
struct HttpUrlInfo {
    std::string url;
    std::string sourceId;
    int urlType = HttpUrlType::unparsed;
    int channel = -1;
    int subtype = -1;
    int packetType = HttpPacketType::unset;
    int encryptType = -1;
    int method = HttpUrlMethod::invalid;
    HttpVodInfo vod;
    unsigned int trackIdFlags = 0x100;
    int level = -1;
    std::string requestText;  // session
    int traceLevel = 0;       // 0 off, 1 normal, 2 debug
    int adaptStreamInfo = 0;
    int streamStrategy = 0;   // 0 none, 1 quick start, 2 stream switch
    int transType = 0;        // 0 TCP on the connection, 1 UDP, 2 multicast
    std::string usercode;     // session
    std::string crossfile;    // session
    int auxValue = 0;         // session
    std::string talkType;
    int urlMapCount = 0;      // session
    bool resetResolution = false;
};

} // namespace Ostrel::Flumen
