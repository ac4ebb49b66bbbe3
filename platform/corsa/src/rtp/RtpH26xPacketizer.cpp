// H.264 (RFC 6184) and H.265 (RFC 7798) packetizing. Both share one shape:
// runs of units that fit go out aggregated, a unit that does not fit goes
// out in fragments, everything else as a single-unit packet.

#include "Corsa/Codec/StartCode.h"
#include "Corsa/Rtp/RtpPacket.h"
#include "Corsa/Rtp/RtpPacketizer.h"

#include <algorithm>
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

// Frames above this are refused: the unit search counts in 32 bits, with
// a packet's reach to spare.
constexpr size_t maxFrameSize = size_t{1} << 31;

// The aggregation payload header, gathered from the header bytes of the
// units that go into the packet.
class AggregationHeader {
public:
  explicit AggregationHeader(const Codec& c) : m_codec(c) {}
  void add(const uint8_t* unit)
  {
    m_f |= unit[0] & 0x80;
    if (m_codec.headerSize == 1) {
      m_nri = std::max<uint8_t>(m_nri, unit[0] & 0x60);
      return;
    }
    // H.265: F bit or'ed, lowest layer id and lowest temporal id of the units.
    uint8_t l = static_cast<uint8_t>(((unit[0] & 1) << 5) | (unit[1] >> 3));
    m_layer = std::min(m_layer, l);
    m_tid = std::min<uint8_t>(m_tid, unit[1] & 7);
  }
  void write(uint8_t* out) const
  {
    if (m_codec.headerSize == 1) {
      out[0] = static_cast<uint8_t>(m_f | m_nri | 24);
      return;
    }
    out[0] = static_cast<uint8_t>(m_f | (48 << 1) | (m_layer >> 5));
    out[1] = static_cast<uint8_t>(((m_layer & 0x1F) << 3) | m_tid);
  }

private:
  const Codec& m_codec;
  uint8_t m_f = 0, m_nri = 0, m_layer = 63, m_tid = 7;
};

void writeFuHeader(const Codec& c, const uint8_t* unit, bool start, bool end, uint8_t* out)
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

// The NAL units of an Annex-B frame, found while they are copied into the
// packets, so that each byte of the frame is read once. The units are those
// splitAnnexB gives: a unit ends where the run of zero bytes in front of the
// next 00 00 01 begins (its trailing zeros are not sent) or at the frame's
// end; bytes before the first start code are not a unit; a frame without
// one is a single unit. Runs of zeros that no 01 ends (00 00 03 escapes,
// damaged data) stay inside their unit.
class UnitScan {
public:
  // Answered by copy() for a unit that goes on past `to`.
  static constexpr uint32_t goesOn = UINT32_MAX;

  UnitScan(const uint8_t* p, uint32_t n) : m_p(p), m_n(n) {}

  uint32_t size() const { return m_n; }

  // Where the first unit begins.
  uint32_t firstStart() const
  {
    // Nearly every frame opens with its start code: no search for it.
    if (m_n > 3 && m_p[0] == 0 && m_p[1] == 0 && m_p[2] == 1) return 3;
    uint32_t i = 0;
    while (i + 1 < m_n) {
      const uint32_t k = nextZeroPair(m_p, i, m_n);
      if (k >= m_n) break;
      uint32_t next = 0;
      const uint32_t behind = runEnd(k, next);
      if (next) return next;
      i = behind;
    }
    return 0;
  }

  // The unit beginning at `from` copied to dst up to its end when that
  // lies at or before `to`: answers the end (p[from, end) copied) and sets
  // `next` to where the unit after it begins (the frame's size when none
  // does). Otherwise goesOn, with p[from, to) copied. Bytes behind those
  // may be written too: dst has room for to - from + 1 + copyOverrun.
  uint32_t copy(uint32_t from, uint32_t to, uint8_t* dst, uint32_t& next) const
  {
    // Zero pairs at or before `to` can end the unit.
    const uint32_t lim = std::min(to + 1, m_n);
    uint32_t i = from;
    for (;;) {
      const uint32_t k = m_copy(m_p, i, lim, m_n, dst + (i - from));
      if (k >= lim) break;
      const uint32_t behind = runEnd(k, next);
      if (next) return k;
      // Zeros that open no start code are the unit's own bytes.
      const uint32_t stop = std::min(behind, lim);
      std::memcpy(dst + (k - from), m_p + k, stop - k);
      if (behind >= lim) break;
      i = behind;
    }
    if (m_n > to) return goesOn;
    next = m_n;
    return m_n;
  }

  // Where the first unit longer than `shortest` bytes at or after the unit
  // beginning at `from` begins (the frame's size when none does): shorter
  // ones are not sent.
  uint32_t skipShort(uint32_t from, uint32_t shortest) const
  {
    while (from < m_n) {
      uint32_t next = 0;
      uint32_t k = from;
      const uint32_t last = std::min(from + shortest, m_n);
      while (k + 1 < m_n && k <= last) {
        if (m_p[k] != 0 || m_p[k + 1] != 0) {
          ++k;
          continue;
        }
        k = runEnd(k, next);
        if (next) break;
      }
      if (next) {
        from = next;
        continue;
      }
      if (m_n - from > shortest) return from;
      return m_n;
    }
    return m_n;
  }

private:
  // The end of the run of zeros that begins at the pair at k; `next` set
  // behind the 01 that ends it when it is a start code, else left 0.
  uint32_t runEnd(uint32_t k, uint32_t& next) const
  {
    uint32_t z = k + 2;
    while (z < m_n && m_p[z] == 0) ++z;
    next = z < m_n && m_p[z] == 1 ? z + 1 : 0;
    return z;
  }

  const uint8_t* m_p;
  uint32_t m_n;
  const CopyToZeroPair m_copy = copyToZeroPairSearch();
};

// The furthest a copy below writes past a packet's payload: one byte in,
// one byte more than the packet takes, and the copy's own overrun.
static_assert(CRtpPacketizer::copySlack >= 2 + copyOverrun);

// begin() gives the payload area of the next packet (with room for
// copySlack bytes behind it), send() sends it.
int packetizeUnits(const Codec& c, std::span<const uint8_t> frame, uint32_t ts, const RtpPacketSink& sink,
                   size_t maxPayload, auto begin, auto send)
{
  // The scan counts in 32 bits.
  if (frame.size() > maxFrameSize) return -1;
  const UnitScan scan(frame.data(), static_cast<uint32_t>(frame.size()));
  const uint8_t* p = frame.data();
  const uint32_t n = scan.size();
  const auto room = static_cast<uint32_t>(maxPayload);
  const auto h = static_cast<uint32_t>(c.headerSize);
  const auto agg = static_cast<uint32_t>(c.aggHeaderSize);
  const auto fu = static_cast<uint32_t>(c.fuHeaderSize);
  const uint32_t chunk = room - fu;
  uint32_t s = scan.skipShort(scan.firstStart(), h);
  if (s >= n) return -1;
  while (s < n) {
    uint8_t* payload = begin();
    // Where the unit's bytes go in a fragment: its header one byte in,
    // where the fragment's own headers replace it.
    uint32_t next = 0;
    const uint32_t e = scan.copy(s, s + room, payload + 1, next);
    if (e != UnitScan::goesOn) {
      const uint32_t size = e - s;
      const uint32_t after = scan.skipShort(next, h);
      if (agg + 2 + size <= room && after < n) {
        // Units that follow while they fit go out together, each copied
        // straight to its place behind the one before.
        std::memmove(payload + agg + 2, payload + 1, size);
        writeBe16(payload + agg, static_cast<uint16_t>(size));
        AggregationHeader header(c);
        header.add(p + s);
        uint32_t pos = agg + 2 + size, units = 1, at = after;
        while (at < n && room - pos >= 2 + h + 1) {
          uint32_t behind = 0;
          const uint32_t end = scan.copy(at, at + (room - pos - 2), payload + pos + 2, behind);
          if (end == UnitScan::goesOn) break;
          writeBe16(payload + pos, static_cast<uint16_t>(end - at));
          header.add(p + at);
          pos += 2 + (end - at);
          ++units;
          at = scan.skipShort(behind, h);
        }
        if (units >= 2) {
          header.write(payload);
          send(pos, at >= n, ts, sink);
          s = at;
          continue;
        }
        std::memmove(payload, payload + agg + 2, size);
      } else {
        std::memmove(payload, payload + 1, size);
      }
      send(size, after >= n, ts, sink, p + s, size);
      s = after;
      continue;
    }
    // Too large for one packet: fragments, the first holding the unit's
    // bytes copied above behind its header.
    // Behind the fragment's headers: the unit's bytes after its own header.
    writeFuHeader(c, p + s, true, false, payload);
    send(room, false, ts, sink, p + s + h, chunk);
    for (uint32_t pos = s + h + chunk;; pos += chunk) {
      payload = begin();
      const uint32_t end = scan.copy(pos, pos + chunk, payload + fu, next);
      if (end == UnitScan::goesOn) {
        writeFuHeader(c, p + s, false, false, payload);
        send(room, false, ts, sink, p + pos, chunk);
        continue;
      }
      const uint32_t after = scan.skipShort(next, h);
      writeFuHeader(c, p + s, false, true, payload);
      send(fu + (end - pos), after >= n, ts, sink, p + pos, end - pos);
      s = after;
      break;
    }
  }
  return 0;
}

}  // namespace

int CRtpH264Packetizer::packetize(std::span<const uint8_t> frame, uint32_t timestamp, const RtpPacketSink& sink)
{
  return packetizeUnits(kH264, frame, timestamp, sink, maxPayload(), [this] { return payload(); },
                        [this](size_t n, bool m, uint32_t ts, const RtpPacketSink& s, const uint8_t* tail = nullptr,
                               size_t tailSize = 0) { send(n, m, ts, s, tail, tailSize); });
}

int CRtpH265Packetizer::packetize(std::span<const uint8_t> frame, uint32_t timestamp, const RtpPacketSink& sink)
{
  return packetizeUnits(kH265, frame, timestamp, sink, maxPayload(), [this] { return payload(); },
                        [this](size_t n, bool m, uint32_t ts, const RtpPacketSink& s, const uint8_t* tail = nullptr,
                               size_t tailSize = 0) { send(n, m, ts, s, tail, tailSize); });
}

}  // namespace Corsa
