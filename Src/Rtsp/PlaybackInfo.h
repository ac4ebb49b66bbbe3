#pragma once

#include "Fundus/Time.h"

#include <cstdint>
#include <string>

namespace Ostrel::Flumen {

// The time part of a playback request.
struct PlaybackTimeInfo {
    int32_t channel = -1;
    int32_t subtype = -1; // stream subtype 0..11
    Fundus::CTime startTime{static_cast<uint64_t>(0)};
    Fundus::CTime endTime{static_cast<uint64_t>(0)};
    int32_t count = 0; // 1 when the URL held "Count=1"
    std::string locate;
    std::string fullFrame;
};

// A playback request as an RTSP URL names it.
struct PlaybackInfo {
    enum Type : int32_t { none = -1, file = 0, byToken = 1, byTime = 2 };

    int32_t type = none;
    PlaybackTimeInfo timeInfo;
    char token[256] = {};
    std::string fileName;
};

} // namespace Ostrel::Flumen
