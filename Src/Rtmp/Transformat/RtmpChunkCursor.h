#pragma once

#include "Corsa/Codec/StartCode.h"
#include "Flumen/Export.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace Ostrel::Flumen {

// Writes one message's body into chunks as it goes: behind the first
// chunk's header, a continuation header every chunk-size body bytes. The
// chunk boundaries depend only on the chunk size and the body bytes written
// so far, so a field whose value is known only later (a NAL unit's length)
// is reserved and patched by its body offset. The caller's buffer must hold
// the whole output, and while the copying search runs, the source's next
// copyOverrun bytes behind the current chunk's end (a buffer sized for the
// most the body can take has that room); the cursor does not check. Inline:
// it runs a few times per chunk, around the copy.
class FLUMEN_INTERNAL CRtmpChunkCursor {
public:
    CRtmpChunkCursor(uint8_t* out, const uint8_t* first, uint32_t firstLength, const uint8_t* continuation,
                     uint32_t continuationLength, uint32_t chunkSize)
        : m_out(out), m_at(out + firstLength), m_continuation(continuation), m_firstLength(firstLength),
          m_continuationLength(continuationLength), m_chunkSize(chunkSize), m_room(chunkSize)
    {
        std::memcpy(out, first, firstLength);
    }

    void put(const uint8_t* bytes, uint32_t n)
    {
        while (n) {
            if (!m_room)
                startChunk();
            const uint32_t k = std::min(n, m_room);
            std::memcpy(m_at, bytes, k);
            advance(k);
            bytes += k;
            n -= k;
        }
    }

    // Skips n body bytes (written later with patch); answers their offset.
    uint32_t reserve(uint32_t n)
    {
        const uint32_t at = m_body;
        while (n) {
            if (!m_room)
                startChunk();
            const uint32_t k = std::min(n, m_room);
            advance(k);
            n -= k;
        }
        return at;
    }

    // A field reserved at bodyOffset; one division, and a field across a
    // chunk boundary goes a byte at a time.
    void patch(uint32_t bodyOffset, const uint8_t* bytes, uint32_t n)
    {
        const uint32_t chunk = bodyOffset / m_chunkSize;
        const uint32_t at = bodyOffset - chunk * m_chunkSize;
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

    // Copies p[from, ...) up to its first zero pair (p[k] and p[k + 1] both
    // zero, k + 1 < n) and answers k; n, with everything copied, when there
    // is none.
    uint32_t copyToZeroPair(const uint8_t* p, uint32_t from, uint32_t n)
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
            const uint32_t k = m_copy(p, i, to, n, m_at);
            advance(k - i);
            if (k < to)
                return k;
            i = to;
        }
        return n;
    }

    uint32_t bodyLength() const { return m_body; }
    uint32_t written() const { return static_cast<uint32_t>(m_at - m_out); }

    // Output bytes of a body of bodyLength bytes, headers included.
    static uint64_t outputSize(uint64_t bodyLength, uint32_t firstLength, uint32_t continuationLength,
                               uint32_t chunkSize)
    {
        // A 32-bit division where the length allows, as it nearly always does.
        const uint64_t continuations = !bodyLength               ? 0
                                       : bodyLength <= UINT32_MAX ? uint32_t(bodyLength - 1) / chunkSize
                                                                  : (bodyLength - 1) / chunkSize;
        return firstLength + bodyLength + continuations * continuationLength;
    }

private:
    void startChunk()
    {
        // Mostly the 1-byte header: a store, not a library call.
        if (m_continuationLength == 1)
            *m_at = *m_continuation;
        else
            std::memcpy(m_at, m_continuation, m_continuationLength);
        m_at += m_continuationLength;
        m_room = m_chunkSize;
    }
    void advance(uint32_t k)
    {
        m_at += k;
        m_room -= k;
        m_body += k;
    }

    const Corsa::CopyToZeroPair m_copy = Corsa::copyToZeroPairSearch();
    uint8_t* m_out;
    uint8_t* m_at;
    const uint8_t* m_continuation;
    uint32_t m_firstLength;
    uint32_t m_continuationLength;
    uint32_t m_chunkSize;
    uint32_t m_room;
    uint32_t m_body = 0;
};

} // namespace Ostrel::Flumen
