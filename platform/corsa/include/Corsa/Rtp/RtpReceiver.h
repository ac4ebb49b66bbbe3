#pragma once
// One received track: statistics on arrival, the reorder window, then the
// depacketizer. Not thread-safe: one thread feeds one receiver.

#include "Corsa/Rtp/Rtcp.h"
#include "Corsa/Rtp/RtpDepacketizer.h"
#include "Corsa/Rtp/RtpReorderBuffer.h"

#include <memory>

namespace Corsa {

class CSdpParser;

class CRtpReceiver {
public:
  CRtpReceiver(std::unique_ptr<CRtpDepacketizer> depacketizer, uint32_t clockRate, size_t reorderWindow = 0);
  // Its delivery function object points back at it: it stays where it was made.
  CRtpReceiver(const CRtpReceiver&) = delete;
  CRtpReceiver& operator=(const CRtpReceiver&) = delete;

  // Packets of another payload type are dropped once one is set (-1: any).
  void setPayloadType(int pt) { m_payloadType = pt; }
  void setReorderWindow(size_t window) { m_reorder.setWindow(window); }
  void setReorderDelayUs(uint64_t us) { m_reorder.setMaxDelayUs(us); }

  // 0, or -1 for bytes that are not an RTP packet of this track.
  int input(std::span<const uint8_t> packet, uint64_t arrivalUs, const RtpFrameSink& sink);
  // The same for a packet its caller has parsed already: v is its view.
  int input(std::span<const uint8_t> packet, const RtpPacketView& v, uint64_t arrivalUs, const RtpFrameSink& sink);
  // Time passes without packets: releases what waited too long.
  void poll(uint64_t nowUs, const RtpFrameSink& sink);
  void flush(const RtpFrameSink& sink);

  CRtpDepacketizer& depacketizer() { return *m_depacketizer; }
  CRtpReceiveStats& stats() { return m_stats; }
  const CRtpReorderBuffer& reorder() const { return m_reorder; }
  uint32_t getSenderSsrc() const { return m_ssrc; }

private:
  // Hands what the reorder window lets go to the depacketizer.
  void deliver(std::span<const uint8_t> packet, bool lostBefore);

  std::unique_ptr<CRtpDepacketizer> m_depacketizer;
  CRtpReorderBuffer m_reorder;
  // Made once, not per packet (capturing the call's state it would need
  // memory each time); it reads that state from the members below.
  CRtpReorderBuffer::Deliver m_deliver;
  // During input: the packet being put and its view, mostly the one the
  // window lets go at once; the sink of the call in progress.
  const uint8_t* m_putData = nullptr;
  size_t m_putSize = 0;
  const RtpPacketView* m_putView = nullptr;
  const RtpFrameSink* m_sink = nullptr;
  CRtpReceiveStats m_stats;
  uint32_t m_clockRate;
  int m_payloadType = -1;
  uint32_t m_ssrc = 0;
  bool m_haveSsrc = false;
};

// Depacketizer for media i of an SDP (parameter sets and AAC layout from
// its fmtp); null for a payload we cannot unpack. clockRate gets the rate.
std::unique_ptr<CRtpDepacketizer> createRtpDepacketizer(const CSdpParser& sdp, int media, uint32_t* clockRate = nullptr);

}  // namespace Corsa
