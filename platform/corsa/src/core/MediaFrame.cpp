#include "Corsa/MediaFrame.h"

#include <cstdint>
#include <cstring>

namespace Corsa {

CMediaFrame::CMediaFrame(size_t n) : m_packet(n) {}

CMediaFrame::CMediaFrame(const Memory::CPacket& packet) : m_packet(packet)
{
    if (const Stream::MediaFrameInfo* info = m_packet.getInfo()) {
        m_attr.type = info->frameType;
        m_attr.sequence = static_cast<int32_t>(info->sequence);
        m_attr.channel = info->channel;
        for (int k = 0; k < ptsKinds; ++k)
            m_attr.pts[k] = info->timeStamps[k];
    }
}

void CMediaFrame::leaveWindow()
{
    m_window = false;
    m_offset = 0;
    m_windowSize = 0;
    m_windowCapacity = 0;
}

bool CMediaFrame::setWindow(const Memory::CPacket& storage, size_t offset, size_t n)
{
    static const MediaFrameAttributes blank{};
    if (!storage.valid() || offset > storage.size() || n > storage.size() - offset || offset > UINT32_MAX ||
        n > UINT32_MAX) {
        reset();
        return false;
    }
    m_packet = Stream::CMediaFrame(storage);
    if (m_extHead.valid())
        m_extHead = Stream::CMediaFrame();
    m_attr = blank;
    m_window = true;
    m_offset = static_cast<uint32_t>(offset);
    m_windowSize = static_cast<uint32_t>(n);
    m_windowCapacity = static_cast<uint32_t>(n);
    return true;
}

bool CMediaFrame::alloc(size_t n)
{
    // Let go of the old storage first: when this frame held its last
    // reference, the block just freed can serve the new one.
    m_packet.reset();
    leaveWindow();
    m_packet = Stream::CMediaFrame(n);
    return m_packet.valid();
}

bool CMediaFrame::renew(size_t n, size_t atLeast)
{
    // A use count of one means valid, and nothing else sees the bytes.
    // A window's storage is another packet's.
    Stream::MediaFrameInfo* info =
        !m_window && m_packet.useCount() == 1 && m_packet.capacity() >= n ? m_packet.getInfo() : nullptr;
    if (info) {
        m_packet.clear();
        // Copies of blank records: a string store of a zeroed temporary
        // costs several times as much at these sizes, once per packet.
        static const Stream::MediaFrameInfo blankInfo = [] {
            Stream::MediaFrameInfo i{};
            i.firstPiece = 1;
            i.lastPiece = 1;
            return i;
        }();
        static const MediaFrameAttributes blank{};
        std::memcpy(info, &blankInfo, sizeof blankInfo);
        if (m_extHead.valid())
            m_extHead = Stream::CMediaFrame();
        m_attr = blank;
        return true;
    }
    reset();
    return alloc(n > atLeast ? n : atLeast);
}

void CMediaFrame::reset()
{
    static const MediaFrameAttributes blank{};
    m_packet = Stream::CMediaFrame();
    m_extHead = Stream::CMediaFrame();
    m_attr = blank;
    leaveWindow();
}

Stream::CMediaFrame CMediaFrame::getPacket() const
{
    if (isWindow()) {
        CMediaFrame copy(m_windowSize);
        if (!copy.valid() || !copy.append(getBuffer(), m_windowSize))
            return Stream::CMediaFrame();
        copy.m_attr = m_attr;
        return copy.getPacket();
    }
    // Stamps are only written where this frame has a value, so a time stamp
    // set on the packet itself (the receive time) is not wiped by a frame
    // that never knew it.
    if (Stream::MediaFrameInfo* info = m_packet.getInfo()) {
        if (m_attr.type != 0) {
            info->frameType = m_attr.type;
            if (info->kind == 0)
                info->kind = FrameType::isVideo(m_attr.type) ? 'V' : 'X';
        }
        info->sequence = static_cast<uint32_t>(m_attr.sequence);
        info->channel = static_cast<int16_t>(m_attr.channel);
        for (int k = 0; k < ptsKinds; ++k)
            if (m_attr.pts[k] != 0)
                info->timeStamps[k] = m_attr.pts[k];
    }
    return m_packet;
}

} // namespace Corsa
