#include "Corsa/Rtp/RtpDepacketizer.h"

#include <cstring>

namespace Corsa {

bool CRtpDepacketizer::append(const uint8_t* p, size_t n)
{
  if (n > m_maxFrame || m_frame.size() > m_maxFrame - n) return false;
  m_frame.insert(m_frame.end(), p, p + n);
  return true;
}

bool CRtpDepacketizer::appendUnit(const uint8_t* p, size_t n)
{
  static const uint8_t startCode[4] = {0, 0, 0, 1};
  if (!append(startCode, 4)) return false;
  m_unitStarts.push_back(m_frame.size());
  return append(p, n);
}

void CRtpDepacketizer::emit(std::span<const uint8_t> data, uint32_t timestamp, bool key, const RtpFrameSink& sink)
{
  RtpFrame f;
  f.data = data;
  f.timestamp = timestamp;
  f.payloadType = m_payloadType;
  f.ssrc = m_ssrc;
  f.key = key;
  ++m_frames;
  sink(f);
}

void CRtpDepacketizer::finish(const RtpFrameSink& sink)
{
  bool key = false;
  bool damaged = m_damaged;
  if (m_frame.empty()) {
    if (damaged) ++m_dropped;  // nothing usable came at all
  } else {
    finishFrame(m_frame, key, damaged);
    if (damaged && !m_keepDamaged) {
      ++m_dropped;
    } else {
      RtpFrame f;
      f.data = m_frame;
      f.timestamp = m_timestamp;
      f.payloadType = m_payloadType;
      f.ssrc = m_ssrc;
      f.key = key;
      f.damaged = damaged;
      // A damaged frame may end inside a unit whose bytes never came.
      m_units.clear();
      if (!damaged && !m_unitStarts.empty() && m_unitStarts.back() <= m_frame.size()) {
        for (size_t k = 0; k < m_unitStarts.size(); ++k) {
          size_t end = k + 1 < m_unitStarts.size() ? m_unitStarts[k + 1] - 4 : m_frame.size();
          m_units.emplace_back(m_frame.data() + m_unitStarts[k], end - m_unitStarts[k]);
        }
        f.units = m_units;
      }
      ++m_frames;
      sink(f);
    }
  }
  m_frame.clear();
  m_unitStarts.clear();
  m_pending = false;
  m_damaged = false;
  resetFrame();
}

int CRtpDepacketizer::input(const RtpPacketView& packet, bool lostBefore, const RtpFrameSink& sink)
{
  // Gaps the caller did not see (no reorder window in front) count as loss.
  if (m_haveSequence && packet.sequence != static_cast<uint16_t>(m_lastSequence + 1)) lostBefore = true;
  m_haveSequence = true;
  m_lastSequence = packet.sequence;
  if (m_pending && packet.timestamp != m_timestamp) finish(sink);  // its marker was lost
  // The missing packets belong to the frame in progress or to the start of
  // this one; either way the frame being assembled is incomplete.
  if (lostBefore && lossBreaksFrame()) m_damaged = true;
  m_pending = true;
  m_timestamp = packet.timestamp;
  m_payloadType = packet.payloadType;
  m_ssrc = packet.ssrc;
  int r = depacketize(packet, sink);
  if (r < 0) {
    ++m_badPackets;
    m_damaged = true;
  }
  if (packet.marker) finish(sink);
  return r < 0 ? -1 : 0;
}

int CRtpDepacketizer::input(std::span<const uint8_t> bytes, const RtpFrameSink& sink)
{
  RtpPacketView v;
  if (!parseRtpPacket(bytes, v)) {
    ++m_badPackets;
    return -1;
  }
  return input(v, false, sink);
}

void CRtpDepacketizer::flush(const RtpFrameSink& sink)
{
  if (m_pending) finish(sink);
}

int CRtpFragmentDepacketizer::depacketize(const RtpPacketView& packet, const RtpFrameSink&)
{
  if (packet.payload.empty()) return 0;
  return append(packet.payload.data(), packet.payload.size()) ? 0 : -1;
}

int CRtpAudioDepacketizer::depacketize(const RtpPacketView& packet, const RtpFrameSink& sink)
{
  auto p = packet.payload;
  if (p.empty()) return 0;
  if (m_bits != 16) {
    emit(p, packet.timestamp, false, sink);
    return 0;
  }
  if (p.size() % 2) return -1;
  m_samples.resize(p.size());
  for (size_t i = 0; i < p.size(); i += 2) {
    uint16_t s = readBe16(p.data() + i);
    memcpy(m_samples.data() + i, &s, 2);
  }
  emit(m_samples, packet.timestamp, false, sink);
  return 0;
}

}  // namespace Corsa
