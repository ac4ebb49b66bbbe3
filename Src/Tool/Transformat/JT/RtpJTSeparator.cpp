#include "RtpJTSeparator.h"

#include "FlumenLog.h"

#include <algorithm>
#include <cstring>

namespace Ostrel::Flumen {

CRtpJTSeparator::CRtpJTSeparator() { FLUMEN_LOG(logInfo, "[%p], CRtpJTSeparator create\n", static_cast<void*>(this)); }

CRtpJTSeparator::~CRtpJTSeparator() { FLUMEN_LOG(logInfo, "[%p], CRtpJTSeparator destroy\n", static_cast<void*>(this)); }

uint32_t CRtpJTSeparator::headerLength(uint8_t dataType)
{
    switch (dataType) {
    case dataVideoI: case dataVideoP: case dataVideoB: return 30;
    case dataAudio: return 26;
    case dataTransparent: return 18;
    default: return 0;
    }
}

int CRtpJTSeparator::frameCapacity() const { return std::min(m_pkt_capacity, int(m_frames.size())); }

int CRtpJTSeparator::separate(unsigned n)
{
    if (n > bufLen || recvLen > bufLen - n) {
        FLUMEN_LOG(logError, "[%p], recvlen: %u is larger than buflen: %u\n", static_cast<void*>(this), recvLen + n, bufLen);
        return -1;
    }
    recvLen += n;
    for (SeparatorFrame& entry : m_frames) {
        if (!entry.frame.valid()) break;
        entry.frame.reset();
        entry.tag = 0;
        entry.length = 0;
    }
    m_pkt_num = 0;
    uint32_t consumed = 0;
    int count = get_packet(consumed);
    if (recvLen > 0 && consumed > 0) std::memmove(recvData(), recvData() + consumed, recvLen);
    return count;
}

int CRtpJTSeparator::get_packet(uint32_t& consumed)
{
    consumed = 0;
    uint8_t* data = recvData();
    if (!data) {
        FLUMEN_LOG(logError, "[%p], recv_ptr invalid\n", static_cast<void*>(this));
        return -1;
    }
    const int capacity = frameCapacity();
    if (m_pkt_num >= capacity) return m_pkt_num;

    auto take = [&](uint32_t k) {
        consumed += k;
        recvLen -= k;
    };
    if (m_partial.frame.valid()) {
        uint32_t missing = uint32_t(m_partial.expected) - uint32_t(m_partial.frame.size());
        if (recvLen < missing) {
            m_partial.frame.append(data, recvLen);
            take(recvLen);
            return m_pkt_num;
        }
        m_partial.frame.append(data, missing);
        take(missing);
        SeparatorFrame& slot = m_frames[static_cast<size_t>(m_pkt_num++)];
        slot.frame = m_partial.frame;
        slot.tag = m_partial.tag;
        slot.length = m_partial.expected;
        m_partial = PartialFrame{};
        if (m_pkt_num >= capacity) return m_pkt_num;
    }
    while (recvLen >= minHeader) {
        const uint8_t* p = data + consumed;
        uint32_t mark = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
        if (mark != headMark) {
            FLUMEN_LOG(logError, "[%p], headflag invalid, recv_ptr: %02x %02x %02x %02x\n", static_cast<void*>(this), p[0],
                       p[1], p[2], p[3]);
            return -1;
        }
        uint8_t type = p[15] >> 4;
        uint32_t header = headerLength(type);
        if (header == 0) {
            FLUMEN_LOG(logError, "[%p], unknow type: %d\n", static_cast<void*>(this), type);
            return -1;
        }
        if (recvLen < header) break;
        int body = (int(p[header - 2]) << 8) | p[header - 1];
        if (body < 1 || body > maxBody) {
            FLUMEN_LOG(logError, "[%p], boaylen: %d is biger than 950 bytes or samller than 0\n", static_cast<void*>(this),
                       body);
            return -1;
        }
        uint32_t total = header + uint32_t(body);
        int channel = p[14];
        bool last = (p[5] & 0x80) != 0;
        Corsa::CMediaFrame frame(total);
        if (!frame.valid()) return -1;
        if (recvLen < total) {
            frame.append(p, recvLen);
            m_partial.frame = frame;
            m_partial.tag = channel;
            m_partial.expected = int(total);
            take(recvLen);
            break;
        }
        frame.append(p, total);
        take(total);
        SeparatorFrame& slot = m_frames[static_cast<size_t>(m_pkt_num++)];
        slot.frame = frame;
        slot.tag = channel;
        slot.length = int(total);
        if (last || m_pkt_num >= capacity) break;
    }
    return m_pkt_num;
}

bool CRtpJTSeparator::isBufferEmpty()
{
    if (recvLen > bufLen) {
        FLUMEN_LOG(logError, "[%p], recvlen: %u is larger than buflen: %u\n", static_cast<void*>(this), recvLen, bufLen);
        return true;
    }
    return recvLen == 0;
}

} // namespace Ostrel::Flumen
