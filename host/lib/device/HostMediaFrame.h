#pragma once

#include "device/HostFrame.h"

#include <Corsa/MediaFrame.h>

namespace Host {

// The media frame the host hands the library for a channel frame: the same
// bytes (shared, not copied), stamped with type, frame clock, UTC and sequence.
Corsa::CMediaFrame toMediaFrame(const HostFrame& frame);
// The same from an encoder's packet (a stream tap's hand-out): stamped from
// its packet record; false when it has none.
bool toMediaFrame(const Memory::CPacket& packet, Corsa::CMediaFrame& out);

} // namespace Host
