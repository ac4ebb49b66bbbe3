#pragma once
// Annex-B start codes (00 00 01, or 00 00 00 01) in a video payload, for the
// writers that copy NAL units out of a frame (mdat, RTMP chunks, RTP
// packets). Coded data holds two zero bytes in a row only at start codes
// and emulation-prevention escapes, so the search looks for zero pairs many
// bytes at a time and checks each pair it meets.

#include <cstdint>

namespace Corsa {

// The first start code whose 00 00 01 begins at or after `from` in p[0, n):
// `at` its first byte (the extra leading zero of a four-byte code counts
// when it lies at or after `from`) and `length` 3 or 4. False when there is
// none, or when the code found leaves fewer than one byte after a three-byte
// code (at + 3 == n).
bool nextStartCode(const uint8_t* p, uint32_t from, uint32_t n, uint32_t& at, uint32_t& length);

// How the zero pairs are looked for: a byte at a time, or 64 bytes a round
// with 16- or 32-byte lanes. The search above takes the widest this
// processor has; these let a caller name one.
enum class StartCodeSearch : uint32_t { bytes = 0, sse2 = 1, avx2 = 2 };
bool startCodeSearchAvailable(StartCodeSearch search);
// As nextStartCode, searching the named way (a byte at a time where that
// way is not available here).
bool nextStartCode(StartCodeSearch search, const uint8_t* p, uint32_t from, uint32_t n, uint32_t& at,
                                   uint32_t& length);

// As nextStartCode, with the bytes from `from` up to the start code copied
// to dst on the way (all of p[from, n) when it answers false), for a writer
// that copies each NAL unit while it looks for the unit's end. dst must
// have room for p[from, n): bytes past `at` may be written too.
bool copyToStartCode(const uint8_t* p, uint32_t from, uint32_t n, uint32_t& at, uint32_t& length,
                                     uint8_t* dst);
bool copyToStartCode(StartCodeSearch search, const uint8_t* p, uint32_t from, uint32_t n,
                                     uint32_t& at, uint32_t& length, uint8_t* dst);

// The first k at or after `from` with p[k] and p[k + 1] both zero (k + 1 <
// n); n when there is none.
uint32_t nextZeroPair(const uint8_t* p, uint32_t from, uint32_t n);

// For a writer that copies a unit while it looks for the unit's end: the
// first zero pair (as above) at k in [from, to), or `to` when there is none,
// with p[from, k) copied to dst on the way (or p[from, to) when none).
// Bytes of p[k, to) may be written to dst too, and where to < n so may the
// bytes of p[to, min(n, to + copyOverrun)) behind them: dst must have room
// for min(n, to + copyOverrun) - from bytes. from <= to <= n.
inline constexpr uint32_t copyOverrun = 127;
uint32_t copyToZeroPair(const uint8_t* p, uint32_t from, uint32_t to, uint32_t n, uint8_t* dst);
// The first form's search as the function it calls, for a writer that calls
// it many times a frame.
using CopyToZeroPair = uint32_t (*)(const uint8_t* p, uint32_t from, uint32_t to, uint32_t n, uint8_t* dst);
CopyToZeroPair copyToZeroPairSearch();
uint32_t copyToZeroPair(StartCodeSearch search, const uint8_t* p, uint32_t from, uint32_t to,
                                        uint32_t n, uint8_t* dst);

} // namespace Corsa
