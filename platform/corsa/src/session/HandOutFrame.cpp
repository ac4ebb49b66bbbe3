#include "Corsa/Session/HandOutFrame.h"

#include "Fundus/ThreadObject.h"

namespace Corsa {

namespace {

struct ThreadFrames {
    CHandOutFrame frames[CHandOutFrame::kinds];
};

bool sameAttributes(const MediaFrameAttributes& a, const MediaFrameAttributes& b)
{
    for (int k = 0; k < ptsKinds; ++k)
        if (a.pts[k] != b.pts[k]) return false;
    return a.type == b.type && a.level == b.level && a.sequence == b.sequence && a.sliceMark == b.sliceMark &&
           a.sliceInfo == b.sliceInfo && a.utc == b.utc && a.channel == b.channel && a.newFormat == b.newFormat &&
           a.dataType == b.dataType && a.operId == b.operId && a.frameFlag == b.frameFlag;
}

} // namespace

CHandOutFrame& CHandOutFrame::of(Kind kind) { return Fundus::TThreadObject<ThreadFrames>::get().frames[kind]; }

bool CHandOutFrame::madeFrom(const Memory::CPacket& packet) const
{
    // Unchanged by the viewers before: over the packet's block whole, as
    // made. The packet's record is not read again: nothing on a viewer's
    // path rewrites what the frame took from it, and the line it lies on is
    // the one every viewer's arrival stamp writes, on every share thread.
    if (!m_frame.valid() || m_frame.isWindow() || m_frame.hasExtHead()) return false;
    if (m_frame.getBuffer() != packet.getBuffer() || m_frame.size() != packet.size()) return false;
    return sameAttributes(m_frame.getAttributes(), m_made);
}

CMediaFrame* CHandOutFrame::take(const Memory::CPacket& packet)
{
    if (m_inUse || !packet.valid()) return nullptr;
    // A frame is held only while the hand-out lasts: one made from the
    // packet needs no look at the batch.
    if (!madeFrom(packet)) {
        if (!CHandOutHoldings::open()) return nullptr;
        m_frame = CMediaFrame(packet);
        m_made = m_frame.getAttributes();
        CHandOutHoldings::letGoAtEnd(*this);
    }
    m_inUse = true;
    return &m_frame;
}

void CHandOutFrame::letGo()
{
    m_frame.reset();
    m_made = MediaFrameAttributes();
}

CHandOutFrame::CUse::CUse(CHandOutFrame& holder, const Memory::CPacket* packet)
{
    if (!packet) return;
    m_frame = holder.take(*packet);
    if (m_frame) m_holder = &holder;
}

CHandOutFrame::CUse::~CUse()
{
    if (m_holder) m_holder->m_inUse = false;
}

} // namespace Corsa
