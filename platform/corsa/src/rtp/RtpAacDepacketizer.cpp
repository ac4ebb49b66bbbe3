/*
 * Turns RTP payloads that carry AAC units behind a block of bit-packed headers into frames for the
 * sink. depacketize reads the header block first, then either hands each whole unit to emitUnit at
 * once or, when a lone unit is larger than the packet's data, collects it with append until the
 * base class finishes the frame. With m_adts set both routes put an ADTS header in front: emitUnit
 * for whole units, finishFrame for assembled ones. The field widths from setAuHeaderLayout have to
 * match the sender's.
 */
#include "Corsa/Rtp/RtpDepacketizer.h"

#include "../codec/BitReader.h"

namespace Corsa {

namespace {
constexpr uint32_t kSamplesPerAu = 1024;
constexpr size_t kMaxUnitsPerPacket = 512;
}  // namespace

int CRtpAacDepacketizer::setAuHeaderLayout(int sizeLength, int indexLength, int indexDeltaLength)
{
  if (sizeLength < 1 || sizeLength > 16 || indexLength < 0 || indexLength > 8 || indexDeltaLength < 0 ||
      indexDeltaLength > 8)
    return -1;
  m_sizeLength = sizeLength;
  m_indexLength = indexLength;
  m_indexDeltaLength = indexDeltaLength;
  return 0;
}

void CRtpAacDepacketizer::emitUnit(std::span<const uint8_t> unit, uint32_t timestamp, const RtpFrameSink& sink)
{
  if (!m_adts) {
    emit(unit, timestamp, false, sink);
    return;
  }
  m_unit.resize(adtsHeaderSize + unit.size());
  if (!writeAdtsHeader(m_config, unit.size(), m_unit.data())) return;
  std::copy(unit.begin(), unit.end(), m_unit.begin() + adtsHeaderSize);
  emit(m_unit, timestamp, false, sink);
}

int CRtpAacDepacketizer::depacketize(const RtpPacketView& packet, const RtpFrameSink& sink)
{
  auto p = packet.payload;
  if (p.size() < 2) return -1;
  size_t headerBits = readBe16(p.data());
  size_t headerBytes = (headerBits + 7) / 8;
  if (headerBits == 0 || headerBytes > p.size() - 2) return -1;
  CBitReader br(p.data() + 2, headerBytes);
  std::vector<size_t> sizes;
  size_t used = 0;
  while (used < headerBits && sizes.size() < kMaxUnitsPerPacket) {
    // The first header ends in an index, later ones in an index delta, and the two may differ in
    // width. Their values are skipped, so units are taken in the order they are stored.
    size_t bits = m_sizeLength + (sizes.empty() ? m_indexLength : m_indexDeltaLength);
    if (headerBits - used < bits) return -1;
    sizes.push_back(br.bits(m_sizeLength));
    br.skip(bits - m_sizeLength);
    used += bits;
  }
  if (!br.ok() || sizes.empty()) return -1;
  auto data = p.subspan(2 + headerBytes);

  // A unit larger than what this packet holds is a fragment (one header).
  if (sizes.size() == 1 && sizes[0] > data.size()) {
    // The first fragment fixes the full size, and later ones must repeat it. finishFrame compares
    // the collected bytes with it.
    if (m_expected == 0 && m_frame.empty()) m_expected = sizes[0];
    if (sizes[0] != m_expected || !append(data.data(), data.size()) || m_frame.size() > m_expected) return -1;
    return 0;
  }
  if (!m_frame.empty()) return -1;  // a fragmented unit was cut short
  size_t pos = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (sizes[i] == 0 || sizes[i] > data.size() - pos) return -1;
    // One packet timestamp covers all its units, so the third one (i = 2) gets 2048 added; the sum
    // wraps as RTP timestamps do.
    emitUnit(data.subspan(pos, sizes[i]), packet.timestamp + static_cast<uint32_t>(i) * kSamplesPerAu, sink);
    pos += sizes[i];
  }
  return 0;
}

void CRtpAacDepacketizer::finishFrame(std::vector<uint8_t>& frame, bool& key, bool& damaged)
{
  // Only fragmented units are assembled in frame; give them their header.
  if (frame.size() != m_expected) {
    damaged = true;
    return;
  }
  if (m_adts) {
    uint8_t h[adtsHeaderSize];
    if (!writeAdtsHeader(m_config, frame.size(), h)) { damaged = true; return; }
    frame.insert(frame.begin(), h, h + adtsHeaderSize);
  }
}

}  // namespace Corsa
