#pragma once
// The states and records every part of stream adaptation shares.

#include "Corsa/OXFrame.h"
#include "Flumen/Export.h"

#include <cstdint>

namespace Ostrel::Flumen {

// A rate-control decision; noDecision when none is due.
namespace RateControlState {
inline constexpr int noDecision = -1, wait = 0, hold = 1, increase = 2, decrease = 3;
}
// Playback judgement of the smoothness detector; unknown before one.
namespace SmoothState {
inline constexpr int unknown = -1, normal = 0, fluency = 1, buffering = 2;
}
// Network judgement of the trendline and loss estimators.
namespace BandwidthUsage {
inline constexpr int unknown = -1, normal = 0, underusing = 1, overusing = 2;
}

// What an update of an estimator or the controller did: done when it
// reached a new judgement or decision.
namespace AdaptUpdate {
inline constexpr int failed = -1, nothing = 0, done = 1;
inline constexpr int notMeasured = -2; // the loss estimator before enough key frames
}

FLUMEN_INTERNAL const char* rateControlStateName(int state);
FLUMEN_INTERNAL const char* smoothStateName(int state);
FLUMEN_INTERNAL const char* bandwidthUsageName(int usage);
// 'P', 'I', 'B', 'J', 1, 2, 4 / 'I', 'J', 1, 4.
FLUMEN_INTERNAL bool isAdaptVideoType(int type);
FLUMEN_INTERNAL bool isAdaptKeyType(int type);

// Rate-control transition of both the delay and the loss estimator.
FLUMEN_INTERNAL int nextRateControlState(int usage, int state);

inline constexpr uint64_t noTime = ~0ull;

// One video frame's feedback, built by the adaptor.
struct ControllerFeedback {
    int32_t bufferTime = -1; // us buffered at the player; negative unknown
    double frameRate = 0.0;  // 0 unknown
    Corsa::PVVideoInfo videoInfo; // zero when unknown (gop, frameRate read)
    uint32_t levelBitrate = 0;    // kbps of the level received
    uint64_t previousReceiveTime = 0; // us
};

struct ControllerResult {
    int32_t strategy = RateControlState::noDecision;
    uint32_t tarBit = 0; // kbps, 0 none measured
    bool flag = false;
};

} // namespace Ostrel::Flumen
