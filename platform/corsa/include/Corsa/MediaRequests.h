#pragma once

#include "Corsa/PacketForm.h"
#include "Corsa/RangeInfo.h"
#include "Corsa/TransformatParameter.h"
#include "Fundus/Function.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Corsa {

class ILiveStreamSource;
class IVodStreamSource;
class ITransformat;

// A playback that goes on across recordings: the session that asked for it
// keeps one, and a play request that continues it points at it.
struct CrossFileInfo {
    bool active = false;
    std::string source;      // the data source of the latest request
    std::string lastFile;    // the file the last continuing request named
    std::string pendingFile; // named by a "frame=true" request, sent with the next plain one
};

// Procedures a media session calls to make its source and its converters.
using LiveSourceCreateProc = Fundus::TFunction1<ILiveStreamSource*, const char*>;
using VodSourceCreateProc = Fundus::TFunction1<IVodStreamSource*, const char*>;
// (source form, destination form) -> converter, or null for an unsupported pair.
using TransformatCreateProc = Fundus::TFunction2<ITransformat*, int, int>;

// CMediaSession::createMedia.
struct MediaCreateInfoRequest {
    enum Kind : int32_t {
        kindReceive = 1,         // push / publish / pull
        kindSend = 2,            // DESCRIBE / play / push client, one track
        kindSendBackChannel = 3, // send + back-channel receive, or pull + back channel
    };

    enum UrlType : int32_t { urlLive = 0, urlPlayback = 1 };

    int32_t kind = kindSend;
    uint8_t flag = 0;
    int32_t urlType = urlLive;       // UrlType
    const char* content = nullptr;   // content / URL; copied by createMedia
    LiveSourceCreateProc liveCreate;
    VodSourceCreateProc vodCreate;
    uint8_t standardPacking = 0;
    int32_t durationS = 0;           // HLS live duration
    uint8_t flag2 = 0;
    uint8_t utc = 0;
    const char* sourceUrl = nullptr; // null when none

    bool isPlayback() const { return urlType == urlPlayback; }
};
static_assert(offsetof(MediaCreateInfoRequest, content) == 16);

// CMediaSession::configMedia: one track.
struct MediaConfigInfoRequest {
    enum Direction : int32_t { directionReceive = 1, directionSend = 2 };

    int32_t track = 0;
    int32_t direction = directionSend;
    int32_t ch1 = 0; // RTP / interleave channel
    int32_t ch2 = 1; // RTCP channel
    int32_t packetForm = formPrivateFrame; // PacketForm
    int32_t maxPacket = 1460;              // 1400 for WebRTC
    TransformatCreateProc recvTransformat;
    TransformatCreateProc sendTransformat;
    TransformatParameterEx sdp; // the SDP event record (type 0/1/2)
    uint8_t statistics = 0;     // statistics / RTP flag
    uint8_t rtcpEnable = 0;
    uint8_t rtcpNtp = 0;
};

struct MediaConfigInfoResponse {
    uint32_t ssrc = 0;
    int32_t value1 = -1;
    int32_t value2 = -1;
};

// CMediaSession::playMedia.
struct MediaPlayInfoRequest {
    int32_t track = -1;            // -1 all tracks
    float speed = 0.0f;
    int32_t rangeType = rangeNone; // RangeKind
    union {
        NptRange rangeNpt;         // rangeNpt: seconds, end -1 open
        ClockRange rangeClock;     // rangeClock
        PositionRange rangeIndex;  // rangeSliceIndex / rangePosition: -1 = go on
    };
    uint8_t only_i_frame = 0;
    uint8_t hasSpeed = 0;
    float scale = 0.0f;
    int32_t operId = 0;
    uint8_t frameFlag = 0;         // "frame=true"
    uint8_t crossFile = 0;
    std::string fileText;
    CrossFileInfo* crossFileInfo = nullptr;

    MediaPlayInfoRequest() : rangeClock{} {}
};

struct RtpInfoEntry {
    int32_t track = -1; // -1 = absent
    uint32_t rtptime = 0;
    uint16_t seq = 0;
};

struct MediaPlayInfoResponse {
    static constexpr int maxEntries = 8;
    RangeInfo range;
    RtpInfoEntry rtpInfo[maxEntries];
};

// CMediaSession::stopMedia.
struct MediaStopInfoRequest {
    int32_t track = -1; // -1 all tracks
};

} // namespace Corsa
