#include "Http/Protocol/HttpSeparator.h"

#include "FlumenLog.h"
#include "Http/Protocol/SeparatorTable.h"
#include "Corsa/Separator/HttpBodyLength.h"

#include <algorithm>
#include <string>

namespace Ostrel::Flumen {

using namespace SeparatorTable;
using Corsa::CMediaFrame;

namespace {

// A chunk-size line (hexadecimal size, optional extensions) longer than
// this without its CR LF is not HTTP.
constexpr uint32_t maxChunkLine = 256;

// The size at the start of a chunk-size line of n bytes (CR LF not
// included): -1 when it has no digits or exceeds the packet limit.
int64_t chunkSize(const uint8_t* line, uint32_t n)
{
    uint64_t size = 0;
    uint32_t i = 0;
    for (; i < n; ++i) {
        const uint8_t c = line[i];
        int v = -1;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        if (v < 0)
            break;
        size = size * 16 + static_cast<uint64_t>(v);
        if (size > maxMediaPacket)
            return -1;
    }
    if (i == 0)
        return -1;
    return static_cast<int64_t>(size);
}

bool startsLike(const uint8_t* p, uint32_t avail, const char* word)
{
    const uint32_t n = static_cast<uint32_t>(std::char_traits<char>::length(word));
    return std::equal(p, p + std::min(avail, n), reinterpret_cast<const uint8_t*>(word));
}

} // namespace

CHttpSeparator::CHttpSeparator() { FLUMEN_LOG(logInfo, "[%p], create CHttpSeparator\n", this); }

CHttpSeparator::CHttpSeparator(bool releaseWhenIdle)
    : IStreamSeparator(releaseWhenIdle ? 0 : defaultBufLen, releaseWhenIdle ? 0 : defaultFrameCapacity),
      m_releaseIdle(releaseWhenIdle)
{
    FLUMEN_LOG(logInfo, "[%p], create CHttpSeparator\n", this);
}

uint8_t* CHttpSeparator::getBuffer(int& room)
{
    if (m_releaseIdle && recvLen >= bufLen)
        growBuffer(initialBufLen, maxWholeMessage);
    return IStreamSeparator::getBuffer(room);
}

void CHttpSeparator::releaseWhenIdle()
{
    // A streamed body's state lies beside the buffer: it stays until the body ends.
    if (m_releaseIdle && !m_inBody)
        releaseIdleState();
}

CHttpSeparator::~CHttpSeparator() = default;

int CHttpSeparator::attachEventProc(const EventProc& proc)
{
    if (!(proc == m_eventProc))
        m_eventProc = proc;
    return 0;
}

bool CHttpSeparator::isBufferEmpty()
{
    if (recvLen == 0)
        return true;
    if (recvLen <= bufLen)
        return false;
    FLUMEN_LOG(logError, "[%p], recvlen: %u is larger than buflen: %u\n", this, recvLen, bufLen);
    return true;
}

int CHttpSeparator::separate(unsigned n)
{
    recvLen += n;
    if (recvLen > bufLen) {
        FLUMEN_LOG(logError, "[%p], recvlen: %u is larger than buflen: %u\n", this, recvLen, bufLen);
        return -1;
    }
    uint8_t* data = recvData();
    if (!data && recvLen == 0 && m_releaseIdle) {
        // Let go while idle: nothing to cut.
        clear(m_frames, m_pkt_num);
        return 0;
    }
    if (!data) {
        FLUMEN_LOG(logError, "[%p], args invalid, recv_ptr:%p \n", this, static_cast<void*>(data));
        return -1;
    }
    if (recvLen < bufLen)
        data[recvLen] = 0;
    clear(m_frames, m_pkt_num);
    uint32_t pos = 0;
    const int count = cut(pos);
    if (count < 0)
        return -1;
    consume(pos);
    return count;
}

void CHttpSeparator::endBody()
{
    m_inBody = 0;
    m_chunked = false;
    m_remainBody = 0;
    if (m_eventProc)
        m_eventProc(HttpSeparatorEvent::bodyEnd, 0);
}

int CHttpSeparator::cut(uint32_t& pos)
{
    const uint8_t* data = recvData();
    if (m_refused) {
        // The owner answers the refused request and closes.
        pos = recvLen;
        return m_pkt_num;
    }
    // Each round adds at most one frame.
    while (pos < recvLen && !m_refused && roomForFrame(initialFrames)) {
        const uint8_t* p = data + pos;
        const uint32_t avail = recvLen - pos;
        int used = 0;
        if (m_partial.frame.valid())
            used = continuePartial(p, avail);
        else if (!m_inBody)
            used = startMessage(p, avail);
        else if (m_chunked)
            used = nextChunk(p, avail);
        else
            used = nextBodyPiece(p, avail);
        if (used < 0)
            return -1;
        if (used == 0)
            break;
        pos += static_cast<uint32_t>(used);
    }
    return m_pkt_num;
}

// Bytes for the frame being assembled (a whole message or a chunk); a
// chunk's closing CR LF is awaited and checked but never stored.
int CHttpSeparator::continuePartial(const uint8_t* p, uint32_t avail)
{
    CMediaFrame& frame = m_partial.frame;
    const uint32_t missing = static_cast<uint32_t>(m_partial.expected) - static_cast<uint32_t>(frame.size());
    const uint32_t need = missing + (m_partialIsChunk ? 2 : 0);
    if (avail < need) {
        const uint32_t take = std::min(avail, missing);
        if (take > 0)
            frame.append(p, take);
        return static_cast<int>(take);
    }
    frame.append(p, missing);
    if (m_partialIsChunk && (p[missing] != '\r' || p[missing + 1] != '\n')) {
        FLUMEN_LOG(logError, "[%p], chunk data not closed by CRLF\n", this);
        return -1;
    }
    push(m_frames, m_pkt_num, frame, m_partial.tag, m_partial.expected);
    m_partial = PartialFrame{};
    m_partialIsChunk = false;
    return static_cast<int>(need);
}

int CHttpSeparator::startMessage(const uint8_t* p, uint32_t avail)
{
    // A start that has not fully arrived waits, as long as it can still
    // become "GET", "OPTIONS" (a web page's preflight) or "HTTP".
    const bool get = startsLike(p, avail, "GET");
    const bool options = startsLike(p, avail, "OPTIONS");
    const bool http = startsLike(p, avail, "HTTP");
    if (!get && !options && !http) {
        FLUMEN_LOG_LIMITED(logError, "[%p], invalid header\n", this);
        return -1;
    }
    if (avail < (get ? 3u : options ? 7u : 4u))
        return 0;
    const int64_t blank = find(p, avail, "\r\n\r\n");
    if (blank < 0)
        return 0;
    const uint32_t headLen = static_cast<uint32_t>(blank) + 4;
    Corsa::HttpLengthRules rules;
    rules.side = http ? Corsa::HttpMessageSide::response : Corsa::HttpMessageSide::request;
    const Corsa::HttpBodyLength framing = Corsa::readHttpBodyLength(p, headLen, rules);
    if (framing.framing == Corsa::HttpBodyFraming::refused)
        return refuseMessage(p, headLen, avail, framing.fault);
    m_chunked = framing.framing == Corsa::HttpBodyFraming::chunked;
    if (m_chunked) {
        const int64_t lineEnd = find(p, avail, "\r\n", headLen);
        if (lineEnd < 0)
            return avail - headLen > maxChunkLine ? -1 : 0;
        const int64_t size = chunkSize(p + headLen, static_cast<uint32_t>(lineEnd) - headLen);
        if (size < 0) {
            FLUMEN_LOG(logError, "[%p], invalid chunk size line\n", this);
            return -1;
        }
        const uint32_t bodyAt = static_cast<uint32_t>(lineEnd) + 2;
        return processData(p, headLen, p + bodyAt, static_cast<uint32_t>(size), avail);
    }
    // A reply to be read until the close comes only from servers these
    // readers never ask; its head is handed on without a body, as before.
    m_remainBody = 0;
    if (framing.framing == Corsa::HttpBodyFraming::length) {
        if (framing.length > 0xFFFFFFFFull) {
            FLUMEN_LOG(logError, "[%p], invalid Content-Length\n", this);
            return -1;
        }
        m_remainBody = static_cast<uint32_t>(framing.length);
    }
    return processData(p, headLen, p + headLen, m_remainBody, avail);
}

// A request whose body could be read two ways is handed on as its head
// alone, for the owner to answer 400 (it finds the same refusal with
// refusedFraming); nothing after it is read as a request, since where it
// starts is the very thing in doubt. A reply so framed ends the connection.
int CHttpSeparator::refuseMessage(const uint8_t* p, uint32_t headLen, uint32_t avail, int fault)
{
    FLUMEN_LOG(logWarn, "[%p], message framing refused: %s\n", this, Corsa::httpFramingFaultName(fault));
    if (startsLike(p, headLen, "HTTP"))
        return -1;
    if (!pushCopy(m_frames, m_pkt_num, p, headLen, -1))
        return -1;
    m_refused = true;
    return static_cast<int>(avail);
}

bool CHttpSeparator::refusedFraming(const uint8_t* head, uint32_t len)
{
    Corsa::HttpLengthRules rules;
    rules.side = startsLike(head, len, "HTTP") ? Corsa::HttpMessageSide::response : Corsa::HttpMessageSide::request;
    const int64_t blank = find(head, len, "\r\n\r\n");
    const uint32_t end = blank < 0 ? len : static_cast<uint32_t>(blank) + 4;
    return Corsa::readHttpBodyLength(head, end, rules).framing == Corsa::HttpBodyFraming::refused;
}

int CHttpSeparator::processData(const uint8_t* header, uint32_t headLen, const uint8_t* body, uint32_t bodyLen,
                                uint32_t avail)
{
    if (!header || !body) {
        FLUMEN_LOG(logError, "[%p], invalid param, header:%p, body:%p\n", this, static_cast<const void*>(header),
                   static_cast<const void*>(body));
        return -1;
    }
    const int plan = parseBody(header, headLen, body, bodyLen, avail);
    if (plan == HttpBodyPlan::stream) {
        pushCopy(m_frames, m_pkt_num, header, headLen, -1);
        m_inBody = 1;
        if (!m_chunked && m_remainBody == 0)
            endBody();
        return static_cast<int>(headLen);
    }
    if (plan == HttpBodyPlan::whole) {
        if (m_chunked)
            return cutWholeChunked(header, headLen, avail);
        const uint64_t total = static_cast<uint64_t>(headLen) + bodyLen;
        if (total > maxWholeMessage) {
            FLUMEN_LOG(logError, "[%p], invalid httpLength: %u\n", this, static_cast<unsigned>(total));
            return -1;
        }
        if (avail < total) {
            m_partial.frame = CMediaFrame(static_cast<size_t>(total));
            if (!m_partial.frame.valid()) {
                FLUMEN_LOG(logError, "[%p], get packet failed, size:%d\n", this, static_cast<int>(total));
                m_partial = PartialFrame{};
                return -1;
            }
            m_partial.tag = -1;
            m_partial.expected = static_cast<int>(total);
            m_partialIsChunk = false;
            m_partial.frame.append(header, avail);
            return static_cast<int>(avail);
        }
        pushCopy(m_frames, m_pkt_num, header, static_cast<uint32_t>(total), -1);
        return static_cast<int>(total);
    }
    if (plan == HttpBodyPlan::wait)
        return 0;
    FLUMEN_LOG(logError, "[%p], invalid type: %d\n", this, plan);
    return -1;
}

// A chunked message delivered whole is handed on de-chunked: its
// Transfer-Encoding line replaced by a Content-Length line, the chunk data
// joined. It waits until the last chunk is buffered, within the whole-
// message limit.
int CHttpSeparator::cutWholeChunked(const uint8_t* header, uint32_t headLen, uint32_t avail)
{
    std::string data;
    uint32_t at = headLen;
    for (;;) {
        if (at > maxWholeMessage) {
            FLUMEN_LOG(logError, "[%p], invalid httpLength: %u\n", this, at);
            return -1;
        }
        const int64_t lineEnd = find(header, avail, "\r\n", at);
        if (lineEnd < 0)
            return avail - at > maxChunkLine ? -1 : 0;
        const int64_t size = chunkSize(header + at, static_cast<uint32_t>(lineEnd) - at);
        if (size < 0) {
            FLUMEN_LOG(logError, "[%p], invalid chunk size line\n", this);
            return -1;
        }
        if (size == 0) {
            // Trailer fields, if any, end with the blank line.
            const int64_t end = find(header, avail, "\r\n\r\n", static_cast<uint32_t>(lineEnd));
            if (end < 0)
                return avail > maxWholeMessage ? -1 : 0;
            at = static_cast<uint32_t>(end) + 4;
            break;
        }
        const uint64_t dataAt = static_cast<uint64_t>(lineEnd) + 2;
        if (dataAt + static_cast<uint64_t>(size) + 2 > maxWholeMessage) {
            FLUMEN_LOG(logError, "[%p], invalid httpLength: %u\n", this,
                       static_cast<unsigned>(dataAt + static_cast<uint64_t>(size) + 2));
            return -1;
        }
        if (dataAt + static_cast<uint64_t>(size) + 2 > avail)
            return 0;
        const uint8_t* chunk = header + dataAt;
        if (chunk[size] != '\r' || chunk[size + 1] != '\n') {
            FLUMEN_LOG(logError, "[%p], chunk data not closed by CRLF\n", this);
            return -1;
        }
        data.append(reinterpret_cast<const char*>(chunk), static_cast<size_t>(size));
        at = static_cast<uint32_t>(dataAt + static_cast<uint64_t>(size) + 2);
    }
    if (at > maxWholeMessage) {
        FLUMEN_LOG(logError, "[%p], invalid httpLength: %u\n", this, at);
        return -1;
    }
    std::string head = Corsa::httpHeadWithoutCodings(header, headLen - 2);
    head += "Content-Length: " + std::to_string(data.size()) + "\r\n\r\n";
    head += data;
    pushCopy(m_frames, m_pkt_num, reinterpret_cast<const uint8_t*>(head.data()), static_cast<uint32_t>(head.size()),
             -1);
    m_chunked = false;
    return static_cast<int>(at);
}

int CHttpSeparator::nextChunk(const uint8_t* p, uint32_t avail)
{
    const int64_t lineEnd = find(p, avail, "\r\n");
    if (lineEnd < 0) {
        // The size line may still be on its way; only an overlong one is wrong.
        if (avail > maxChunkLine) {
            FLUMEN_LOG(logError, "[%p], not find end flag", this);
            return -1;
        }
        return 0;
    }
    const int64_t size = chunkSize(p, static_cast<uint32_t>(lineEnd));
    if (size < 0) {
        FLUMEN_LOG(logError, "[%p], invalid chunk size line\n", this);
        return -1;
    }
    if (size == 0) {
        const int64_t end = find(p, avail, "\r\n\r\n", static_cast<uint32_t>(lineEnd));
        if (end < 0)
            return 0;
        endBody();
        return static_cast<int>(end + 4);
    }
    const uint32_t lineLen = static_cast<uint32_t>(lineEnd) + 2;
    m_partial.frame = CMediaFrame(static_cast<size_t>(size));
    if (!m_partial.frame.valid()) {
        FLUMEN_LOG(logError, "[%p], get packet failed, size:%d\n", this, static_cast<int>(size));
        m_partial = PartialFrame{};
        return -1;
    }
    m_partial.tag = 0;
    m_partial.expected = static_cast<int>(size);
    m_partialIsChunk = true;
    const int rest = continuePartial(p + lineLen, avail - lineLen);
    if (rest < 0)
        return -1;
    return static_cast<int>(lineLen) + rest;
}

int CHttpSeparator::nextBodyPiece(const uint8_t* p, uint32_t avail)
{
    uint32_t len = std::min({avail, maxWholeMessage, m_remainBody});
    SeparatorFrame frame;
    if (processBodyData(p, len, frame) < 0) {
        FLUMEN_LOG(logInfo, "[%p], processBodyData failed\n", this);
        return -1;
    }
    if (len == 0)
        return 0;
    push(m_frames, m_pkt_num, frame.frame, frame.tag, frame.length);
    m_remainBody -= len;
    if (m_remainBody == 0)
        endBody();
    return static_cast<int>(len);
}

int CHttpSeparator::parseBody(const uint8_t* header, uint32_t headLen, const uint8_t* body, uint32_t bodyLen,
                              uint32_t avail)
{
    // A message that can never be whole is refused at once instead of
    // waiting for a buffer it cannot fit.
    const uint64_t need = static_cast<uint64_t>(body - header) + bodyLen;
    if (static_cast<uint64_t>(headLen) + bodyLen > maxWholeMessage)
        return HttpBodyPlan::whole;
    return avail < need ? HttpBodyPlan::wait : HttpBodyPlan::whole;
}

int CHttpSeparator::processBodyData(const uint8_t*, uint32_t&, SeparatorFrame&) { return -1; }

} // namespace Ostrel::Flumen
