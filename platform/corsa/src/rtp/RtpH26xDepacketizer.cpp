// H.264 / H.265 RTP payloads back to Annex-B access units.

#include "Corsa/Rtp/RtpDepacketizer.h"

#include "Corsa/Codec/NalUnits.h"

namespace Corsa {


// --- H.264 -------------------------------------------------------------

void CRtpH264Depacketizer::setParameterSets(std::span<const uint8_t> sps, std::span<const uint8_t> pps)
{
  // These outlive the frame: finishFrame puts them in front of a key frame that lacks its own.
  // appendNal overwrites them with sets seen in the stream.
  m_sps.assign(sps.begin(), sps.end());
  m_pps.assign(pps.begin(), pps.end());
}

int CRtpH264Depacketizer::appendNal(const uint8_t* p, size_t n)
{
  if (n == 0) return -1;
  int type = H264Nal::typeOf(p[0]);
  if (type == H264Nal::sps) { m_sawSps = true; m_sps.assign(p, p + n); }
  if (type == H264Nal::pps) { m_sawPps = true; m_pps.assign(p, p + n); }
  if (type == H264Nal::idrSlice) m_sawIdr = true;
  return appendUnit(p, n) ? 0 : -1;
}

int CRtpH264Depacketizer::depacketize(const RtpPacketView& packet, const RtpFrameSink&)
{
  auto p = packet.payload;
  if (p.empty()) return -1;
  int type = H264Nal::typeOf(p[0]);
  if (type >= H264Nal::nonIdrSlice && type < H264Nal::rtpStapA) {  // a single NAL unit
    if (m_inFragment) return -1;  // the end of a fragmented unit never came
    return appendNal(p.data(), p.size());
  }
  if (type == H264Nal::rtpStapA) {
    if (m_inFragment) return -1;
    // Byte 0 is the aggregation header; behind it each unit is a 16-bit size and its bytes. In a
    // 19-byte payload with units of 10 and 4 bytes, they begin at offsets 3 and 15.
    size_t pos = 1;
    if (pos >= p.size()) return -1;
    while (pos < p.size()) {
      if (p.size() - pos < 2) return -1;
      size_t n = readBe16(&p[pos]);
      pos += 2;
      if (n == 0 || n > p.size() - pos) return -1;
      if (appendNal(&p[pos], n) < 0) return -1;
      pos += n;
    }
    return 0;
  }
  if (type == H264Nal::rtpFuA) {
    if (p.size() < 3) return -1;
    bool start = p[1] & 0x80, end = p[1] & 0x40;
    uint8_t nalType = p[1] & 0x1F;
    if (start) {
      if (m_inFragment || (start && end)) return -1;
      // Fragments do not carry the unit's own header byte. It is rebuilt from the top three bits
      // of the first byte and the type in the second: 0x7C and 0x85 give 0x60 | 5 = 0x65, an IDR
      // slice.
      uint8_t header = static_cast<uint8_t>((p[0] & 0xE0) | nalType);
      if (appendNal(&header, 1) < 0) return -1;
      m_inFragment = true;
      m_fragmentType = nalType;
    } else if (!m_inFragment || nalType != m_fragmentType) {
      return -1;
    }
    // Plain append, not appendNal: these bytes continue the unit begun above, and a start code
    // here would split it.
    if (!append(&p[2], p.size() - 2)) return -1;
    if (end) m_inFragment = false;
    return 0;
  }
  return -1;  // STAP-B, MTAP and FU-B need interleaved mode, which we do not offer
}

void CRtpH264Depacketizer::finishFrame(std::vector<uint8_t>&, bool& key, bool& damaged)
{
  // The closing fragment never came, so the last unit is cut off. This has to be settled before
  // the test below, which adds parameter sets to undamaged frames only.
  if (m_inFragment) damaged = true;
  key = m_sawIdr;
  // One missing set is enough to put both in front, so a set that did come is then present twice.
  // prependUnits fails when the frame would pass its size limit or storage cannot be had.
  if (key && !damaged && (!m_sawSps || !m_sawPps) && !m_sps.empty() && !m_pps.empty() &&
      !prependUnits({m_sps, m_pps}))
    damaged = true;
}

void CRtpH264Depacketizer::resetFrame()
{
  // Runs after each finished frame, so only what was seen in that frame is cleared; m_sps and
  // m_pps stay for later key frames.
  m_inFragment = false;
  m_sawSps = m_sawPps = m_sawIdr = false;
}

// --- H.265 -------------------------------------------------------------

void CRtpH265Depacketizer::setParameterSets(std::span<const uint8_t> vps, std::span<const uint8_t> sps,
                                            std::span<const uint8_t> pps)
{
  // The index is the NAL type minus H265Nal::vps. appendNal and finishFrame rely on this order:
  // VPS, SPS, PPS.
  m_sets[0].assign(vps.begin(), vps.end());
  m_sets[1].assign(sps.begin(), sps.end());
  m_sets[2].assign(pps.begin(), pps.end());
}

int CRtpH265Depacketizer::appendNal(const uint8_t* p, size_t n)
{
  // The H.265 NAL header is two bytes long, so nothing shorter can be a unit.
  if (n < 2) return -1;
  int type = H265Nal::typeOf(p[0]);
  if (type >= H265Nal::vps && type <= H265Nal::pps) {
    m_saw[type - H265Nal::vps] = true;
    m_sets[type - H265Nal::vps].assign(p, p + n);
  }
  if (type >= H265Nal::firstRapSlice && type <= H265Nal::lastIrap) m_sawIrap = true;
  return appendUnit(p, n) ? 0 : -1;
}

int CRtpH265Depacketizer::depacketize(const RtpPacketView& packet, const RtpFrameSink&)
{
  auto p = packet.payload;
  if (p.size() < 3) return -1;
  int type = H265Nal::typeOf(p[0]);
  if (type < H265Nal::rtpAggregation) {
    if (m_inFragment) return -1;
    return appendNal(p.data(), p.size());
  }
  if (type == H265Nal::rtpAggregation) {
    if (m_inFragment) return -1;
    size_t pos = 2;
    while (pos < p.size()) {
      if (p.size() - pos < 2) return -1;
      size_t n = readBe16(&p[pos]);
      pos += 2;
      if (n < 2 || n > p.size() - pos) return -1;
      if (appendNal(&p[pos], n) < 0) return -1;
      pos += n;
    }
    return 0;
  }
  if (type == H265Nal::rtpFragmentation) {
    if (p.size() < 4) return -1;
    bool start = p[2] & 0x80, end = p[2] & 0x40;
    uint8_t nalType = p[2] & 0x3F;
    if (start) {
      if (m_inFragment || end) return -1;
      // The type sits in bits 1 to 6 of the first byte; 0x81 keeps the bits on either side of it,
      // and the second byte is taken over whole. 0x62 with type 19 gives 0x26.
      uint8_t header[2] = {static_cast<uint8_t>((p[0] & 0x81) | (nalType << 1)), p[1]};
      if (appendNal(header, 2) < 0) return -1;
      m_inFragment = true;
      m_fragmentType = nalType;
    } else if (!m_inFragment || nalType != m_fragmentType) {
      return -1;
    }
    if (!append(&p[3], p.size() - 3)) return -1;
    if (end) m_inFragment = false;
    return 0;
  }
  return -1;  // PACI and reserved types
}

void CRtpH265Depacketizer::finishFrame(std::vector<uint8_t>&, bool& key, bool& damaged)
{
  if (m_inFragment) damaged = true;
  key = m_sawIrap;
  bool missing = !m_saw[0] || !m_saw[1] || !m_saw[2];
  // SPS and PPS are required, a stored VPS is optional. Without the first two the key frame goes
  // out as it came, not marked damaged for that.
  if (key && !damaged && missing && !m_sets[1].empty() && !m_sets[2].empty()) {
    bool put = m_sets[0].empty() ? prependUnits({m_sets[1], m_sets[2]})
                                 : prependUnits({m_sets[0], m_sets[1], m_sets[2]});
    if (!put) damaged = true;
  }
}

void CRtpH265Depacketizer::resetFrame()
{
  m_inFragment = false;
  m_saw[0] = m_saw[1] = m_saw[2] = false;
  m_sawIrap = false;
}

}  // namespace Corsa
