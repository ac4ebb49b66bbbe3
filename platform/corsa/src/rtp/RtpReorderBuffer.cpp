#include "Corsa/Rtp/RtpReorderBuffer.h"

#include "Corsa/Rtp/RtpPacket.h"

namespace Corsa {

namespace {
// Jumps this far ahead are a sender restart, not loss to wait for.
constexpr uint64_t kRestartGap = 3000;
}  // namespace

void CRtpReorderBuffer::reset()
{
  m_started = false;
  m_haveProbation = false;
  m_discontinuity = false;
  m_held.clear();
  m_lost = m_late = 0;
}

void CRtpReorderBuffer::deliverFrom(uint64_t seq, std::span<const uint8_t> packet, const Deliver& out)
{
  bool lost = seq != m_next || m_discontinuity;
  if (seq > m_next) m_lost += static_cast<uint32_t>(seq - m_next);
  m_discontinuity = false;
  m_next = seq + 1;
  out(packet, lost);
}

void CRtpReorderBuffer::drain(const Deliver& out)
{
  while (!m_held.empty() && m_held.begin()->first == m_next) {
    auto node = m_held.extract(m_held.begin());
    deliverFrom(node.key(), node.mapped().bytes, out);
  }
}

void CRtpReorderBuffer::poll(uint64_t nowUs, const Deliver& out)
{
  if (m_maxDelayUs == 0) return;
  while (!m_held.empty() && nowUs >= m_held.begin()->second.arrivalUs + m_maxDelayUs) {
    auto node = m_held.extract(m_held.begin());
    deliverFrom(node.key(), node.mapped().bytes, out);
    drain(out);
  }
}

void CRtpReorderBuffer::push(std::span<const uint8_t> packet, const Deliver& out, uint64_t nowUs)
{
  // Mostly nothing is held: packets come in order.
  if (!m_held.empty()) poll(nowUs, out);
  if (packet.size() < rtpHeaderSize) return;
  uint16_t seq16 = readBe16(packet.data() + 2);
  if (!m_started) {
    m_started = true;
    m_next = (1ull << 32) + seq16;  // room below for packets that come late
  }
  int16_t delta = static_cast<int16_t>(seq16 - static_cast<uint16_t>(m_next));
  uint64_t seq = m_next + delta;
  if (delta < 0) {
    // Far behind is a sender that started again with new numbers: two
    // packets in a row from there (RFC 3550 A.1 probation) resynchronise.
    if (-delta > static_cast<int>(kRestartGap) && m_haveProbation && seq16 == m_probation) {
      flush(out);
      m_next = seq;
      m_discontinuity = true;
      m_haveProbation = false;
    } else {
      if (-delta > static_cast<int>(kRestartGap)) {
        m_probation = static_cast<uint16_t>(seq16 + 1);
        m_haveProbation = true;
      }
      ++m_late;
      return;
    }
  }
  if (seq > m_next && seq - m_next > kRestartGap) {
    flush(out);
    m_next = seq;
    m_discontinuity = true;
  }
  if (seq == m_next) {
    deliverFrom(seq, packet, out);
    if (!m_held.empty()) drain(out);
    return;
  }
  if (m_window <= 1) {
    deliverFrom(seq, packet, out);
    return;
  }
  if (m_held.count(seq)) {
    ++m_late;  // duplicate
    return;
  }
  m_held.emplace(seq, Held{std::vector<uint8_t>(packet.begin(), packet.end()), nowUs});
  while (m_held.size() >= m_window) {
    // Window full: give up on what is missing before the oldest held packet.
    auto node = m_held.extract(m_held.begin());
    deliverFrom(node.key(), node.mapped().bytes, out);
    drain(out);
  }
}

void CRtpReorderBuffer::flush(const Deliver& out)
{
  while (!m_held.empty()) {
    auto node = m_held.extract(m_held.begin());
    deliverFrom(node.key(), node.mapped().bytes, out);
  }
}

}  // namespace Corsa
