#pragma once

#include "Corsa/MediaFrame.h"
#include "Flumen/Export.h"

namespace Ostrel::Flumen {

// A packet made from a host frame for a relay link takes the frame's
// attributes and its send level: the frame's own level when it was given
// one, else the level its encoder's frame information asks for (0 without
// it), so the transport's send strategy paces relayed media as it paces
// served media.
FLUMEN_INTERNAL Corsa::MediaFrameAttributes relaySendAttributes(const Corsa::CMediaFrame& frame, const void* owner);

} // namespace Ostrel::Flumen
