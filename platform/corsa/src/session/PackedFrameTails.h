#pragma once
// A packing whose packets keep their payloads where the source frame
// already has them. A viewer that joins late is sent the GOP under way from
// such packings: the source group holds the encoder's frames of that GOP
// anyway, so a whole copy of every packet would hold the GOP twice.

#include "FramePacker.h"

#include <cstdint>
#include <memory>
#include <span>

namespace Corsa::Detail {

// A packing of the same packets (same bytes on the wire) as whole, each
// packet's payload tail a reference into whole.source where the packetizer
// said it copied it from (found[i] for packet i, offsets into whole.source,
// size 0 for none; packets past found's end have none): what has none stays
// whole. data: the bytes of whole.source the packets were built from. Null
// when that would save too little to be worth a second packing (short audio
// frames).
std::shared_ptr<const PackedFrame> referencingSource(const PackedFrame& whole, std::span<const uint8_t> data,
                                                     std::span<const PackedFrame::Tail> found);

// Bytes on the wire of all its packets, framing included.
size_t wireBytes(const PackedFrame& packed);

} // namespace Corsa::Detail
