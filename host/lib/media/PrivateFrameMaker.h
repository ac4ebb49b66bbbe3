#pragma once

#include "media/MediaTypes.h"

#include <Corsa/OXFrame.h>
#include <Memory/Packet.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Host {

// Private encode type of a codec (H.264 2, H.265 12, AAC 26, G.711A 14,
// G.711U 10), -1 for a codec private frames do not name here.
int privateEncodeType(MediaCodec codec);
// The codec of a private encode type, unknown when the host carries none.
MediaCodec codecOfPrivateEncodeType(int encodeType);

// Wraps elementary frames into private frames, the form the host's encoders
// deliver: the stream-server library's COXFrame writes header, extension
// records (video format and picture size, or audio format) and trailer.
// One maker per stream; not shared between threads.
class CPrivateFrameMaker {
public:
    void setVideoInfo(const VideoTrackInfo& info) { m_video = info; }
    void setAudioInfo(const AudioTrackInfo& info) { m_audio = info; }

    // Packs one frame with the given sequence number, frame clock (ms, only
    // its low 16 bits travel) and wall-clock time (UTC seconds). The bytes
    // land in `out` (replaced). False for a codec without a private type or
    // a payload too large for a frame.
    bool make(const ElementaryFrame& frame, uint32_t sequence, uint64_t ptsMs, uint64_t utcSeconds,
              std::vector<uint8_t>& out) const;
    // The same into a packet of exactly the frame's size, with extraSize
    // bytes of extra data for a record of the caller's; invalid on failure.
    Memory::CPacket makePacket(const ElementaryFrame& frame, uint32_t sequence, uint64_t ptsMs,
                               uint64_t utcSeconds, size_t extraSize = 0) const;
    // Writes the header and trailer of a packet makePacket made of this
    // same frame again with new stamps, the payload left as it is. False
    // (nothing written) when the packet's size is not the frame's.
    bool restamp(const ElementaryFrame& frame, uint32_t sequence, uint64_t ptsMs, uint64_t utcSeconds,
                 Memory::CPacket& packet) const;

private:
    // The frame's header builder, or false when the frame cannot be packed.
    bool prepare(const ElementaryFrame& frame, uint32_t sequence, uint64_t ptsMs, uint64_t utcSeconds,
                 Corsa::COXFrame& builder, int& headerLength, int& total) const;

    VideoTrackInfo m_video;
    AudioTrackInfo m_audio;
};

} // namespace Host
