#include "media/ClipFramePackets.h"

#include <atomic>
#include <cstring>

namespace Host {

CClipFramePackets::Entry& CClipFramePackets::entryOf(const std::shared_ptr<const ElementaryFrame>& frame)
{
    const ElementaryFrame* key = frame.get();
    size_t at = m_entries.size();
    if (m_next < m_entries.size() && m_entries[m_next].frame.get() == key) {
        at = m_next;
    } else if (!m_entries.empty() && m_entries.front().frame.get() == key) {
        at = 0; // the next pass, or the play started over
    } else {
        // Off the play order: anywhere (a frame new to it goes at the end).
        for (size_t i = 0; i < m_entries.size(); ++i)
            if (m_entries[i].frame.get() == key) {
                at = i;
                break;
            }
    }
    if (at == m_entries.size())
        m_entries.push_back(Entry{frame, Memory::CPacket()});
    m_next = at + 1;
    return m_entries[at];
}

Memory::CPacket CClipFramePackets::packetFor(const CPrivateFrameMaker& maker,
                                             const std::shared_ptr<const ElementaryFrame>& frame, uint32_t sequence,
                                             uint64_t ptsMs, uint64_t utcSeconds, size_t extraSize)
{
    if (!frame)
        return Memory::CPacket();
    Entry& entry = entryOf(frame);
    Memory::CPacket& kept = entry.packet;
    if (kept.useCount() == 1 && kept.getExtraSize() == extraSize) {
        // The last holder's reads of these bytes come before the rewrite.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (extraSize)
            std::memset(kept.getExtraData(), 0, extraSize);
        if (maker.restamp(*frame, sequence, ptsMs, utcSeconds, kept))
            return kept;
    }
    // A frame the maker refuses keeps its place with no packet (and is
    // refused again next time).
    Memory::CPacket made = maker.makePacket(*frame, sequence, ptsMs, utcSeconds, extraSize);
    kept = made;
    return made;
}

void CClipFramePackets::prepare(const CPrivateFrameMaker& maker,
                                std::span<const std::shared_ptr<const ElementaryFrame>> frames, size_t extraSize)
{
    clear();
    m_entries.reserve(frames.size());
    for (const auto& frame : frames)
        if (frame)
            m_entries.push_back(Entry{frame, maker.makePacket(*frame, 0, 0, 0, extraSize)});
}

size_t CClipFramePackets::held() const
{
    size_t n = 0;
    for (const Entry& e : m_entries)
        n += e.packet.valid() ? 1 : 0;
    return n;
}

} // namespace Host
