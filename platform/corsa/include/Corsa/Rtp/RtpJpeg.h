#pragma once
// Motion JPEG over RTP (RFC 2435): baseline JFIF frames with the standard
// Huffman tables, 4:2:2 (type 0) or 4:2:0 (type 1) YUV, optional restart
// markers (types 64 / 65). Quantization tables travel in-band (Q = 255).

#include "Corsa/Rtp/RtpDepacketizer.h"
#include "Corsa/Rtp/RtpPacketizer.h"

#include <array>

namespace Corsa {

class CRtpJpegPacketizer : public CRtpPacketizer {
public:
  explicit CRtpJpegPacketizer(uint8_t payloadType = 26) : CRtpPacketizer(payloadType, 90000) {}
  // -1 for frames RFC 2435 cannot carry (progressive, 12-bit, not YUV
  // 4:2:x, larger than 2040 pixels, truncated).
  int packetize(std::span<const uint8_t> frame, uint32_t timestamp, const RtpPacketSink& sink) override;
};

// Rebuilds complete JFIF frames (SOI .. EOI) from the RTP headers.
class CRtpJpegDepacketizer : public CRtpDepacketizer {
protected:
  int depacketize(const RtpPacketView& packet, const RtpFrameSink& sink) override;
  void finishFrame(std::vector<uint8_t>& frame, bool& key, bool& damaged) override;
  void resetFrame() override { m_haveHeader = false; }

private:
  bool m_haveHeader = false;
  uint8_t m_type = 0, m_q = 0;
  uint16_t m_width = 0, m_height = 0, m_restartInterval = 0;
  std::array<uint8_t, 128> m_tables{};
  bool m_haveTables = false;
};

// Quantization tables of RFC 2435 appendix A for a Q of 1..99, zigzag order.
void makeJpegTables(int q, uint8_t luma[64], uint8_t chroma[64]);

}  // namespace Corsa
