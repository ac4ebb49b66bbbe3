#pragma once
// The output frames of a fragment: fresh storage for a payload, written from
// its first byte, framed as one HTTP/1.1 chunk ("%x\r\n" head, "\r\n"
// trailer) when asked.

#include "Corsa/MediaFrame.h"
#include "Flumen/Export.h"

#include <cstdint>

namespace Ostrel::Flumen {

// New storage in `out` for the payload and its framing (nothing of what it
// held stays, its side header is dropped), the chunk head written: cursor
// stands at the payload, remaining counts the payload and the chunk trailer.
// False, `out` reset, when the size passes 32 bits or memory cannot be had.
FLUMEN_INTERNAL bool openSampleFrame(Corsa::CMediaFrame& out, uint32_t payload, bool chunked, uint8_t*& cursor,
                                     uint32_t& remaining);

// After the payload: the chunk trailer, when chunked and there is room.
FLUMEN_INTERNAL void closeSampleFrame(bool chunked, uint8_t*& cursor, uint32_t& remaining);

} // namespace Ostrel::Flumen
