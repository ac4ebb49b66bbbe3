#pragma once

#include "Corsa/IMediaAdapter.h"
#include "Flumen/StreamEncryptConfig.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Ostrel::Flumen {

// What the RTSP client hands the decrypting adapter after PLAY.
class CMikeyAdapterParameter : public Corsa::IMediaAdapterParameter {
public:
    static constexpr int parameterType = 1;

    struct SetupMedia {
        uint32_t ssrc = 0;
        int channel = 0;   // interleaved RTP channel
        int sdpIndex = 0;  // index among the SDP's media
    };

    CMikeyAdapterParameter() : Corsa::IMediaAdapterParameter(parameterType) {}

    const std::vector<SetupMedia>* media = nullptr;
    const char* sdp = nullptr;                 // the DESCRIBE reply's SDP, zero-terminated
    const PWQTEncryptConfig* config = nullptr; // the RTSP service's record
};

} // namespace Ostrel::Flumen
