#pragma once

#include "Flumen/Export.h"

#include <cstdint>

namespace Ostrel::Flumen {

// Writes one message's body into chunks as it goes: behind the first
// chunk's header, a continuation header every chunk-size body bytes. The
// chunk boundaries depend only on the chunk size and the body bytes written
// so far, so a field whose value is known only later (a NAL unit's length)
// is reserved and patched by its body offset. The caller's buffer must hold
// the whole output; the cursor does not check.
class FLUMEN_INTERNAL CRtmpChunkCursor {
public:
    CRtmpChunkCursor(uint8_t* out, const uint8_t* first, uint32_t firstLength, const uint8_t* continuation,
                     uint32_t continuationLength, uint32_t chunkSize);

    void put(const uint8_t* bytes, uint32_t n);
    // Skips n body bytes (written later with patch); answers their offset.
    uint32_t reserve(uint32_t n);
    void patch(uint32_t bodyOffset, const uint8_t* bytes, uint32_t n);
    // Copies p[from, ...) up to its first zero pair (p[k] and p[k + 1] both
    // zero, k + 1 < n) and answers k; n, with everything copied, when there
    // is none.
    uint32_t copyToZeroPair(const uint8_t* p, uint32_t from, uint32_t n);

    uint32_t bodyLength() const { return m_body; }
    uint32_t written() const { return static_cast<uint32_t>(m_at - m_out); }

    // Output bytes of a body of bodyLength bytes, headers included.
    static uint64_t outputSize(uint64_t bodyLength, uint32_t firstLength, uint32_t continuationLength,
                               uint32_t chunkSize);

private:
    void startChunk();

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
