// H.264 (RFC 6184) and H.265 (RFC 7798) packetizing. Both share one shape:
// runs of units that fit go out aggregated, a unit that does not fit goes
// out in fragments, everything else as a single-unit packet.

#include "Corsa/Codec/NalUnits.h"
#include "Corsa/Rtp/RtpPacket.h"
#include "Corsa/Rtp/RtpPacketizer.h"

#include <cstring>

namespace Corsa {

namespace {

struct Codec {
  size_t headerSize;     // NAL header bytes
  size_t fuHeaderSize;   // payload header + FU header
  size_t aggHeaderSize;  // aggregation payload header
};

constexpr Codec kH264{1, 2, 1};
constexpr Codec kH265{2, 3, 2};

// Writes the aggregation header for units[first, last).
void writeAggregationHeader(const Codec& c, const std::vector<std::span<const uint8_t>>& units, size_t first,
                            size_t last, uint8_t* out)
{
  if (c.headerSize == 1) {
    uint8_t f = 0, nri = 0;
    for (size_t i = first; i < last; ++i) {
      f |= units[i][0] & 0x80;
      nri = std::max<uint8_t>(nri, units[i][0] & 0x60);
    }
    out[0] = static_cast<uint8_t>(f | nri | 24);
    return;
  }
  // H.265: F bit or'ed, lowest layer id and lowest temporal id of the units.
  uint8_t f = 0, layer = 63, tid = 7;
  for (size_t i = first; i < last; ++i) {
    f |= units[i][0] & 0x80;
    uint8_t l = static_cast<uint8_t>(((units[i][0] & 1) << 5) | (units[i][1] >> 3));
    layer = std::min(layer, l);
    tid = std::min<uint8_t>(tid, units[i][1] & 7);
  }
  out[0] = static_cast<uint8_t>(f | (48 << 1) | (layer >> 5));
  out[1] = static_cast<uint8_t>(((layer & 0x1F) << 3) | tid);
}

void writeFuHeader(const Codec& c, std::span<const uint8_t> unit, bool start, bool end, uint8_t* out)
{
  uint8_t se = static_cast<uint8_t>((start ? 0x80 : 0) | (end ? 0x40 : 0));
  if (c.headerSize == 1) {
    out[0] = static_cast<uint8_t>((unit[0] & 0xE0) | 28);
    out[1] = static_cast<uint8_t>(se | (unit[0] & 0x1F));
  } else {
    out[0] = static_cast<uint8_t>((unit[0] & 0x81) | (49 << 1));
    out[1] = unit[1];
    out[2] = static_cast<uint8_t>(se | ((unit[0] >> 1) & 0x3F));
  }
}

// begin() gives the payload area of the next packet, send() sends it.
int packetizeUnits(const Codec& c, std::span<const uint8_t> frame, uint32_t ts, const RtpPacketSink& sink,
                   size_t room, auto begin, auto send)
{
  auto units = splitAnnexB(frame);
  std::erase_if(units, [&](std::span<const uint8_t> u) { return u.size() <= c.headerSize; });
  if (units.empty()) return -1;
  size_t i = 0;
  while (i < units.size()) {
    bool lastUnit = i + 1 == units.size();
    // How many following units fit in one aggregation packet?
    size_t size = c.aggHeaderSize, j = i;
    while (j < units.size() && size + 2 + units[j].size() <= room && units[j].size() <= 0xFFFF) {
      size += 2 + units[j].size();
      ++j;
    }
    if (j - i >= 2) {
      uint8_t* payload = begin();
      writeAggregationHeader(c, units, i, j, payload);
      size_t pos = c.aggHeaderSize;
      for (size_t k = i; k < j; ++k) {
        writeBe16(payload + pos, static_cast<uint16_t>(units[k].size()));
        memcpy(payload + pos + 2, units[k].data(), units[k].size());
        pos += 2 + units[k].size();
      }
      send(pos, j == units.size(), ts, sink);
      i = j;
      continue;
    }
    auto unit = units[i];
    if (unit.size() <= room) {
      memcpy(begin(), unit.data(), unit.size());
      send(unit.size(), lastUnit, ts, sink);
      ++i;
      continue;
    }
    size_t chunk = room - c.fuHeaderSize;
    size_t pos = c.headerSize;
    while (pos < unit.size()) {
      size_t n = std::min(chunk, unit.size() - pos);
      bool start = pos == c.headerSize, end = pos + n == unit.size();
      uint8_t* payload = begin();
      writeFuHeader(c, unit, start, end, payload);
      memcpy(payload + c.fuHeaderSize, unit.data() + pos, n);
      pos += n;
      send(c.fuHeaderSize + n, end && lastUnit, ts, sink);
    }
    ++i;
  }
  return 0;
}

}  // namespace

int CRtpH264Packetizer::packetize(std::span<const uint8_t> frame, uint32_t timestamp, const RtpPacketSink& sink)
{
  return packetizeUnits(kH264, frame, timestamp, sink, maxPayload(), [this] { return payload(); },
                        [this](size_t n, bool m, uint32_t ts, const RtpPacketSink& s) { send(n, m, ts, s); });
}

int CRtpH265Packetizer::packetize(std::span<const uint8_t> frame, uint32_t timestamp, const RtpPacketSink& sink)
{
  return packetizeUnits(kH265, frame, timestamp, sink, maxPayload(), [this] { return payload(); },
                        [this](size_t n, bool m, uint32_t ts, const RtpPacketSink& s) { send(n, m, ts, s); });
}

}  // namespace Corsa
