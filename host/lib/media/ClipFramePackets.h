#pragma once

#include "media/MediaTypes.h"
#include "media/PrivateFrameMaker.h"

#include <Memory/Packet.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>

namespace Host {

// The private-frame packets of a clip played from memory, one per clip
// frame, made once and handed out again on every later pass: a frame
// nobody holds any more has only its header (sequence, frame clock, UTC)
// and its extra record written again, instead of a new block and a copy of
// its payload per delivery. A packet still held by anyone (a kept GOP, a
// segment store, a recorder) is never written: that frame gets a new one,
// which takes the old one's place here.
//
// Each entry holds its clip frame, so that a frame's address names it for
// as long as the entry stands. One per stream thread; not shared.
class CClipFramePackets {
public:
    // The packet of clip frame `frame` with these stamps and an extra record
    // of extraSize bytes (zeroed; the caller writes it); invalid when the
    // maker cannot pack the frame.
    Memory::CPacket packetFor(const CPrivateFrameMaker& maker, const std::shared_ptr<const ElementaryFrame>& frame,
                              uint32_t sequence, uint64_t ptsMs, uint64_t utcSeconds, size_t extraSize);
    // Makes the packets of a clip's frames ahead of play (stamped when
    // handed out), as an encoder has its buffers before anyone watches.
    void prepare(const CPrivateFrameMaker& maker, std::span<const std::shared_ptr<const ElementaryFrame>> frames,
                 size_t extraSize);
    // Drops every entry (the clip was opened again: its frames are new).
    void clear() { m_entries.clear(); }
    size_t size() const { return m_entries.size(); }

private:
    struct Entry {
        std::shared_ptr<const ElementaryFrame> frame;
        Memory::CPacket packet;
    };
    std::unordered_map<const ElementaryFrame*, Entry> m_entries;
};

} // namespace Host
