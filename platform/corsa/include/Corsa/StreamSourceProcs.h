#pragma once

#include "Corsa/MediaFrame.h"
#include "Corsa/TransformatParameter.h"
#include "Fundus/Function.h"

namespace Corsa {

// Procedures a media session hands to its source: events (number of
// Events.h, record) and frames (media index of the source's SDP, frame).
// Both are called on the source's delivering thread.
using SourceEventProc = Fundus::TFunction2<int, int, const TransformatParameter*>;
using SourceFrameProc = Fundus::TFunction2<int, int, CMediaFrame&>;

} // namespace Corsa
