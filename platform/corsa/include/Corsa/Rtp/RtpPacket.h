#pragma once
// RTP fixed header (RFC 3550 section 5.1): reading with every length
// checked, and writing the 12-byte form our senders use.

#include <cstddef>
#include <cstdint>
#include <span>

namespace Corsa {

constexpr size_t rtpHeaderSize = 12;
constexpr size_t rtpDefaultMaxPacket = 1460;

struct RtpPacketView {
  bool marker = false;
  uint8_t payloadType = 0;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  uint8_t csrcCount = 0;
  bool hasExtension = false;
  uint16_t extensionProfile = 0;
  std::span<const uint8_t> extension;  // extension words, without its 4-byte head
  std::span<const uint8_t> payload;    // padding removed
};

// False when the bytes are not a well-formed RTP version 2 packet.
bool parseRtpPacket(std::span<const uint8_t> packet, RtpPacketView& out);

// Writes the 12-byte header into out (which must hold rtpHeaderSize bytes).
void writeRtpHeader(uint8_t* out, bool marker, uint8_t payloadType, uint16_t sequence, uint32_t timestamp,
                    uint32_t ssrc);

inline uint16_t readBe16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t readBe32(const uint8_t* p)
{
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline void writeBe16(uint8_t* p, uint16_t v)
{
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void writeBe32(uint8_t* p, uint32_t v)
{
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace Corsa
