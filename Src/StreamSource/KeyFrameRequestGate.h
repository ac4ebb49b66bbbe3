#pragma once

#include "Flumen/Export.h"

#include <cstdint>

namespace Ostrel::Flumen {

// Key-frame requests to one host encoder stream (channel, sub-type), at most
// one per gap, process-wide: a key frame makes every viewer of the stream
// pay for it, so a crowd of joining viewers must not each ask for one.
namespace KeyFrameRequestGate {

inline constexpr uint64_t gapMs = 1000;

// True when a request may go to the encoder now (and counts as made).
FLUMEN_INTERNAL bool claim(int channel, int subtype, uint64_t nowMs);

} // namespace KeyFrameRequestGate

} // namespace Ostrel::Flumen
