#include "FramedPacketArea.h"

#include "Corsa/Rtp/RtpPacket.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Corsa::Detail {

namespace {

// Bytes besides the payload for each packet: RTP header and the largest
// payload header of the packings (H.265 fragment header).
constexpr size_t perPacketHeaders = rtpHeaderSize + 3;

} // namespace

FramedPacketsSize framedPacketsSize(size_t payloadSize, size_t maxPacket, size_t framing)
{
    const size_t perPacket = maxPacket > perPacketHeaders ? maxPacket - perPacketHeaders : 1;
    const size_t packets = payloadSize / perPacket + 4;
    return {packets, payloadSize + packets * (perPacketHeaders + framing) + maxPacket + CRtpPacketizer::copySlack};
}

CFramedPacketArea::CFramedPacketArea(size_t payloadSize, size_t maxPacket, bool lengthPrefix, uint8_t channel,
                                     CMediaFrame* recycle)
    : m_lengthPrefix(lengthPrefix), m_channel(channel)
{
    const size_t capacity = framedPacketsSize(payloadSize, maxPacket, framing()).bytes;
    // Storage much larger than needed (a key frame's, for the frames after
    // it) is not kept for a small frame. renew makes new storage while
    // another holder still reads the old.
    if (recycle && recycle->valid() && recycle->capacity() >= capacity && recycle->capacity() <= 2 * capacity) {
        if (recycle->renew(capacity))
            m_frame = std::move(*recycle);
        recycle->reset();
        return;
    }
    m_frame.alloc(capacity);
}

uint8_t* CFramedPacketArea::room(size_t size)
{
    if (!m_frame.valid()) return nullptr;
    const size_t used = m_frame.size();
    const size_t need = used + framing() + size;
    if (need > m_frame.capacity()) {
        CMediaFrame larger(std::max(need, 2 * m_frame.capacity()));
        if (!larger.valid() || !larger.append(m_frame.getBuffer(), used)) {
            m_frame.reset();
            return nullptr;
        }
        m_frame = larger;
    }
    return m_frame.getBuffer() + used + framing();
}

void CFramedPacketArea::put(size_t size)
{
    if (!m_frame.valid()) return;
    if (size > 0xFFFF) {
        m_frame.reset(); // no framing can say it: the frame fails
        return;
    }
    const size_t used = m_frame.size();
    uint8_t* at = m_frame.getBuffer() + used;
    if (m_lengthPrefix) {
        writeBe16(at, static_cast<uint16_t>(size));
    } else {
        at[0] = '$';
        at[1] = m_channel;
        writeBe16(at + 2, static_cast<uint16_t>(size));
    }
    m_frame.setSize(used + framing() + size);
}

} // namespace Corsa::Detail
