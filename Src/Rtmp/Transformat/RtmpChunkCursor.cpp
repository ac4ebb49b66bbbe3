/*
 * Lays a message body out as RTMP chunks in one pass. Writing, reserving and the copying search
 * share one position and one count of room left in the chunk, and each puts a continuation header
 * in when that room is used up. Patching works from the body offset alone and leaves the position
 * as it is.
 */
#include "Rtmp/Transformat/RtmpChunkCursor.h"

#include "Http/Transformat/Mp4/StartCode.h"

#include <algorithm>
#include <cstring>

namespace Ostrel::Flumen {

// Only the first header is copied here; the continuation header is kept as a pointer and must
// outlive the cursor.
CRtmpChunkCursor::CRtmpChunkCursor(uint8_t* out, const uint8_t* first, uint32_t firstLength,
                                   const uint8_t* continuation, uint32_t continuationLength, uint32_t chunkSize)
    : m_out(out), m_at(out + firstLength), m_continuation(continuation), m_firstLength(firstLength),
      m_continuationLength(continuationLength), m_chunkSize(chunkSize), m_room(chunkSize)
{
    std::memcpy(out, first, firstLength);
}

uint64_t CRtmpChunkCursor::outputSize(uint64_t bodyLength, uint32_t firstLength, uint32_t continuationLength,
                                      uint32_t chunkSize)
{
    // One less than the length, so a body that ends on a boundary gets no empty chunk: at chunk
    // size 128, 256 bytes take one continuation header and 257 take two.
    const uint64_t continuations = bodyLength ? (bodyLength - 1) / chunkSize : 0;
    return firstLength + bodyLength + continuations * continuationLength;
}

inline void CRtmpChunkCursor::startChunk()
{
    std::memcpy(m_at, m_continuation, m_continuationLength);
    m_at += m_continuationLength;
    m_room = m_chunkSize;
}

void CRtmpChunkCursor::put(const uint8_t* bytes, uint32_t n)
{
    while (n) {
        if (!m_room)
            startChunk();
        const uint32_t k = std::min(n, m_room);
        std::memcpy(m_at, bytes, k);
        m_at += k;
        m_room -= k;
        m_body += k;
        bytes += k;
        n -= k;
    }
}

uint32_t CRtmpChunkCursor::reserve(uint32_t n)
{
    const uint32_t at = m_body;
    while (n) {
        if (!m_room)
            startChunk();
        const uint32_t k = std::min(n, m_room);
        m_at += k;
        m_room -= k;
        m_body += k;
        n -= k;
    }
    return at;
}

void CRtmpChunkCursor::patch(uint32_t bodyOffset, const uint8_t* bytes, uint32_t n)
{
    // One division for the field; a field across a boundary goes a byte
    // at a time.
    const uint32_t chunk = bodyOffset / m_chunkSize;
    const uint32_t at = bodyOffset - chunk * m_chunkSize;
    // Steps over one continuation header per full chunk: with a 12-byte first header, 1-byte
    // continuations and chunk size 128, body offset 130 lies at 12 + 130 + 1 = 143.
    uint8_t* p = m_out + m_firstLength + bodyOffset + chunk * m_continuationLength;
    if (at + n <= m_chunkSize) {
        std::memcpy(p, bytes, n);
        return;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t b = bodyOffset + i;
        m_out[m_firstLength + b + b / m_chunkSize * m_continuationLength] = bytes[i];
    }
}

uint32_t CRtmpChunkCursor::copyToZeroPair(const uint8_t* p, uint32_t from, uint32_t n)
{
    uint32_t i = from;
    while (i < n) {
        if (!m_room) {
            // A chunk header only in front of a byte that follows it.
            if (i + 1 < n && p[i] == 0 && p[i + 1] == 0)
                return i;
            startChunk();
        }
        const uint32_t to = i + std::min(m_room, n - i);
        const uint32_t k = Ostrel::Flumen::copyToZeroPair(p, i, to, n, m_at);
        m_at += k - i;
        m_room -= k - i;
        m_body += k - i;
        // Stopped inside the chunk: a zero pair begins at k, and none of it counts as written.
        if (k < to)
            return k;
        i = to;
    }
    return n;
}

} // namespace Ostrel::Flumen
