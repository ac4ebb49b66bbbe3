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

    for (SeparatorFrame& entry : m_frames) {
        if (!entry.frame.valid())
            break;
        // Packets are alike in size: the storage of those the reader let go
        // serves the next ones, saving an allocation per packet.
        if (m_spare.size() < m_frames.size())
            m_spare.push_back(std::move(entry.frame));
        entry.frame.reset();
        entry.tag = 0;
        entry.length = 0;
    }
    m_pkt_num = 0;

    uint32_t consumed = 0;
    int count = cut(consumed);
    // Also after an error the buffer keeps exactly the bytes not consumed,
    // at its start.
    if (this->recvLen > 0 && consumed > 0)
        std::memmove(recvData(), recvData() + consumed, this->recvLen);
    return count;
}

Corsa::CMediaFrame CRtpOverPsSeparator::takeFrame(uint32_t len)
{
    Corsa::CMediaFrame frame;
    if (!m_spare.empty()) {
        frame = std::move(m_spare.back());
        m_spare.pop_back();
    }
    if (!frame.renew(len))
        frame.reset();
    return frame;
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
            out.frame = std::move(m_partial.frame);
            out.tag = 0;
            out.length = m_partial.expected;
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
        Corsa::CMediaFrame frame = takeFrame(len);
        if (!frame.valid()) {
            FLUMEN_LOG(logError, "[%p], malloc frame failed, len:%d \n", static_cast<void*>(this), int(len));
            return -1;
        }
        if (recvLen < len + prefixLen) {
            frame.append(at + prefixLen, recvLen - prefixLen);
            m_partial.frame = std::move(frame);
            m_partial.tag = 0;
            m_partial.expected = int(len);
            consumed += recvLen;
            recvLen = 0;
            return m_pkt_num;
        }
        frame.append(at + prefixLen, len);
        SeparatorFrame& out = m_frames[size_t(m_pkt_num)];
        out.frame = std::move(frame);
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
