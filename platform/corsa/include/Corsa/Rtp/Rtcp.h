#pragma once
// RTCP (RFC 3550 section 6): sender and receiver reports, SDES CNAME, BYE,
// a compound-packet reader, and the per-source receive statistics that
// fill a report block (RFC 3550 appendix A.3 and A.8).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Corsa {

enum RtcpType : uint8_t { rtcpSR = 200, rtcpRR = 201, rtcpSDES = 202, rtcpBYE = 203, rtcpAPP = 204 };

struct RtcpReportBlock {
  uint32_t ssrc = 0;
  uint8_t fractionLost = 0;
  int32_t cumulativeLost = 0;  // 24-bit signed on the wire
  uint32_t highestSequence = 0;
  uint32_t jitter = 0;
  uint32_t lastSr = 0;
  uint32_t delaySinceLastSr = 0;  // 1/65536 s
};

struct RtcpSenderInfo {
  uint64_t ntp = 0;  // 32.32 fixed point seconds since 1900
  uint32_t rtpTimestamp = 0;
  uint32_t packetCount = 0;
  uint32_t octetCount = 0;
};

// Appenders; each returns false (and leaves out unchanged) on bad input.
bool appendRtcpSenderReport(std::vector<uint8_t>& out, uint32_t ssrc, const RtcpSenderInfo& info,
                            std::span<const RtcpReportBlock> blocks = {});
bool appendRtcpReceiverReport(std::vector<uint8_t>& out, uint32_t ssrc, std::span<const RtcpReportBlock> blocks = {});
bool appendRtcpCname(std::vector<uint8_t>& out, uint32_t ssrc, const std::string& cname);
bool appendRtcpBye(std::vector<uint8_t>& out, std::span<const uint32_t> ssrcs, const std::string& reason = {});

struct RtcpPacket {
  uint8_t type = 0;
  uint8_t count = 0;  // report count / source count / sub-type
  uint32_t ssrc = 0;  // sender (first source for BYE; 0 when none)
  RtcpSenderInfo sender;                // SR only
  std::vector<RtcpReportBlock> reports;  // SR, RR
  std::vector<uint32_t> sources;         // BYE
  std::string reason;                    // BYE
  std::string cname;                     // SDES, first chunk
};

// Reads a compound packet; false when any part is malformed.
bool parseRtcpCompound(std::span<const uint8_t> data, std::vector<RtcpPacket>& out);

// NTP time of a wall-clock time in microseconds since 1970.
uint64_t rtcpNtpFromUnixMicros(uint64_t us);
inline uint32_t rtcpNtpMiddle(uint64_t ntp) { return static_cast<uint32_t>(ntp >> 16); }

// Statistics of one received source.
class CRtpReceiveStats {
public:
  explicit CRtpReceiveStats(uint32_t clockRate = 90000) : m_clockRate(clockRate ? clockRate : 90000) {}
  // Every packet as it arrives (before reordering); arrival in microseconds.
  void update(uint16_t sequence, uint32_t rtpTimestamp, uint64_t arrivalUs);
  // Remembers a sender report of this source for LSR / DLSR.
  void onSenderReport(uint64_t ntp, uint64_t arrivalUs);
  // Fills a block for the interval since the previous call.
  RtcpReportBlock makeReportBlock(uint32_t ssrc, uint64_t nowUs);

  uint32_t getReceived() const { return m_received; }
  uint32_t getExpected() const;
  int32_t getLost() const;
  uint32_t getJitter() const { return static_cast<uint32_t>(m_jitter / 16); }
  uint32_t getExtendedHighest() const { return m_cycles + m_maxSeq; }

private:
  uint32_t m_clockRate;
  bool m_started = false;
  uint16_t m_maxSeq = 0;
  uint32_t m_cycles = 0;
  uint32_t m_baseSeq = 0;
  uint32_t m_received = 0;
  uint32_t m_expectedPrior = 0;
  uint32_t m_receivedPrior = 0;
  int64_t m_lastTransit = 0;
  bool m_haveTransit = false;
  uint64_t m_jitter = 0;  // scaled by 16
  uint32_t m_lastSr = 0;
  uint64_t m_lastSrArrivalUs = 0;
};

}  // namespace Corsa
