#include "Http/Protocol/HpvSeparator.h"

#include "Corsa/Separator/PrivateMediaHead.h"
#include "FlumenLog.h"
#include "Http/Protocol/SeparatorTable.h"

namespace Ostrel::Flumen {

using namespace SeparatorTable;

namespace {
// Nothing is cut from fewer bytes unless a packet is being completed.
constexpr uint32_t minCut = 20;
// While little is held, reads are kept small so a message is cut early.
constexpr uint32_t smallRead = 4096;
// A data type of 6 is the frame's default and is not stamped.
constexpr int defaultDataType = 6;
} // namespace

CHttpOxSeparator::CHttpOxSeparator() = default;

CHttpOxSeparator::~CHttpOxSeparator() = default;

uint8_t* CHttpOxSeparator::getBuffer(int& room)
{
    if (m_partial.frame.valid()) {
        room = m_partial.expected - static_cast<int>(m_partial.frame.size());
        return m_partial.frame.getBuffer() + m_partial.frame.size();
    }
    uint8_t* data = recvData();
    if (!data || recvLen >= bufLen) {
        room = 0;
        FLUMEN_LOG(logError, "[%p], StreamSeparator have not enough buffer(%u) to recv(%u)\n", this, recvLen, bufLen);
        return nullptr;
    }
    room = static_cast<int>(recvLen < smallRead ? smallRead - recvLen : bufLen - recvLen);
    if (static_cast<uint32_t>(room) > bufLen - recvLen)
        room = static_cast<int>(bufLen - recvLen);
    return data + recvLen;
}

int CHttpOxSeparator::separate(unsigned n)
{
    if (m_partial.frame.valid()) {
        const size_t missing = static_cast<size_t>(m_partial.expected) - m_partial.frame.size();
        if (n > missing) {
            FLUMEN_LOG(logError, "[%p], m_recv_len:%u is larger than %u, this: %p\n", this, n,
                       static_cast<unsigned>(missing), this);
            return -1;
        }
        m_partial.frame.setSize(m_partial.frame.size() + n);
        if (m_partial.tag != -1)
            m_recvMediaBytes += n;
    } else if (addReceived(n) < 0) {
        return -1;
    }
    clear(m_frames, m_pkt_num);
    if (!recvData()) {
        FLUMEN_LOG(logError, "[%p], header invalid\n", this);
        FLUMEN_LOG(logError, "[%p], args invalid\n", this);
        return -1;
    }
    uint32_t pos = 0;
    int media = 0;
    if (cut(pos, media) < 0)
        return -1;
    consume(pos);
    return media;
}

int CHttpOxSeparator::cut(uint32_t& pos, int& media)
{
    const uint8_t* data = recvData();
    if (m_refused) {
        // The owner answers the refused request and closes.
        pos = recvLen;
        return 0;
    }
    for (;;) {
        const uint32_t avail = recvLen - pos;
        if (m_partial.frame.valid()) {
            if (m_partial.frame.size() < static_cast<size_t>(m_partial.expected))
                return 0;
            push(m_frames, m_pkt_num, m_partial.frame, m_partial.tag, m_partial.expected);
            m_partial = PartialFrame{};
            ++media;
            return 0;
        }
        if (avail < minCut)
            return 0;
        const uint8_t* p = data + pos;
        if (p[0] == '$') {
            m_mediaSeen = true;
            Corsa::PrivateMediaHead head;
            const int r = Corsa::readPrivateMediaHead(p, avail, maxMediaPacket, head, this);
            if (r < 0)
                return -1;
            if (r == 0)
                return 0;
            const int tag = static_cast<int8_t>(static_cast<uint8_t>(head.channel));
            pos += head.headerLen;
            Corsa::CMediaFrame frame(head.length);
            if (!frame.valid()) {
                FLUMEN_LOG(logError, "[%p], get packet failed, size:%d\n", this, static_cast<int>(head.length));
                return -1;
            }
            if (head.dataType >= 0 && head.dataType != defaultDataType)
                frame.setDataType(head.dataType);
            if (head.operId > 0)
                frame.setOperId(static_cast<uint32_t>(head.operId));
            const uint32_t atHand = recvLen - pos;
            if (atHand < head.length) {
                frame.append(data + pos, atHand);
                m_recvMediaBytes += atHand;
                pos = recvLen;
                m_partial = PartialFrame{frame, tag, static_cast<int>(head.length)};
                return 0;
            }
            frame.append(data + pos, head.length);
            m_recvMediaBytes += head.length;
            push(m_frames, m_pkt_num, frame, tag, static_cast<int>(head.length));
            pos += head.length;
            ++media;
            if (m_pkt_num >= m_pkt_capacity)
                return 0;
            continue;
        }
        uint32_t used = 0;
        const int r = cutMessage(p, avail, used);
        if (r == messageError)
            return -1;
        if (r == messageWait)
            return 0;
        pos += used;
        // Before media flow the session answers each request before the next.
        if (!m_mediaSeen || m_pkt_num >= m_pkt_capacity)
            return 0;
    }
}

} // namespace Ostrel::Flumen
