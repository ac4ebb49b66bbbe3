#include "media/ClipFramePackets.h"

#include <atomic>
#include <cstring>

namespace Host {

Memory::CPacket CClipFramePackets::packetFor(const CPrivateFrameMaker& maker,
                                             const std::shared_ptr<const ElementaryFrame>& frame, uint32_t sequence,
                                             uint64_t ptsMs, uint64_t utcSeconds, size_t extraSize)
{
    if (!frame)
        return Memory::CPacket();
    Entry& entry = m_entries[frame.get()];
    Memory::CPacket& kept = entry.packet;
    if (kept.useCount() == 1 && kept.getExtraSize() == extraSize) {
        // The last holder's reads of these bytes come before the rewrite.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (extraSize)
            std::memset(kept.getExtraData(), 0, extraSize);
        if (maker.restamp(*frame, sequence, ptsMs, utcSeconds, kept))
            return kept;
    }
    Memory::CPacket made = maker.makePacket(*frame, sequence, ptsMs, utcSeconds, extraSize);
    if (!made.valid()) {
        m_entries.erase(frame.get());
        return made;
    }
    entry.frame = frame;
    kept = made;
    return made;
}

void CClipFramePackets::prepare(const CPrivateFrameMaker& maker,
                                std::span<const std::shared_ptr<const ElementaryFrame>> frames, size_t extraSize)
{
    m_entries.reserve(m_entries.size() + frames.size());
    for (const auto& frame : frames) {
        if (!frame)
            continue;
        Memory::CPacket made = maker.makePacket(*frame, 0, 0, 0, extraSize);
        if (made.valid())
            m_entries[frame.get()] = Entry{frame, std::move(made)};
    }
}

} // namespace Host
