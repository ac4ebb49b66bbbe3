#include "Corsa/Separator/RtspSeparator.h"

#include "Corsa/PrintLog.h"
#include "Corsa/Separator/HttpBodyLength.h"

#include <algorithm>
#include <cstring>

namespace Corsa {

namespace {

// Text messages begin with a method or "RTSP/" / "HTTP/" (any case).
bool isLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }


}  // namespace

CRtspSeparator::CRtspSeparator() : IStreamSeparator(initialBufLen, initialFrames)
{
    CORSA_LOG(logDebug, "[%p], CRtspSeparator create\n", static_cast<void*>(this));
}

uint8_t* CRtspSeparator::getBuffer(int& room)
{
    if (recvLen >= bufLen)
        grow();
    return IStreamSeparator::getBuffer(room);
}

int CRtspSeparator::setMemSize(uint32_t size)
{
    if (IStreamSeparator::setMemSize(size) < 0)
        return -1;
    m_startLen = size;
    m_textLimit = size;
    return 0;
}

bool CRtspSeparator::grow() { return growBuffer(m_startLen, m_textLimit); }

void CRtspSeparator::releaseWhenIdle()
{
    if (releaseIdleState())
        m_textScan = 0;
}

CRtspSeparator::~CRtspSeparator() { CORSA_LOG(logDebug, "[%p], CRtspSeparator destroy\n", static_cast<void*>(this)); }

int CRtspSeparator::setCharMap(int on)
{
    m_charMap = on ? 1 : 0;
    return 0;
}

int CRtspSeparator::mediaHeader(const uint8_t* p, uint32_t avail, MediaHeader& h)
{
    if (avail < 4)
        return 0;
    h.headerLen = 4;
    h.channel = p[1];
    h.length = (uint32_t(p[2]) << 8) | p[3];
    if (h.length == 0) {
        CORSA_LOG(logError, "[%p], invaild rtp len: 0\n", static_cast<void*>(this));
        return -1;
    }
    return 1;
}

int CRtspSeparator::cutText(const uint8_t* p, uint32_t avail, uint32_t& total)
{
    uint32_t end = 0;
    for (uint32_t i = m_textScan; i + 3 < avail; ++i) {
        if (p[i] == '\r' && p[i + 1] == '\n' && p[i + 2] == '\r' && p[i + 3] == '\n') {
            end = i + 4;
            break;
        }
    }
    if (end == 0) {
        if (avail >= m_textLimit) {
            CORSA_LOG(logError, "[%p], rtsp message header longer than buffer %u\n", static_cast<void*>(this),
                      m_textLimit);
            return -1;
        }
        m_textScan = avail >= 3 ? avail - 3 : 0;
        return 0;
    }
    // RTSP frames its bodies as HTTP does, Content-Length only: a message
    // without one has none, in either direction, and a coding (which RTSP
    // does not have, nor does the tunnel's HTTP) or a doubtful length ends
    // the connection.
    HttpLengthRules rules;
    rules.side = HttpMessageSide::request;
    const HttpBodyLength framing = readHttpBodyLength(p, end, rules);
    if (framing.framing != HttpBodyFraming::none && framing.framing != HttpBodyFraming::length) {
        CORSA_LOG(logError, "[%p], rtsp message framing refused: %s\n", static_cast<void*>(this),
                  framing.framing == HttpBodyFraming::chunked ? "chunked" : httpFramingFaultName(framing.fault));
        return -1;
    }
    if (framing.length > m_textLimit) {
        CORSA_LOG(logError, "[%p], invalid Content-Length in rtsp message\n", static_cast<void*>(this));
        return -1;
    }
    const uint32_t body = uint32_t(framing.length);
    if (uint64_t(end) + body > m_textLimit) {
        CORSA_LOG(logError, "[%p], rtsp message of %u bytes cannot fit buffer %u\n", static_cast<void*>(this),
                  end + body, m_textLimit);
        return -1;
    }
    if (end + body > avail) {
        m_textScan = end - 4;  // the empty line is found again at once
        return 0;
    }
    total = end + body;
    m_textScan = 0;
    return 1;
}

bool CRtspSeparator::pushFrame(const CMediaFrame& frame, int tag, int length)
{
    if (!roomForFrame(1))
        return false;
    SeparatorFrame& slot = m_frames[size_t(m_pkt_num++)];
    slot.frame = frame;
    slot.tag = tag;
    slot.length = length;
    ++m_statInfo.frames;
    return true;
}

bool CRtspSeparator::pushText(const uint8_t* p, uint32_t total)
{
    uint32_t extra = 0;
    uint32_t lineEnd = 0;
    if (m_charMap) {
        while (lineEnd < total && p[lineEnd] != '\r' && p[lineEnd] != '\n')
            ++lineEnd;
        for (uint32_t i = 0; i < lineEnd; ++i)
            extra += p[i] >= 0x80 ? 2 : 0;
    }
    // One byte more than the text: a 0 after it lets readers treat it as a C string.
    CMediaFrame frame(size_t(total) + extra + 1);
    if (!frame.valid()) {
        CORSA_LOG(logError, "[%p], malloc frame failed, len:%u\n", static_cast<void*>(this), total + extra);
        return false;
    }
    if (extra) {
        static const char hex[] = "0123456789ABCDEF";
        uint8_t* out = frame.getBuffer();
        uint32_t o = 0;
        for (uint32_t i = 0; i < lineEnd; ++i) {
            if (p[i] >= 0x80) {
                out[o++] = '%';
                out[o++] = uint8_t(hex[p[i] >> 4]);
                out[o++] = uint8_t(hex[p[i] & 0x0F]);
            } else {
                out[o++] = p[i];
            }
        }
        std::memcpy(out + o, p + lineEnd, total - lineEnd);
        frame.setSize(size_t(total) + extra);
    } else {
        frame.append(p, total);
    }
    frame.getBuffer()[frame.size()] = 0;
    frame.setChannel(-1);
    return pushFrame(frame, -1, int(total + extra));
}

int CRtspSeparator::separate(unsigned n)
{
    if (n > bufLen - std::min(recvLen, bufLen)) {
        CORSA_LOG(logError, "[%p], recvlen: %u is larger than buflen: %u\n", static_cast<void*>(this), recvLen + n,
                  bufLen);
        return -1;
    }
    recvLen += n;
    m_statInfo.recvBytes += n;
    for (auto& slot : m_frames) {
        if (!slot.frame.valid())
            break;
        slot = SeparatorFrame{};
    }
    m_pkt_num = 0;
    const uint8_t* data = recvData();
    if (!data) {
        CORSA_LOG(logError, "[%p], recv_ptr invalid\n", static_cast<void*>(this));
        return -1;
    }
    const int capacity = m_pkt_capacity; // the frame table grows to it as frames come
    uint32_t pos = 0;
    int result = 0;
    while (m_pkt_num < capacity) {
        if (m_partial.frame.valid()) {
            const uint32_t have = uint32_t(m_partial.frame.size());
            const uint32_t take = std::min(uint32_t(m_partial.expected) - have, recvLen - pos);
            m_partial.frame.append(data + pos, take);
            pos += take;
            if (m_partial.frame.size() < size_t(m_partial.expected))
                break;
            pushFrame(m_partial.frame, m_partial.tag, m_partial.expected);
            m_partial = PartialFrame{};
            continue;
        }
        if (pos >= recvLen)
            break;
        const uint8_t c = data[pos];
        if (c == '\r' || c == '\n') {
            ++pos;
            continue;
        }
        if (c == '$') {
            MediaHeader h;
            const int r = mediaHeader(data + pos, recvLen - pos, h);
            if (r < 0) {
                result = -1;
                break;
            }
            if (r == 0) {
                if (recvLen - pos >= m_textLimit) {  // a header that never completes
                    result = -1;
                }
                break;
            }
            if (h.length > maxMediaLength()) {
                CORSA_LOG(logError, "[%p], interleaved length %u above limit %u\n", static_cast<void*>(this),
                          h.length, maxMediaLength());
                result = -1;
                break;
            }
            pos += h.headerLen;
            m_mediaSeen = true;
            CMediaFrame frame(h.length);
            if (!frame.valid()) {
                CORSA_LOG(logError, "[%p], malloc frame failed, len:%u\n", static_cast<void*>(this), h.length);
                result = -1;
                break;
            }
            frame.setChannel(h.channel);
            if (h.dataType >= 0)
                frame.setDataType(h.dataType);
            if (h.operId >= 0)
                frame.setOperId(uint32_t(h.operId));
            m_partial.frame = frame;
            m_partial.tag = h.channel;
            m_partial.expected = int(h.length);
            continue;
        }
        if (!isLetter(c)) {
            CORSA_LOG_LIMITED(logError, "[%p], unexpected byte 0x%02x in rtsp stream\n", static_cast<void*>(this), c);
            result = -1;
            break;
        }
        uint32_t total = 0;
        const int r = cutText(data + pos, recvLen - pos, total);
        if (r < 0) {
            result = -1;
            break;
        }
        if (r == 0)
            break;
        if (!pushText(data + pos, total)) {
            result = -1;
            break;
        }
        pos += total;
    }
    consume(pos);
    if (result < 0) {
        m_textScan = 0;
        return -1;
    }
    // Nothing is held between messages: the buffer goes back and the next
    // read takes a fresh one, so an idle or playing connection keeps none.
    if (recvLen == 0)
        releaseBuffer();
    return m_pkt_num;
}

}  // namespace Corsa
