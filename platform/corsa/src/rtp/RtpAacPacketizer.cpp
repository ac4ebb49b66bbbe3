// AAC over RTP, RFC 3640 AAC-hbr: a 16-bit AU-headers-length, then one
// 16-bit AU header (13-bit size, 3-bit index / index delta 0) per unit.

#include "Corsa/Codec/Aac.h"
#include "Corsa/Rtp/RtpPacket.h"
#include "Corsa/Rtp/RtpPacketizer.h"

#include <cstring>

namespace Corsa {

namespace {
constexpr size_t kMaxAuSize = 0x1FFF;  // what 13 bits can say
constexpr uint32_t kSamplesPerAu = 1024;
}  // namespace

int CRtpAacPacketizer::packetize(std::span<const uint8_t> frame, uint32_t timestamp, const RtpPacketSink& sink)
{
  std::vector<std::span<const uint8_t>> units;
  AdtsHeader adts;
  if (parseAdtsHeader(frame, adts)) {
    size_t pos = 0;
    while (pos < frame.size()) {
      if (!parseAdtsHeader(frame.subspan(pos), adts) || adts.frameSize > frame.size() - pos) return -1;
      if (adts.frameSize > adts.headerSize) units.push_back(frame.subspan(pos + adts.headerSize, adts.frameSize - adts.headerSize));
      pos += adts.frameSize;
    }
  } else if (!frame.empty()) {
    units.push_back(frame);
  }
  if (units.empty()) return -1;
  for (auto u : units)
    if (u.size() > kMaxAuSize) return -1;

  const size_t room = maxPayload();
  size_t i = 0;
  while (i < units.size()) {
    uint32_t ts = timestamp + static_cast<uint32_t>(i) * kSamplesPerAu;
    // Whole units, as many as fit.
    size_t j = i, bytes = 2;
    while (j < units.size() && bytes + 2 + units[j].size() <= room) bytes += 2 + units[j++].size();
    uint8_t* out = payload();
    if (j > i) {
      size_t n = j - i;
      writeBe16(out, static_cast<uint16_t>(16 * n));
      size_t pos = 2 + 2 * n;
      for (size_t k = i; k < j; ++k) {
        writeBe16(out + 2 + 2 * (k - i), static_cast<uint16_t>(units[k].size() << 3));
        memcpy(out + pos, units[k].data(), units[k].size());
        pos += units[k].size();
      }
      // One unit is the packet's tail; behind several, their headers are not.
      if (n == 1)
        send(pos, true, ts, sink, units[i].data(), units[i].size());
      else
        send(pos, true, ts, sink);
      i = j;
      continue;
    }
    // One unit larger than a packet: fragments, each with the unit's full
    // size in its header; the marker closes the last fragment.
    auto u = units[i];
    size_t pos = 0;
    while (pos < u.size()) {
      size_t n = std::min(room - 4, u.size() - pos);
      if (pos > 0) out = payload();
      writeBe16(out, 16);
      writeBe16(out + 2, static_cast<uint16_t>(u.size() << 3));
      memcpy(out + 4, u.data() + pos, n);
      pos += n;
      send(4 + n, pos == u.size(), ts, sink, u.data() + pos - n, n);
    }
    ++i;
  }
  return 0;
}

}  // namespace Corsa
