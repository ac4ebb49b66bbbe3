#pragma once

#include "Memory/Packet.h"
#include "Stream/MediaFrameInfo.h"

#include <cstddef>
#include <cstdint>

namespace Stream {

// The media-frame library's view of a packet: a Memory::CPacket whose extra
// data is a MediaFrameInfo record. It adds no data members, so a packet and
// a frame convert into each other freely and copies share bytes and record.
//
// Frames made here always carry the record; a frame over a foreign packet
// without one answers 0 from the getters and false from the setters.
//
// Thread safety: as Memory::CPacket (shared count atomic, contents unlocked).
class CMediaFrame : public Memory::CPacket {
public:
    CMediaFrame() = default;
    // Room for `capacity` bytes (size 0) and a zeroed record marking a whole
    // frame (first and last piece set). Invalid when memory cannot be had.
    explicit CMediaFrame(size_t capacity);
    // Shares the packet's storage.
    explicit CMediaFrame(const Memory::CPacket& packet) : Memory::CPacket(packet) {}

    // The record, null when the packet carries none (or one too small).
    MediaFrameInfo* getInfo() const
    {
        if (getExtraSize() < sizeof(MediaFrameInfo))
            return nullptr;
        return static_cast<MediaFrameInfo*>(getExtraData());
    }
    bool hasInfo() const { return getInfo() != nullptr; }

    int getStreamType() const { return getInfo() ? getInfo()->streamType : 0; }
    bool setStreamType(int type);
    // Frame type ('I', 'P', 'B', 'A', ...).
    int getType() const { return getInfo() ? getInfo()->frameType : 0; }
    bool setType(int type);
    uint32_t getSequence() const { return getInfo() ? getInfo()->sequence : 0; }
    bool setSequence(uint32_t seq);
    int getChannel() const { return getInfo() ? getInfo()->channel : 0; }
    bool setChannel(int channel);
    // Time stamp of a kind 0..5 (0 pts in ms, 5 receive time in us); 0 for
    // another kind.
    uint64_t getPts(int kind = timeStampPts) const;
    bool setPts(uint64_t value, int kind = timeStampPts);
};

static_assert(sizeof(CMediaFrame) == sizeof(Memory::CPacket), "no data members beyond the packet");

} // namespace Stream
