#include "Http/Protocol/HttpRtpSeparator.h"

#include "FlumenLog.h"
#include "Http/Protocol/SeparatorTable.h"

namespace Ostrel::Flumen {

using namespace SeparatorTable;

namespace {
constexpr uint32_t minCut = 20;
constexpr uint32_t rtpHead = 4;
} // namespace

bool dropRtpInterleaveHead(Corsa::CMediaFrame& packet)
{
    const uint8_t* p = packet.getBuffer();
    const size_t size = packet.size();
    if (p == nullptr || size <= rtpHead || p[0] != '$' || ((static_cast<size_t>(p[2]) << 8) | p[3]) != size - rtpHead)
        return true;
    Corsa::CMediaFrame bare;
    if (!bare.setWindow(packet.getPacket(), rtpHead, size - rtpHead))
        return false;
    bare.copyAttributes(packet);
    packet = bare;
    return true;
}

CHttpRtpSeparator::CHttpRtpSeparator() = default;

CHttpRtpSeparator::~CHttpRtpSeparator() = default;

int CHttpRtpSeparator::frameLimit() const
{
    const int capacity = m_pkt_capacity;
    if (m_separateSize == 0 || m_separateSize > static_cast<uint32_t>(capacity))
        return capacity;
    return static_cast<int>(m_separateSize);
}

int CHttpRtpSeparator::separate(unsigned n)
{
    if (addReceived(n) < 0)
        return -1;
    clear(m_frames, m_pkt_num);
    if (!recvData()) {
        FLUMEN_LOG(logError, "[%p], header invalid\n", this);
        FLUMEN_LOG(logError, "[%p], args invalid\n", this);
        return -1;
    }
    uint32_t pos = 0;
    if (cut(pos) < 0)
        return -1;
    consume(pos);
    return m_pkt_num;
}

int CHttpRtpSeparator::cut(uint32_t& pos)
{
    const uint8_t* data = recvData();
    if (m_refused) {
        // The owner answers the refused request and closes.
        pos = recvLen;
        return 0;
    }
    const int limit = frameLimit();
    while (recvLen - pos >= minCut && m_pkt_num < limit) {
        const uint8_t* p = data + pos;
        const uint32_t avail = recvLen - pos;
        if (m_partial.frame.valid()) {
            const uint32_t missing = static_cast<uint32_t>(m_partial.expected) -
                                     static_cast<uint32_t>(m_partial.frame.size());
            const uint32_t take = avail < missing ? avail : missing;
            m_partial.frame.append(p, take);
            if (m_partial.tag != -1)
                m_recvMediaBytes += take;
            pos += take;
            if (take < missing)
                return 0;
            push(m_frames, m_pkt_num, m_partial.frame, m_partial.tag, m_partial.expected);
            m_partial = PartialFrame{};
            continue;
        }
        if (p[0] == '$') {
            m_mediaSeen = true;
            const uint32_t length = (static_cast<uint32_t>(p[2]) << 8) | p[3];
            if (length == 0) {
                FLUMEN_LOG(logError, "[%p], rtp over rtsp stream error, len:%d \n", this, 0);
                return -1;
            }
            const int tag = static_cast<int8_t>(p[1]);
            const uint32_t total = length + rtpHead;
            if (avail < total) {
                Corsa::CMediaFrame frame(total);
                if (!frame.valid()) {
                    FLUMEN_LOG(logError, "[%p], get packet failed, size:%d\n", this, static_cast<int>(total));
                    return -1;
                }
                frame.append(p, avail);
                m_recvMediaBytes += avail;
                pos = recvLen;
                m_partial = PartialFrame{frame, tag, static_cast<int>(total)};
                return 0;
            }
            if (!pushCopy(m_frames, m_pkt_num, p, total, tag)) {
                FLUMEN_LOG(logError, "[%p], get packet failed, size:%d\n", this, static_cast<int>(total));
                return -1;
            }
            m_recvMediaBytes += total;
            pos += total;
            continue;
        }
        uint32_t used = 0;
        const int r = cutMessage(p, avail, used);
        if (r == messageError)
            return -1;
        if (r == messageWait)
            return 0;
        pos += used;
        if (!m_mediaSeen)
            return 0;
    }
    return 0;
}

} // namespace Ostrel::Flumen
