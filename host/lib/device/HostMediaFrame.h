#pragma once

#include "device/HostFrame.h"

#include <Corsa/MediaFrame.h>

namespace Host {

// The media frame the host hands the library for a channel frame: the same
// bytes (shared, not copied), stamped with type, frame clock, UTC and sequence.
Corsa::CMediaFrame toMediaFrame(const HostFrame& frame);

} // namespace Host
