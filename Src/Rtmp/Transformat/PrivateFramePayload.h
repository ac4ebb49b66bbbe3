#pragma once
// Where a whole private frame's payload lies, for the converters that hand
// the payload on as FLV tags or RTMP messages.

#include "Flumen/Export.h"

#include <cstdint>

namespace Ostrel::Flumen {

// The header's length (24 and its extension), with the payload's length in
// payloadLen; 0 when buf holds no private header or its trailer does not fit
// behind it, -1 without a buffer. owner names the converter in the log.
FLUMEN_INTERNAL int privateFramePayload(const void* owner, const uint8_t* buf, uint32_t len, uint32_t& payloadLen);

} // namespace Ostrel::Flumen
