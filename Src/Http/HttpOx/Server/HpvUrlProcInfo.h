#pragma once

#include "Fundus/Time.h"
#include "Http/Protocol/HttpUrlInfo.h"

#include <cstdint>
#include <string>
#include <utility>

namespace Ostrel::Flumen {

// The host's URL style (the sessions' and the server's m_urlMode, HttpOxUrlProcInfo::urlMode).
namespace HpvUrlStyle {
inline constexpr int standard = 0;
inline constexpr int media = 1;    // "QM": the /media/ dialect
inline constexpr int mediaRaw = 2; // "QM-R": turns into media at the first /media/ URL
inline constexpr int unread = -1;  // the capability set not read yet
// The style of the capability set's "protocolStyle" text.
inline int of(const std::string& protocolStyle)
{
    return protocolStyle == "QM" ? media : protocolStyle == "QM-R" ? mediaRaw : standard;
}
} // namespace HpvUrlStyle

// Values of HttpOxUrlProcInfo::packing (unlike HttpUrlInfo::packetType).
namespace HttpOxPacking {
inline constexpr int privateFrames = 0;
inline constexpr int rtp = 1;
inline constexpr int unset = 2;
} // namespace HttpOxPacking

struct TalkTypeInfo {
    std::string talkType;
    bool resetResolution = false;
};

// The record a session hands to the URL-map procedure (configuration id 1)
// and reads back afterwards. A host procedure fills the same record.
struct HttpOxUrlProcInfo {
    int urlType = HttpUrlType::unparsed;
    int channel = -1;
    std::string sourceId;
    int packing = HttpOxPacking::unset;
    int encryptType = -1;
    int method = HttpUrlMethod::invalid;
    int playbackType = HttpPlaybackType::none;
    std::string filePath;
    Fundus::CTime startTime;
    Fundus::CTime endTime;
    uint32_t trackIdFlags = 256;
    int level = -1;
    int traceLevel = 0;
    int adaptStreamInfo = 0;
    int streamStrategy = 0;
    int subtype = -1;
    int transType = 0;
    int urlMode = 0;     // input: HpvUrlStyle; media selects the "/media/" grammar
    int auxValue = 0;    // output the default procedure leaves alone
    int urlMapCount = 0; // input: mappings made before on this session
    uint8_t reserved[56] = {};
    std::pair<std::string, std::string>* texts = nullptr;
    TalkTypeInfo* talkType = nullptr;
    uint8_t reserved2[48] = {};
};

// What the session passes as the URL procedure's request.
struct HttpOxUrlRequest {
    std::string url;
};

} // namespace Ostrel::Flumen
