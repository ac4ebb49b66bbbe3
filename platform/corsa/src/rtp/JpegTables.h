#pragma once
// Standard JPEG tables (ITU-T T.81 annex K) that RFC 2435 relies on.

#include <cstdint>

namespace Corsa::JpegTables {

// Annex K.1 quantization tables, zigzag order.
extern const uint8_t lumaQuant[64];
extern const uint8_t chromaQuant[64];

// Annex K.3 Huffman tables: 16 code-length counts, then the values.
struct Huffman {
  uint8_t tableClassAndId;  // Tc << 4 | Th
  const uint8_t* bits;
  const uint8_t* values;
  int valueCount;
};
extern const Huffman standardHuffman[4];

}  // namespace Corsa::JpegTables
