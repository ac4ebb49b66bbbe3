#pragma once
// Annex-B start codes (00 00 01, or 00 00 00 01) in a video payload, for the
// mdat's NAL units. Coded data holds two zero bytes in a row only at start
// codes and emulation-prevention escapes, so the search looks for zero pairs
// many bytes at a time and checks each pair it meets.

#include "Flumen/Export.h"

#include <cstdint>

namespace Ostrel::Flumen {

// The first start code whose 00 00 01 begins at or after `from` in p[0, n):
// `at` its first byte (the extra leading zero of a four-byte code counts
// when it lies at or after `from`) and `length` 3 or 4. False when there is
// none, or when the code found leaves fewer than one byte after a three-byte
// code (at + 3 == n).
FLUMEN_INTERNAL bool nextStartCode(const uint8_t* p, uint32_t from, uint32_t n, uint32_t& at, uint32_t& length);

} // namespace Ostrel::Flumen
