/*
 * Splits Annex B byte streams into NAL units and strips emulation prevention bytes from a unit.
 * findStartCode is the search under both splitters, which return views into the caller's data, so
 * that data must outlive them. Emulation removal works on a single unit and copies into a separate
 * buffer.
 */
#include "Corsa/Codec/NalUnits.h"

#include <cstring>

namespace Corsa {

int emulated_prevention(const uint8_t* in, int len, NalBuffer* out)
{
  if (!in || len <= 0 || !out || !out->data) return -1;
  uint32_t n = 0;
  int zeros = 0;
  for (int i = 0; i < len; ++i) {
    uint8_t b = in[i];
    // 00 00 03 01 becomes 00 00 01. The zero count restarts after the dropped byte.
    if (zeros >= 2 && b == 0x03) {
      zeros = 0;
      continue;
    }
    // On overflow out->len is left unset, although the bytes before it are already stored.
    if (n >= out->cap) return -1;
    out->data[n++] = b;
    zeros = b == 0 ? zeros + 1 : 0;
  }
  out->len = n;
  return 0;
}

std::vector<uint8_t> removeEmulationPrevention(std::span<const uint8_t> nal)
{
  // Removal never lengthens a unit, so the input size is enough.
  std::vector<uint8_t> out(nal.size());
  if (nal.empty()) return out;
  NalBuffer b{out.data(), 0, static_cast<uint32_t>(out.size())};
  emulated_prevention(nal.data(), static_cast<int>(nal.size()), &b);
  out.resize(b.len);
  return out;
}

bool findStartCode(std::span<const uint8_t> data, size_t from, size_t& offset, size_t& length)
{
  const uint8_t* p = data.data();
  size_t n = data.size();
  // A start code ends in the byte 1, which coded data holds rarely: memchr
  // jumps from one to the next far faster than a byte loop can look.
  for (size_t j = from + 2; j < n;) {
    const void* hit = std::memchr(p + j, 1, n - j);
    if (!hit) return false;
    j = static_cast<size_t>(static_cast<const uint8_t*>(hit) - p);
    if (p[j - 1] == 0 && p[j - 2] == 0) {
      size_t i = j - 2;
      // In 00 00 00 01 the 1 is at j = 3, so i = 1 and the zero before it gives offset 0 and
      // length 4. A zero before from is not counted.
      if (i > from && p[i - 1] == 0) { offset = i - 1; length = 4; }
      else { offset = i; length = 3; }
      return true;
    }
    ++j;
  }
  return false;
}

namespace {

std::vector<std::span<const uint8_t>> split(std::span<const uint8_t> data, bool strict)
{
  std::vector<std::span<const uint8_t>> units;
  size_t off = 0, len = 0;
  if (!findStartCode(data, 0, off, len)) {
    // Data with no start code is one whole unit, or none in strict mode.
    if (!strict && !data.empty()) units.push_back(data);
    return units;
  }
  size_t start = off + len;
  while (start <= data.size()) {
    size_t next = 0, nlen = 0;
    bool more = findStartCode(data, start, next, nlen);
    size_t end = more ? next : data.size();
    size_t e = end;
    while ((more || strict) && e > start && data[e - 1] == 0) --e;  // trailing_zero_8bits
    // Empty units are dropped, so callers may read the first byte of every unit.
    if (e > start) units.push_back(data.subspan(start, e - start));
    if (!more) break;
    start = next + nlen;
  }
  return units;
}

}  // namespace

std::vector<std::span<const uint8_t>> splitAnnexB(std::span<const uint8_t> data) { return split(data, false); }

std::vector<std::span<const uint8_t>> splitAnnexBStrict(std::span<const uint8_t> data) { return split(data, true); }

bool startsWithStartCode(std::span<const uint8_t> d)
{
  if (d.size() >= 3 && d[0] == 0 && d[1] == 0 && d[2] == 1) return true;
  return d.size() >= 4 && d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 1;
}

}  // namespace Corsa
