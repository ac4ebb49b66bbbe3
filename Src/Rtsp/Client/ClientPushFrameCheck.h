#pragma once

#include "Corsa/MediaFrame.h"
#include "Flumen/Export.h"

namespace Ostrel::Flumen {

// Whether a frame a host hands to a pushing or talking client session is a
// whole private frame: a buffer, a header with a good mark and checksum,
// its extension within the buffer and a total length (header to trailer)
// that the buffer holds. Null when it is; otherwise what is wrong, for the
// caller's log. Nothing past the frame's size is read.
FLUMEN_INTERNAL const char* hostFrameFault(const Corsa::CMediaFrame& frame);

} // namespace Ostrel::Flumen
