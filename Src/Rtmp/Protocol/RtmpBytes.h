/*
 * Gathers the byte-order helpers for RTMP fields, adding a 24-bit big-endian pair to Corsa's.
 */
#pragma once

#include "Corsa/Rtp/RtpPacket.h"

#include <cstdint>

namespace Ostrel::Flumen {

using Corsa::readBe16;
using Corsa::readBe32;
using Corsa::writeBe16;
using Corsa::writeBe32;

// RTMP carries 24-bit lengths and timestamps.
inline uint32_t readBe24(const uint8_t* p) { return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]; }
// Bits above 24 are dropped, so 0x01000000 is stored as zero; callers limit the value first.
inline void writeBe24(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 16);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v);
}

} // namespace Ostrel::Flumen
