#pragma once
// Check values carried in private-frame extension entries.

#include <cstddef>
#include <cstdint>

namespace Corsa {

// CRC-16/CCITT-FALSE: polynomial 0x1021, initial value 0xFFFF, no reflection,
// no final xor ("123456789" -> 0x29B1). Pass the previous result as `crc` to
// continue over several pieces.
uint16_t crc16CcittFalse(const void* data, size_t len, uint16_t crc = 0xFFFF);

// CRC-32 of IEEE 802.3 (the zlib crc32 value; "123456789" -> 0xCBF43926).
// Continue over pieces by passing the previous result.
uint32_t crc32Ieee(const void* data, size_t len, uint32_t crc = 0);

}  // namespace Corsa
