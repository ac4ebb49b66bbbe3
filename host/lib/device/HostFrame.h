#pragma once

#include "media/MediaTypes.h"

#include <Fundus/Function.h>
#include <Memory/Packet.h>

#include <cstdint>

namespace Host {

// HostFrame::type: the letters the private frame carries.
namespace HostFrameType {
inline constexpr int key = 'I';
inline constexpr int delta = 'P';
inline constexpr int audio = 'A';
} // namespace HostFrameType

// One private frame as a channel hands it out, with the attributes a media
// frame is stamped with (the bytes carry them too, in the private header).
struct HostFrame {
    Memory::CPacket packet;     // the whole private frame
    MediaCodec codec = MediaCodec::unknown;
    int type = 0;               // a HostFrameType
    uint32_t sequence = 0;      // counts the stream's frames from 0
    uint64_t ptsMs = 0;         // the channel's frame clock
    double utc = 0;             // wall-clock time, seconds since 1970
    int channel = 0;            // zero-based channel
    int stream = 0;             // 0 main, 1 sub, ...
};

// Called on the stream's own thread for every frame.
using HostFrameProc = Fundus::TFunction1<void, const HostFrame&>;

} // namespace Host
