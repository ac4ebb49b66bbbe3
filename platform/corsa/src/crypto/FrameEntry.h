#pragma once
// The parts of a private frame the frame ciphers touch: the 24-byte header,
// the extension area of tagged records, the payload and the 8-byte trailer.
// The ciphers add one record of their own in front of the extension area and
// remove it again when decrypting, fixing the header's lengths and checksum.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace Corsa::CryptoDetail {

constexpr size_t kFrameHeaderSize = 24;
constexpr size_t kFrameTrailerSize = 8;
constexpr size_t kMaxExtensionSize = 255;

struct FrameLayout {
    size_t extSize = 0;       // header byte 22
    size_t payloadBegin = 0;  // 24 + extSize
    size_t payloadEnd = 0;    // size - trailer
};

// Header check (checksum, extension inside the buffer, room for the trailer).
bool readFrameLayout(std::span<const uint8_t> frame, FrameLayout& layout);

// Offset inside the extension area of the first record with `tag` whose
// declared length fits, or -1. Records are walked with the private frame's
// length rules; an unknown tag ends the walk.
int findExtensionRecord(std::span<const uint8_t> frame, const FrameLayout& layout, uint8_t tag);

// `frame` with `record` put in front of its extension area.
bool insertExtensionRecord(std::span<const uint8_t> frame, const FrameLayout& layout,
                           std::span<const uint8_t> record, std::vector<uint8_t>& out);

// `frame` without the record of `recordSize` bytes at `recordOffset` of its extension area.
bool removeExtensionRecord(std::span<const uint8_t> frame, const FrameLayout& layout, size_t recordOffset,
                           size_t recordSize, std::vector<uint8_t>& out);

// The payload range [offset, offset + length) clipped to the payload; length 0
// means "to the end". Returns false when nothing of the payload is in range.
bool clipPayloadRange(const FrameLayout& layout, uint32_t offset, uint32_t length, size_t& begin, size_t& end);

inline void putLe16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void putLe32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }
inline uint16_t getLe16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t getLe32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

}  // namespace Corsa::CryptoDetail
