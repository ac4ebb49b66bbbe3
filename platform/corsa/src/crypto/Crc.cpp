/*
 * Computes CRC-16 and CRC-32 over byte buffers, one table lookup per byte, with both tables built
 * at compile time. A result can be passed back as `crc` to continue over the next piece of the
 * same data.
 */
#include "Corsa/Crypto/Crc.h"

#include <array>

namespace Corsa {
namespace {

// Works from the low bit: the polynomial is bit-reversed and values shift right.
constexpr std::array<uint32_t, 256> makeCrc32Table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

// Works from the high bit, so the index byte starts in the upper half and values shift left.
constexpr std::array<uint16_t, 256> makeCrc16Table()
{
    std::array<uint16_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint16_t c = static_cast<uint16_t>(i << 8);
        for (int k = 0; k < 8; ++k)
            c = (c & 0x8000) ? static_cast<uint16_t>((c << 1) ^ 0x1021) : static_cast<uint16_t>(c << 1);
        table[i] = c;
    }
    return table;
}

constexpr auto kCrc32Table = makeCrc32Table();
constexpr auto kCrc16Table = makeCrc16Table();

}  // namespace

uint16_t crc16CcittFalse(const void* data, size_t len, uint16_t crc)
{
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < len; ++i)
        crc = static_cast<uint16_t>((crc << 8) ^ kCrc16Table[((crc >> 8) ^ p[i]) & 0xFF]);
    return crc;
}

uint32_t crc32Ieee(const void* data, size_t len, uint32_t crc)
{
    const auto* p = static_cast<const uint8_t*>(data);
    // Undoes the final complement of an earlier call, which makes chaining work; a start value of
    // 0 becomes 0xFFFFFFFF.
    crc = ~crc;
    for (size_t i = 0; i < len; ++i)
        crc = kCrc32Table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

}  // namespace Corsa
