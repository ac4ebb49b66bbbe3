#pragma once
// What the RTMP live and playback sources share: raising their events and
// writing the SDP from the video and audio descriptions their first frames
// filled.

#include "Flumen/Export.h"
#include "StreamSource/StreamSource.h"

#include <cstdint>
#include <string>

namespace Ostrel::Flumen {

// What the RTMP sources keep in the base's m_initFlag.
namespace RtmpSourceInit {
inline constexpr int32_t none = 0;    // the SDP is built from the frames
inline constexpr int32_t waiting = 1; // the host promised its SDP
inline constexpr int32_t ready = 2;
inline constexpr int32_t failed = 3;
inline constexpr int32_t changed = 4; // live: the encoding changed, describe again
} // namespace RtmpSourceInit

class FLUMEN_INTERNAL CRtmpSourceSdp : public CStreamSource {
protected:
    // Track indexes the sources hand their frames on with.
    static constexpr uint32_t maxTrack = 7;

    void raise(int event, const std::string& text = std::string());
    // Adds the video and audio sections (the SDP has its session part and
    // range already); the video index becomes 0, the audio index the track
    // id of the first audio section. False when a section that was tried
    // failed and nothing else succeeded. content names the stream in logs.
    bool describeMedia(const std::string& content, uint32_t& videoIndex, uint32_t& audioIndex);
    // Sets up the audio description for one track.
    void prepareOneAudioTrack();
    std::string sdpText();
};

} // namespace Ostrel::Flumen
