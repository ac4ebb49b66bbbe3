#pragma once
// The auto-adaptation library: it paces and thins the media of a sender by
// the send level of each frame. What the streaming code asks of it is the
// level of a frame and the record that tells a send strategy whose stream
// it paces.

#include <cstdint>

namespace Stream {
struct MediaFrameInfo;
}

namespace Pliant {

// Levels a sender may drop from the lowest up when the link is short.
enum FrameLevel : int {
    levelOther = 1,
    levelPredicted = 2, // P and B pictures
    levelKey = 3,       // key pictures
    levelAudio = 4,
    levelKeep = -11,    // set by the sender: never recomputed
};

// The stream a send strategy paces: channel and stream of the encoder and a
// number unique to the sender (the low 32 bits of its address).
struct UserInfo {
    int32_t channel = 0;
    int32_t subtype = 0;
    uint32_t userId = 0;
    int32_t reserved[5] = {};
};
static_assert(sizeof(UserInfo) == 32);

// The send level of a frame from its frame information: audio 4, key
// pictures 3, predicted pictures 2, anything else 1. Never levelKeep.
int mediaInfoToLevel(const Stream::MediaFrameInfo& info);

// Process-wide defaults: [1] the send queue's longest delay in ms, [3] the
// threshold for playback and download sending.
extern uint32_t g_configDefault[8];

} // namespace Pliant
