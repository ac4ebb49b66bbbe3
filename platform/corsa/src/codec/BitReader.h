#pragma once
// MSB-first bit reader over an RBSP. Reading past the end sets a sticky
// failure and yields zeros, so parsers check ok() once per section.

#include <cstddef>
#include <cstdint>

namespace Corsa {

class CBitReader {
public:
  CBitReader(const uint8_t* data, size_t size) : m_data(data), m_bits(size * 8) {}

  uint32_t bits(int n)
  {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | bit();
    return v;
  }
  uint64_t bits64(int n)
  {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | bit();
    return v;
  }
  uint32_t bit()
  {
    if (m_pos >= m_bits) { m_ok = false; return 0; }
    uint32_t b = (m_data[m_pos >> 3] >> (7 - (m_pos & 7))) & 1;
    ++m_pos;
    return b;
  }
  void skip(size_t n)
  {
    if (n > m_bits - m_pos) { m_pos = m_bits; m_ok = false; return; }
    m_pos += n;
  }
  // Exp-Golomb; values above 2^31 - 2 are treated as corrupt input.
  uint32_t ue()
  {
    int zeros = 0;
    while (bit() == 0) {
      if (!m_ok || ++zeros > 31) { m_ok = false; return 0; }
    }
    uint64_t v = (1ull << zeros) - 1 + bits(zeros);
    if (v > 0x7FFFFFFEull) { m_ok = false; return 0; }
    return static_cast<uint32_t>(v);
  }
  int32_t se()
  {
    uint32_t k = ue();
    return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
  }
  bool ok() const { return m_ok; }
  size_t position() const { return m_pos; }

private:
  const uint8_t* m_data;
  size_t m_bits;
  size_t m_pos = 0;
  bool m_ok = true;
};

}  // namespace Corsa
