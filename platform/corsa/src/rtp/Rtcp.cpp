#include "Corsa/Rtp/Rtcp.h"

#include "Corsa/Rtp/RtpPacket.h"

#include <cstring>

namespace Corsa {

namespace {

constexpr size_t kMaxBlocks = 31;

size_t beginPacket(std::vector<uint8_t>& out, uint8_t count, uint8_t type)
{
  size_t at = out.size();
  out.resize(at + 4);
  out[at] = static_cast<uint8_t>(0x80 | (count & 0x1F));
  out[at + 1] = type;
  return at;
}

void endPacket(std::vector<uint8_t>& out, size_t at)
{
  while ((out.size() - at) % 4) out.push_back(0);
  writeBe16(&out[at + 2], static_cast<uint16_t>((out.size() - at) / 4 - 1));
}

void put32(std::vector<uint8_t>& out, uint32_t v)
{
  size_t at = out.size();
  out.resize(at + 4);
  writeBe32(&out[at], v);
}

void putBlocks(std::vector<uint8_t>& out, std::span<const RtcpReportBlock> blocks)
{
  for (const auto& b : blocks) {
    put32(out, b.ssrc);
    int32_t lost = b.cumulativeLost;
    if (lost > 0x7FFFFF) lost = 0x7FFFFF;
    if (lost < -0x800000) lost = -0x800000;
    put32(out, (uint32_t(b.fractionLost) << 24) | (static_cast<uint32_t>(lost) & 0xFFFFFF));
    put32(out, b.highestSequence);
    put32(out, b.jitter);
    put32(out, b.lastSr);
    put32(out, b.delaySinceLastSr);
  }
}

bool readBlocks(std::span<const uint8_t> p, size_t count, std::vector<RtcpReportBlock>& out)
{
  if (p.size() < count * 24) return false;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* b = p.data() + i * 24;
    RtcpReportBlock r;
    r.ssrc = readBe32(b);
    r.fractionLost = b[4];
    uint32_t lost = (uint32_t(b[5]) << 16) | (uint32_t(b[6]) << 8) | b[7];
    r.cumulativeLost = (lost & 0x800000) ? static_cast<int32_t>(lost | 0xFF000000u) : static_cast<int32_t>(lost);
    r.highestSequence = readBe32(b + 8);
    r.jitter = readBe32(b + 12);
    r.lastSr = readBe32(b + 16);
    r.delaySinceLastSr = readBe32(b + 20);
    out.push_back(r);
  }
  return true;
}

}  // namespace

bool appendRtcpSenderReport(std::vector<uint8_t>& out, uint32_t ssrc, const RtcpSenderInfo& info,
                            std::span<const RtcpReportBlock> blocks)
{
  if (blocks.size() > kMaxBlocks) return false;
  size_t at = beginPacket(out, static_cast<uint8_t>(blocks.size()), rtcpSR);
  put32(out, ssrc);
  put32(out, static_cast<uint32_t>(info.ntp >> 32));
  put32(out, static_cast<uint32_t>(info.ntp));
  put32(out, info.rtpTimestamp);
  put32(out, info.packetCount);
  put32(out, info.octetCount);
  putBlocks(out, blocks);
  endPacket(out, at);
  return true;
}

bool appendRtcpReceiverReport(std::vector<uint8_t>& out, uint32_t ssrc, std::span<const RtcpReportBlock> blocks)
{
  if (blocks.size() > kMaxBlocks) return false;
  size_t at = beginPacket(out, static_cast<uint8_t>(blocks.size()), rtcpRR);
  put32(out, ssrc);
  putBlocks(out, blocks);
  endPacket(out, at);
  return true;
}

bool appendRtcpCname(std::vector<uint8_t>& out, uint32_t ssrc, const std::string& cname)
{
  if (cname.empty() || cname.size() > 255) return false;
  size_t at = beginPacket(out, 1, rtcpSDES);
  put32(out, ssrc);
  out.push_back(1);  // CNAME
  out.push_back(static_cast<uint8_t>(cname.size()));
  out.insert(out.end(), cname.begin(), cname.end());
  // The item list ends with a zero octet, then pads to a word.
  out.push_back(0);
  endPacket(out, at);
  return true;
}

bool appendRtcpBye(std::vector<uint8_t>& out, std::span<const uint32_t> ssrcs, const std::string& reason)
{
  if (ssrcs.size() > kMaxBlocks || reason.size() > 255) return false;
  size_t at = beginPacket(out, static_cast<uint8_t>(ssrcs.size()), rtcpBYE);
  for (uint32_t s : ssrcs) put32(out, s);
  if (!reason.empty()) {
    out.push_back(static_cast<uint8_t>(reason.size()));
    out.insert(out.end(), reason.begin(), reason.end());
  }
  endPacket(out, at);
  return true;
}

bool parseRtcpCompound(std::span<const uint8_t> data, std::vector<RtcpPacket>& out)
{
  out.clear();
  size_t pos = 0;
  while (pos < data.size()) {
    if (data.size() - pos < 4 || (data[pos] >> 6) != 2) return false;
    size_t len = (size_t(readBe16(&data[pos + 2])) + 1) * 4;
    if (len > data.size() - pos) return false;
    auto p = data.subspan(pos, len);
    size_t end = len;
    if (p[0] & 0x20) {  // padding, only legal on the last packet
      size_t pad = p[len - 1];
      if (pad == 0 || pad > len - 4 || pos + len != data.size()) return false;
      end -= pad;
    }
    RtcpPacket r;
    r.count = p[0] & 0x1F;
    r.type = p[1];
    auto body = p.subspan(4, end - 4);
    switch (r.type) {
    case rtcpSR:
      if (body.size() < 24) return false;
      r.ssrc = readBe32(body.data());
      r.sender.ntp = (uint64_t(readBe32(body.data() + 4)) << 32) | readBe32(body.data() + 8);
      r.sender.rtpTimestamp = readBe32(body.data() + 12);
      r.sender.packetCount = readBe32(body.data() + 16);
      r.sender.octetCount = readBe32(body.data() + 20);
      if (!readBlocks(body.subspan(24), r.count, r.reports)) return false;
      break;
    case rtcpRR:
      if (body.size() < 4) return false;
      r.ssrc = readBe32(body.data());
      if (!readBlocks(body.subspan(4), r.count, r.reports)) return false;
      break;
    case rtcpBYE: {
      if (body.size() < 4u * r.count) return false;
      for (size_t i = 0; i < r.count; ++i) r.sources.push_back(readBe32(body.data() + 4 * i));
      if (!r.sources.empty()) r.ssrc = r.sources[0];
      size_t rp = 4u * r.count;
      if (rp < body.size()) {
        size_t n = body[rp];
        if (n > body.size() - rp - 1) return false;
        r.reason.assign(reinterpret_cast<const char*>(body.data() + rp + 1), n);
      }
      break;
    }
    case rtcpSDES: {
      if (r.count > 0 && body.size() >= 4) {
        r.ssrc = readBe32(body.data());
        size_t ip = 4;
        while (ip + 2 <= body.size() && body[ip] != 0) {
          size_t n = body[ip + 1];
          if (n > body.size() - ip - 2) return false;
          if (body[ip] == 1 && r.cname.empty())
            r.cname.assign(reinterpret_cast<const char*>(body.data() + ip + 2), n);
          ip += 2 + n;
        }
      }
      break;
    }
    default:
      if (body.size() >= 4) r.ssrc = readBe32(body.data());
      break;
    }
    out.push_back(std::move(r));
    pos += len;
  }
  return !out.empty();
}

uint64_t rtcpNtpFromUnixMicros(uint64_t us)
{
  constexpr uint64_t kEpochOffset = 2208988800ull;  // 1900 to 1970
  uint64_t sec = us / 1000000 + kEpochOffset;
  uint64_t frac = ((us % 1000000) << 32) / 1000000;
  return (sec << 32) | frac;
}

void CRtpReceiveStats::update(uint16_t seq, uint32_t rtpTimestamp, uint64_t arrivalUs)
{
  if (!m_started) {
    m_started = true;
    m_baseSeq = seq;
    m_maxSeq = seq;
    m_expectedPrior = m_receivedPrior = 0;
  } else {
    uint16_t delta = static_cast<uint16_t>(seq - m_maxSeq);
    if (delta < 0x8000) {
      if (seq < m_maxSeq) m_cycles += 1u << 16;
      m_maxSeq = seq;
    }
  }
  ++m_received;
  // Interarrival jitter in timestamp units (RFC 3550 A.8).
  int64_t arrival = static_cast<int64_t>(arrivalUs * m_clockRate / 1000000);
  int64_t transit = arrival - static_cast<int64_t>(rtpTimestamp);
  if (m_haveTransit) {
    int64_t d = transit - m_lastTransit;
    if (d < 0) d = -d;
    // Wrapping time stamps give absurd differences: leave those out.
    if (d < int64_t(m_clockRate) * 60) m_jitter += d - ((m_jitter + 8) >> 4);
  }
  m_lastTransit = transit;
  m_haveTransit = true;
}

uint32_t CRtpReceiveStats::getExpected() const
{
  return m_started ? getExtendedHighest() - m_baseSeq + 1 : 0;
}

int32_t CRtpReceiveStats::getLost() const
{
  return static_cast<int32_t>(static_cast<int64_t>(getExpected()) - m_received);
}

void CRtpReceiveStats::onSenderReport(uint64_t ntp, uint64_t arrivalUs)
{
  m_lastSr = rtcpNtpMiddle(ntp);
  m_lastSrArrivalUs = arrivalUs;
}

RtcpReportBlock CRtpReceiveStats::makeReportBlock(uint32_t ssrc, uint64_t nowUs)
{
  RtcpReportBlock b;
  b.ssrc = ssrc;
  uint32_t expected = getExpected();
  uint32_t expectedInterval = expected - m_expectedPrior;
  uint32_t receivedInterval = m_received - m_receivedPrior;
  m_expectedPrior = expected;
  m_receivedPrior = m_received;
  int64_t lostInterval = int64_t(expectedInterval) - receivedInterval;
  b.fractionLost = (expectedInterval == 0 || lostInterval <= 0)
                     ? 0
                     : static_cast<uint8_t>((lostInterval << 8) / expectedInterval);
  b.cumulativeLost = getLost();
  b.highestSequence = getExtendedHighest();
  b.jitter = getJitter();
  b.lastSr = m_lastSr;
  if (m_lastSr != 0 && nowUs >= m_lastSrArrivalUs)
    b.delaySinceLastSr = static_cast<uint32_t>((nowUs - m_lastSrArrivalUs) * 65536 / 1000000);
  return b;
}

}  // namespace Corsa
