#pragma once
// Annex-B NAL unit scanning and emulation-prevention removal.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace Corsa {

// The NAL unit types the code tells apart, and the type of a unit from its
// first header byte.
namespace H264Nal {
inline constexpr int nonIdrSlice = 1;
inline constexpr int idrSlice = 5;
inline constexpr int sei = 6;
inline constexpr int sps = 7;
inline constexpr int pps = 8;
inline constexpr int aud = 9;
inline constexpr int prefixNal = 14;     // 14 to 18 may open an access unit too
inline constexpr int subsetSps = 15;
inline constexpr int reserved18 = 18;
inline constexpr int sliceExtension = 20; // coded slice extension (SVC / MVC)
inline constexpr int rtpStapA = 24;       // RTP aggregation (RFC 6184)
inline constexpr int rtpFuA = 28;         // RTP fragmentation unit (RFC 6184)
inline constexpr int typeOf(uint8_t header)
{
    return header & 0x1F;
}
} // namespace H264Nal

namespace H265Nal {
inline constexpr int lastNonRapSlice = 9; // RASL_R: types 0 to 9 are ordinary pictures
inline constexpr int firstRapSlice = 16;  // BLA_W_LP
inline constexpr int lastRapSlice = 21;   // CRA_NUT: 16 to 21 are random-access pictures
inline constexpr int lastIrap = 23;       // RSV_IRAP_VCL23: 16 to 23 are IRAP types
inline constexpr int vps = 32;
inline constexpr int sps = 33;
inline constexpr int pps = 34;
inline constexpr int aud = 35;
inline constexpr int lastVcl = 31;       // RSV_VCL31: 0 to 31 are slice segments
inline constexpr int seiPrefix = 39;
inline constexpr int rsvNvcl41 = 41;     // 41 to 44 and 48 to 55 may open an access unit too
inline constexpr int rsvNvcl44 = 44;
inline constexpr int unspec48 = 48;
inline constexpr int unspec55 = 55;
inline constexpr int rtpAggregation = 48;   // RTP aggregation packet (RFC 7798)
inline constexpr int rtpFragmentation = 49; // RTP fragmentation unit (RFC 7798)
inline constexpr int typeOf(uint8_t header)
{
    return (header >> 1) & 0x3F;
}
// The type in an HEVC configuration record's array header.
inline constexpr int arrayTypeOf(uint8_t header)
{
    return header & 0x3F;
}
} // namespace H265Nal

// The SVAC unit types the frame parser looks for; the type sits in bits 2..5
// of the unit's first byte.
namespace SvacNal {
inline constexpr int sps = 7;
inline constexpr int pps = 8;
inline constexpr int typeOf(uint8_t header)
{
    return (header >> 2) & 15;
}
} // namespace SvacNal

// Output record of emulated_prevention: data of capacity cap, len written.
struct NalBuffer {
  uint8_t* data;
  uint32_t len;
  uint32_t cap;
};

// Copies a NAL unit without its emulation-prevention bytes (the 0x03 of
// 00 00 03). 0 on success, -1 on bad arguments or when cap is too small.
int emulated_prevention(const uint8_t* in, int len, NalBuffer* out);
inline int emulated_prevention(const uint8_t* in, int len, NalBuffer& out) { return emulated_prevention(in, len, &out); }
std::vector<uint8_t> removeEmulationPrevention(std::span<const uint8_t> nal);

// NAL units of an Annex-B buffer (start codes of 3 or 4 bytes), without
// their start codes. Trailing zero bytes before the next start code are
// kept off the unit. A buffer without any start code is one unit.
std::vector<std::span<const uint8_t>> splitAnnexB(std::span<const uint8_t> data);
// As splitAnnexB, for input that must be Annex-B: a buffer without any start
// code gives no unit, and zero bytes that end the buffer are kept off the
// last unit too.
std::vector<std::span<const uint8_t>> splitAnnexBStrict(std::span<const uint8_t> data);

// True when data begins with a 3- or 4-byte start code.
bool startsWithStartCode(std::span<const uint8_t> data);

// Offset of the first start code at or after `from` and its length (3 / 4).
bool findStartCode(std::span<const uint8_t> data, size_t from, size_t& offset, size_t& length);

}  // namespace Corsa
