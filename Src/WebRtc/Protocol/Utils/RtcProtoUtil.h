#pragma once

#include "Flumen/Export.h"

#include <cstddef>

namespace Ostrel::Flumen {

// What a datagram on a WebRTC peer's UDP path is (classifyRtcPacket).
namespace RtcPacketKind {
inline constexpr int rtp = 0; // also SRTP
inline constexpr int rtcp = 1; // also SRTCP
inline constexpr int stun = 2;
inline constexpr int dtls = 3;
inline constexpr int privateFrame = 4;
inline constexpr int unknown = 99;
} // namespace RtcPacketKind

// Sorts a datagram by its first bytes (RFC 7983 ranges, private frames
// first); never fails, whatever it cannot place is unknown.
FLUMEN_INTERNAL int classifyRtcPacket(const unsigned char* data, size_t len);

// SSRC of an RTP packet (bytes 8..11) or the sender SSRC of an RTCP packet
// (bytes 4..7); -1 for anything else (an SSRC 0xFFFFFFFF looks the same).
FLUMEN_INTERNAL int getMediaSsrc(const unsigned char* data, size_t len);

} // namespace Ostrel::Flumen
