#pragma once

#include "media/MediaTypes.h"
#include "media/PrivateFrameMaker.h"

#include <Memory/Packet.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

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
// as long as the entry stands. The entries are in play order and a cursor
// follows the play, so that a frame's entry is the next one (a frame's
// look-up comes after the thread's sleep, to cold caches: a table's
// scattered nodes cost a miss or two each). One per stream thread; not
// shared.
class CClipFramePackets {
public:
    // The packet of clip frame `frame` with these stamps and an extra record
    // of extraSize bytes (zeroed; the caller writes it); invalid when the
    // maker cannot pack the frame.
    Memory::CPacket packetFor(const CPrivateFrameMaker& maker, const std::shared_ptr<const ElementaryFrame>& frame,
                              uint32_t sequence, uint64_t ptsMs, uint64_t utcSeconds, size_t extraSize);
    // Makes the packets of a clip's frames ahead of play (stamped when
    // handed out), as an encoder has its buffers before anyone watches; in
    // place of what it held.
    void prepare(const CPrivateFrameMaker& maker, std::span<const std::shared_ptr<const ElementaryFrame>> frames,
                 size_t extraSize);
    // Drops every entry (the clip was opened again: its frames are new).
    void clear()
    {
        m_entries.clear();
        m_next = 0;
    }
    // Packets it holds (for tests).
    size_t held() const;

private:
    struct Entry {
        std::shared_ptr<const ElementaryFrame> frame;
        Memory::CPacket packet;
    };
    // The entry of frame, a new one at the end when it has none.
    Entry& entryOf(const std::shared_ptr<const ElementaryFrame>& frame);

    std::vector<Entry> m_entries;
    size_t m_next = 0; // where the next frame of the play is looked for first
};

} // namespace Host
