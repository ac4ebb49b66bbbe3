#pragma once
// What the fMP4 initialisation segment and the fragments both read from an
// SDP, read by one rule so that their time scales and tracks agree.

#include "Corsa/Sdp/SdpParser.h"
#include "Flumen/Export.h"

#include <cstdint>

namespace Ostrel::Flumen {

inline constexpr uint32_t fmp4DefaultFrameRate = 25;
// mp4a carries the sample rate in 16 bits.
inline constexpr uint32_t fmp4MaxAudioSampleRate = 65535;

struct Fmp4SdpInfo {
    int videoSubType = -1;
    int videoIndex = -1;
    int audioSubType = -1;
    int audioIndex = -1;
    uint32_t frameRate = fmp4DefaultFrameRate;
    bool audio = false; // an AAC track the segment can describe
    uint32_t sampleRate = 0;
};

// -1 (logged) when the video is neither H.264 nor H.265.
FLUMEN_INTERNAL int readFmp4SdpInfo(const Corsa::CSdpParser& parser, Fmp4SdpInfo& info, const void* owner);
// The leading decimal number of an attribute text, 0 when there is none.
FLUMEN_INTERNAL uint32_t fmp4AttributeNumber(const std::string& text);

} // namespace Ostrel::Flumen
