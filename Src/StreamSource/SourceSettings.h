#pragma once

#include "Flumen/Export.h"
#include "Flumen/SdpMaker.h"

#include <cstdint>

namespace Json {
class Value;
}

namespace Ostrel::Flumen {

// The host's ONVIF replay description procedure: 0 when the token is known
// and the description (an array of objects with "Channel") is filled.
using OnvifPlaybackSdpProc = int (*)(const char* token, Json::Value& description);

// The RTSP service settings that stream sources copy when they are built
// (audio weak check, low latency, SDP options). The service stores its
// values here whenever they change; sources read one copy under the lock.
struct StreamSourceSettings {
    bool audioWeakCheck = false;
    uint8_t remoteChannelAhead = 0; // 1: remote channels are numbered before local ones
    uint32_t lowLatencyMask = 0; // bit 3: the live sources keep a start-up cache
    int32_t cacheNum = 0;        // video frames after the cache's key frame, 0 no limit
    uint32_t sdpMask = 0;        // bit i: SDP option i below is set
    uint8_t sdpDewarp = 0;
    SdpPayloadNames sdpPayloadNames = {{"96", "98"}};
    SdpBackChannelAudio sdpBackChannel;
    SdpSessionInfo sdpCustomEncrypt;
    uint32_t startChannel = 0;   // number of the first channel in request URLs
    float sdpInitSpeed = 8.0f;   // reading speed of a playback source's SDP probe
    OnvifPlaybackSdpProc onvifPlaybackSdpProc = nullptr;
};

FLUMEN_INTERNAL StreamSourceSettings getStreamSourceSettings();
FLUMEN_INTERNAL void setStreamSourceSettings(const StreamSourceSettings& settings);

} // namespace Ostrel::Flumen
