#pragma once
// RTCP transport feedback (RFC 4585 generic NACK, PT 205 FMT 1): asking a
// sender for the packets that never came, and reading such requests.

#include <cstdint>
#include <span>
#include <vector>

namespace Corsa::Detail {

inline constexpr uint8_t rtcpRtpFeedback = 205;
inline constexpr uint8_t rtcpFmtGenericNack = 1;

// Appends one NACK for the sequence numbers (any order, duplicates allowed);
// false (out unchanged) when there are none.
bool appendRtcpGenericNack(std::vector<uint8_t>& out, uint32_t senderSsrc, uint32_t mediaSsrc,
                           std::span<const uint16_t> sequences);

// The sequence numbers asked for by every generic NACK in a compound packet
// (for any media SSRC when mediaSsrc is 0). Malformed parts end the scan.
std::vector<uint16_t> readRtcpGenericNacks(std::span<const uint8_t> compound, uint32_t mediaSsrc = 0);

inline constexpr uint8_t rtcpPayloadFeedback = 206;
inline constexpr uint8_t rtcpFmtPli = 1;
inline constexpr uint8_t rtcpFmtFir = 4;

// True when a compound packet holds a picture loss indication or a full
// intra request (RFC 4585 / 5104). Malformed parts end the scan.
bool hasRtcpKeyFrameRequest(std::span<const uint8_t> compound);

} // namespace Corsa::Detail
