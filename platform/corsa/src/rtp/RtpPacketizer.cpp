/*
 * Splits frames into RTP packets that share one SSRC and a running sequence number. A packetizer
 * asks payload() for a place to write, fills it and calls send(), which puts the header in front
 * and passes the packet on. The packet goes either to a sink, built in the scratch packet, or
 * straight into an area while packetizeInto() runs. The order payload(), fill, send() must hold
 * for each packet, because send() uses the place payload() chose last.
 */
#include <algorithm>
#include "Corsa/Rtp/RtpPacketizer.h"

#include "Corsa/Random.h"
#include "Corsa/Rtp/RtpPacket.h"

#include <cstring>

namespace Corsa {

// The payload type is cut to its 7 bits and a zero clock rate becomes 90000. SSRC and first
// sequence number start at random values.
CRtpPacketizer::CRtpPacketizer(uint8_t payloadType, uint32_t clockRate)
  : m_payloadType(payloadType & 0x7F), m_clockRate(clockRate ? clockRate : 90000), m_ssrc(random_uint32()),
    m_sequence(random_uint16()), m_packet(m_maxPacket + copySlack)
{
}

int CRtpPacketizer::setMaxPacketSize(size_t size)
{
  if (size < minPacketSize || size > maxPacketLimit) return -1;
  m_maxPacket = size;
  m_packet.resize(size + copySlack);
  return 0;
}

// At a clock of 90000, 40 ms becomes 3600 ticks. The result wraps at 32 bits, as RTP timestamps
// do.
uint32_t CRtpPacketizer::timestampFromMs(int64_t ms) const
{
  return static_cast<uint32_t>(static_cast<uint64_t>(ms) * m_clockRate / 1000);
}

int CRtpPacketizer::packetizeInto(std::span<const uint8_t> frame, uint32_t timestamp, IRtpPacketArea& area)
{
  m_area = &area;
  m_areaFull = false;
  static const RtpPacketSink unused;
  // The empty sink is never called: while m_area is set, send() hands packets to the area instead.
  int r = packetize(frame, timestamp, unused);
  m_area = nullptr;
  m_current = nullptr;
  return r == 0 && !m_areaFull ? 0 : -1;
}

uint8_t* CRtpPacketizer::payload()
{
  if (!m_area) return m_packet.data() + rtpHeaderSize;
  m_current = m_areaFull ? nullptr : m_area->room(m_maxPacket + copySlack);
  // Without room the rest of the frame is built in the scratch packet and
  // goes nowhere; the frame fails once a packet is sent from there (a unit
  // looked at and found too short to send sends nothing).
  if (!m_current) m_current = m_packet.data();
  return m_current + rtpHeaderSize;
}

void CRtpPacketizer::send(size_t payloadSize, bool marker, uint32_t timestamp, const RtpPacketSink& sink)
{
  uint8_t* packet = m_area ? m_current : m_packet.data();
  // payload() falls back to the scratch packet when the area has no room, so sending from there
  // marks the frame as failed. Sequence number and counters still advance for such a packet.
  if (m_area && packet == m_packet.data()) m_areaFull = true;
  writeRtpHeader(packet, marker, m_payloadType, m_sequence++, timestamp, m_ssrc);
  ++m_packets;
  m_octets += static_cast<uint32_t>(payloadSize);
  m_lastTimestamp = timestamp;
  if (!m_area)
    sink(std::span<const uint8_t>(packet, rtpHeaderSize + payloadSize));
  else if (!m_areaFull)
    m_area->put(rtpHeaderSize + payloadSize);
}

void CRtpPacketizer::send(size_t payloadSize, bool marker, uint32_t timestamp, const RtpPacketSink& sink,
                          const uint8_t* tail, size_t tailSize)
{
  send(payloadSize, marker, timestamp, sink);
  // The tail is the run of source bytes that was copied into the packet; it is handed over only
  // after put() has taken the packet it belongs to.
  if (tail && m_area && !m_areaFull) m_area->putTail(tail, tailSize);
}

int CRtpFragmentPacketizer::packetize(std::span<const uint8_t> frame, uint32_t timestamp, const RtpPacketSink& sink)
{
  if (frame.empty()) return -1;
  size_t pos = 0;
  while (pos < frame.size()) {
    size_t n = std::min(maxPayload(), frame.size() - pos);
    memcpy(payload(), frame.data() + pos, n);
    pos += n;
    // pos has already moved on, so the marker falls on the last fragment and the tail pointer
    // steps back by n. With 3000 bytes and a maxPayload() of 1400 the sizes are 1400, 1400 and
    // 200.
    send(n, pos == frame.size(), timestamp, sink, frame.data() + pos - n, n);
  }
  return 0;
}

CRtpAudioPacketizer::CRtpAudioPacketizer(uint8_t payloadType, uint32_t sampleRate, int bitsPerSample, int channels)
  : CRtpPacketizer(payloadType, sampleRate), m_bits(bitsPerSample), m_channels(channels > 0 ? channels : 1)
{
}

int CRtpAudioPacketizer::packetize(std::span<const uint8_t> frame, uint32_t timestamp, const RtpPacketSink& sink)
{
  // A group is the smallest run of whole bytes holding whole samples of
  // every channel: 1 sample for 8/16 bits, 8 samples for G.726.
  size_t groupSamples = (m_bits % 8 == 0) ? 1 : 8;
  // 16-bit stereo gives 4 bytes; 5-bit mono gives 8 * 5 / 8 = 5 bytes.
  size_t groupBytes = groupSamples * m_bits * m_channels / 8;
  if (m_bits < 2 || m_bits > 16 || groupBytes == 0 || frame.empty() || frame.size() % groupBytes != 0) return -1;
  // Rounded down to whole groups so that no sample is split between packets: 1388 bytes with
  // groups of 5 give 1385. An m_maxSamples below one group sets no further limit.
  size_t perPacket = maxPayload() / groupBytes * groupBytes;
  if (m_maxSamples >= groupSamples)
    perPacket = std::min(perPacket, m_maxSamples / groupSamples * groupBytes);
  size_t pos = 0;
  while (pos < frame.size()) {
    size_t n = std::min(perPacket, frame.size() - pos);
    uint8_t* out = payload();
    if (m_bits == 16) {
      for (size_t i = 0; i + 1 < n; i += 2) {
        uint16_t s;
        memcpy(&s, frame.data() + pos + i, 2);
        writeBe16(out + i, s);
      }
    } else {
      memcpy(out, frame.data() + pos, n);
    }
    // Every packet carries the time of its own first sample. For 2-bit mono a group is 2 bytes and
    // 8 samples, so byte 40 lies 160 ticks after the frame's timestamp.
    uint32_t ts = timestamp + static_cast<uint32_t>(pos / groupBytes * groupSamples);
    const uint8_t* copied = m_bits == 16 ? nullptr : frame.data() + pos; // 16-bit samples are turned
    pos += n;
    // Audio frames are independent: the marker only flags talk spurts.
    if (copied)
      send(n, false, ts, sink, copied, n);
    else
      send(n, false, ts, sink);
  }
  return 0;
}

}  // namespace Corsa
