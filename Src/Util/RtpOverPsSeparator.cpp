#include "Util/RtpOverPsSeparator.h"

#include "FlumenLog.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Ostrel::Flumen {

namespace {

constexpr uint32_t prefixLen = 2;
// The length prefix is only read once this much is held: an RTP header at
// least follows any valid prefix.
constexpr uint32_t minHeld = 12;
// New packet storage is made this large at least: packets of one stream
// differ in size (a frame's last fragment is short), and storage sized
// for a short one would be made again for the next full one.
constexpr size_t packetStorage = 2048;

} // namespace

CRtpOverPsSeparator::CRtpOverPsSeparator()
{
    FLUMEN_LOG(logInfo, "[%p], CRtpOverPsSeparator create\n", static_cast<void*>(this));
}

CRtpOverPsSeparator::~CRtpOverPsSeparator()
{
    FLUMEN_LOG(logInfo, "[%p], CRtpOverPsSeparator destroy\n", static_cast<void*>(this));
}

int CRtpOverPsSeparator::frameCapacity() const
{
    return std::min(m_pkt_capacity, int(m_frames.size()));
}

int CRtpOverPsSeparator::separate(unsigned recvLen)
{
    // Checked before adding so that no count can wrap the sum around.
    if (recvLen > bufLen || this->recvLen > bufLen - recvLen) {
        FLUMEN_LOG(logError, "[%p], recvlen: %u is larger than buflen: %u\n", static_cast<void*>(this),
                   this->recvLen + recvLen, bufLen);
        return -1;
    }
    this->recvLen += recvLen;
    const int before = m_pkt_num;
    m_pkt_num = 0;

    uint32_t consumed = 0;
    int count = cut(consumed);
    // Slots this call left unused let go of the last call's windows.
    for (int k = std::max(m_pkt_num, 0); k < before && size_t(k) < m_frames.size(); ++k) {
        SeparatorFrame& entry = m_frames[size_t(k)];
        entry.frame.reset();
        entry.tag = 0;
        entry.length = 0;
    }
    // Also after an error the buffer keeps exactly the bytes not consumed,
    // at its start.
    if (consumed > 0 && !keepRest(consumed))
        return -1;
    return count;
}

bool CRtpOverPsSeparator::keepRest(uint32_t consumed)
{
    // While windows on the buffer are still read (the frames of this call,
    // or copies a reader kept), the bytes not cut yet move to the other
    // buffer rather than over the packets; buffers are swapped, not made,
    // once the readers of the other have let it go.
    if (m_recvBuf.useCount() > 1) {
        Memory::CPacket next;
        if (m_otherBuf.useCount() == 1 && m_otherBuf.capacity() >= bufLen) {
            next = std::move(m_otherBuf);
        } else {
            next = Memory::CPacket(bufLen);
            if (!next.valid()) {
                // Moving the bytes in place would write over packets still
                // read: the link ends instead.
                FLUMEN_LOG(logError, "[%p], no second receive buffer of %u bytes\n", static_cast<void*>(this), bufLen);
                return false;
            }
        }
        next.resize(bufLen);
        if (this->recvLen > 0)
            std::memcpy(next.getBuffer(), recvData() + consumed, this->recvLen);
        m_otherBuf = std::move(m_recvBuf);
        m_recvBuf = std::move(next);
        return true;
    }
    if (this->recvLen > 0)
        std::memmove(recvData(), recvData() + consumed, this->recvLen);
    return true;
}

int CRtpOverPsSeparator::cut(uint32_t& consumed)
{
    consumed = 0;
    uint8_t* data = recvData();
    if (!data) {
        FLUMEN_LOG(logError, "[%p], recv_ptr invalid\n", static_cast<void*>(this));
        return -1;
    }
    const int capacity = frameCapacity();
    if (m_pkt_num >= capacity)
        return m_pkt_num;

    for (;;) {
        if (m_partial.frame.valid()) {
            const uint32_t have = uint32_t(m_partial.frame.size());
            const uint32_t missing = uint32_t(m_partial.expected) - have;
            if (recvLen < missing) {
                m_partial.frame.append(data + consumed, recvLen);
                consumed += recvLen;
                recvLen = 0;
                return m_pkt_num;
            }
            m_partial.frame.append(data + consumed, missing);
            consumed += missing;
            recvLen -= missing;
            SeparatorFrame& out = m_frames[size_t(m_pkt_num)];
            // The slot's last frame serves the next partial packet unless
            // it was a window on the receive buffer.
            if (out.frame.isWindow())
                out.frame.reset();
            std::swap(out.frame, m_partial.frame);
            out.tag = 0;
            out.length = m_partial.expected;
            m_partialSpare = std::move(m_partial.frame);
            m_partial.frame.reset();
            m_partial.tag = 0;
            m_partial.expected = 0;
            if (++m_pkt_num >= capacity)
                return m_pkt_num;
        }

        if (recvLen < minHeld)
            return m_pkt_num;

        const uint8_t* at = data + consumed;
        const uint32_t len = (uint32_t(at[0]) << 8) | at[1];
        if (len == 0) {
            FLUMEN_LOG(logError, "[%p], invaild rtp len:%u\n", static_cast<void*>(this), len);
            return -1;
        }
        if (recvLen < len + prefixLen) {
            if (!m_partialSpare.renew(len, packetStorage)) {
                FLUMEN_LOG(logError, "[%p], malloc frame failed, len:%d \n", static_cast<void*>(this), int(len));
                return -1;
            }
            m_partialSpare.append(at + prefixLen, recvLen - prefixLen);
            m_partial.frame = std::move(m_partialSpare);
            m_partialSpare.reset();
            m_partial.tag = 0;
            m_partial.expected = int(len);
            consumed += recvLen;
            recvLen = 0;
            return m_pkt_num;
        }
        SeparatorFrame& out = m_frames[size_t(m_pkt_num)];
        if (!out.frame.setWindow(m_recvBuf, consumed + prefixLen, len)) {
            FLUMEN_LOG(logError, "[%p], packet of %u bytes past the buffer\n", static_cast<void*>(this), len);
            return -1;
        }
        out.tag = 0;
        out.length = int(len);
        consumed += len + prefixLen;
        recvLen -= len + prefixLen;
        if (++m_pkt_num >= capacity)
            return m_pkt_num;
    }
}

bool CRtpOverPsSeparator::isBufferEmpty()
{
    if (recvLen > bufLen) {
        FLUMEN_LOG(logError, "[%p], recvlen: %u is larger than buflen: %u\n", static_cast<void*>(this), recvLen,
                   bufLen);
        return true;
    }
    return recvLen == 0;
}

} // namespace Ostrel::Flumen
