// The H.264 and H.265 packetizers find a frame's NAL units while they copy
// them into the packets. Their packets must be byte for byte those of the
// packing rule spelled out over the units splitAnnexB gives (aggregate the
// units that fit together, send a unit that fits alone, cut one that does
// not), on frames that put start codes, zero runs, escapes and unit ends at
// every place around the packet boundaries, through the sink and in an
// area.
#include "Corsa/Codec/NalUnits.h"
#include "Corsa/Rtp/RtpPacket.h"
#include "Corsa/Rtp/RtpPacketizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <vector>

using namespace Corsa;

namespace {

using Bytes = std::vector<uint8_t>;

struct Packet {
  Bytes payload;
  bool marker = false;
  bool operator==(const Packet&) const = default;
};

struct Packing {
  size_t header, fuHeader, aggHeader;
};
constexpr Packing kH264{1, 2, 1};
constexpr Packing kH265{2, 3, 2};

Bytes aggregationHeader(const Packing& c, const std::vector<std::span<const uint8_t>>& units, size_t first,
                        size_t last)
{
  uint8_t f = 0;
  if (c.header == 1) {
    uint8_t nri = 0;
    for (size_t i = first; i < last; ++i) {
      f |= units[i][0] & 0x80;
      nri = std::max<uint8_t>(nri, units[i][0] & 0x60);
    }
    return {static_cast<uint8_t>(f | nri | 24)};
  }
  uint8_t layer = 63, tid = 7;
  for (size_t i = first; i < last; ++i) {
    f |= units[i][0] & 0x80;
    layer = std::min(layer, static_cast<uint8_t>(((units[i][0] & 1) << 5) | (units[i][1] >> 3)));
    tid = std::min<uint8_t>(tid, units[i][1] & 7);
  }
  return {static_cast<uint8_t>(f | (48 << 1) | (layer >> 5)), static_cast<uint8_t>(((layer & 0x1F) << 3) | tid)};
}

Bytes fuHeader(const Packing& c, std::span<const uint8_t> unit, bool start, bool end)
{
  const auto se = static_cast<uint8_t>((start ? 0x80 : 0) | (end ? 0x40 : 0));
  if (c.header == 1)
    return {static_cast<uint8_t>((unit[0] & 0xE0) | 28), static_cast<uint8_t>(se | (unit[0] & 0x1F))};
  return {static_cast<uint8_t>((unit[0] & 0x81) | (49 << 1)), unit[1],
          static_cast<uint8_t>(se | ((unit[0] >> 1) & 0x3F))};
}

// The rule over whole units; false when the frame has none to send.
bool referencePacking(const Packing& c, const Bytes& frame, size_t room, std::vector<Packet>& out)
{
  auto units = splitAnnexB(frame);
  std::erase_if(units, [&](std::span<const uint8_t> u) { return u.size() <= c.header; });
  if (units.empty()) return false;
  for (size_t i = 0; i < units.size();) {
    const bool last = i + 1 == units.size();
    size_t size = c.aggHeader, j = i;
    while (j < units.size() && size + 2 + units[j].size() <= room) size += 2 + units[j++].size();
    if (j - i >= 2) {
      Packet p{aggregationHeader(c, units, i, j), j == units.size()};
      for (size_t k = i; k < j; ++k) {
        p.payload.push_back(static_cast<uint8_t>(units[k].size() >> 8));
        p.payload.push_back(static_cast<uint8_t>(units[k].size()));
        p.payload.insert(p.payload.end(), units[k].begin(), units[k].end());
      }
      out.push_back(std::move(p));
      i = j;
      continue;
    }
    const auto unit = units[i++];
    if (unit.size() <= room) {
      out.push_back({Bytes(unit.begin(), unit.end()), last});
      continue;
    }
    for (size_t pos = c.header; pos < unit.size();) {
      const size_t n = std::min(room - c.fuHeader, unit.size() - pos);
      const bool end = pos + n == unit.size();
      Packet p{fuHeader(c, unit, pos == c.header, end), end && last};
      p.payload.insert(p.payload.end(), unit.begin() + static_cast<std::ptrdiff_t>(pos),
                       unit.begin() + static_cast<std::ptrdiff_t>(pos + n));
      out.push_back(std::move(p));
      pos += n;
    }
  }
  return true;
}

Packet fromRtp(std::span<const uint8_t> rtp)
{
  return {Bytes(rtp.begin() + rtpHeaderSize, rtp.end()), (rtp[1] & 0x80) != 0};
}

// Packets one behind the other in exactly the room asked for each, so that
// the sanitizer sees any write past it.
class ExactArea : public IRtpPacketArea {
public:
  uint8_t* room(size_t size) override
  {
    m_room = std::make_unique<uint8_t[]>(size);
    return m_room.get();
  }
  void put(size_t size) override { packets.push_back(fromRtp({m_room.get(), size})); }
  std::vector<Packet> packets;

private:
  std::unique_ptr<uint8_t[]> m_room;
};

std::unique_ptr<CRtpPacketizer> make(bool h265)
{
  if (h265) return std::make_unique<CRtpH265Packetizer>();
  return std::make_unique<CRtpH264Packetizer>();
}

void expectSamePackets(const Bytes& frame, bool h265, size_t maxPacket)
{
  const Packing& c = h265 ? kH265 : kH264;
  std::vector<Packet> expected;
  const bool any = referencePacking(c, frame, maxPacket - rtpHeaderSize, expected);
  auto viaSink = make(h265);
  auto inArea = make(h265);
  ASSERT_EQ(viaSink->setMaxPacketSize(maxPacket), 0);
  ASSERT_EQ(inArea->setMaxPacketSize(maxPacket), 0);
  std::vector<Packet> sent;
  const int r = viaSink->packetize(frame, 9000, [&](std::span<const uint8_t> p) { sent.push_back(fromRtp(p)); });
  ExactArea area;
  const int a = inArea->packetizeInto(frame, 9000, area);
  EXPECT_EQ(r, any ? 0 : -1);
  EXPECT_EQ(a, r);
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(area.packets, expected);
}

Bytes cat(std::initializer_list<Bytes> parts)
{
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes body(size_t n, uint8_t seed)
{
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 13) | 0x10;  // no zero bytes
  return b;
}

const Bytes sc3{0, 0, 1}, sc4{0, 0, 0, 1};

} // namespace

TEST(RtpH26xPacking, UnitEndsAroundPacketBoundariesPackAsTheRuleSays)
{
  // With 100-byte packets a payload holds 88 bytes: units of sizes around
  // 88 (one packet), 85 (aggregated with another), 86 + k * 86 (fragment
  // ends) meet every boundary, behind 3- and 4-byte codes and trailing
  // zeros.
  const size_t maxPacket = 100;
  for (bool h265 : {false, true}) {
    SCOPED_TRACE(h265 ? "h265" : "h264");
    for (size_t size = 1; size < 270; ++size) {
      SCOPED_TRACE(size);
      const Bytes u = body(size, static_cast<uint8_t>(size));
      expectSamePackets(cat({sc4, u}), h265, maxPacket);
      expectSamePackets(cat({sc3, u, sc4, body(3, 1), sc3, u}), h265, maxPacket);
      expectSamePackets(cat({sc4, body(10, 2), sc3, u, Bytes{0, 0}, sc3, body(40, 3)}), h265, maxPacket);
      expectSamePackets(cat({sc4, u, Bytes{0, 0, 3}, u, sc3}), h265, maxPacket);
    }
  }
}

TEST(RtpH26xPacking, OddFramesPackAsTheRuleSays)
{
  const Bytes big = body(300, 7);
  const std::vector<Bytes> frames = {
      {},
      {0, 0, 1},
      {0, 0, 0, 1, 0x41},
      cat({body(5, 1), sc4, big}),                     // bytes before the first code are not sent
      big,                                             // no start code at all: one unit
      cat({big, Bytes{0, 0, 0, 0}}),                   // zeros at the end of the last unit stay
      cat({sc4, big, Bytes{0, 0, 0, 0, 0, 5}, big}),   // a zero run that opens no code
      cat({sc4, big, Bytes{0, 0, 0, 0}, sc3, big}),    // trailing zeros before a code go
      cat({sc4, Bytes{0x41}, sc4, Bytes{0x41, 2}, sc3, Bytes{0x41, 2, 3}, sc4, big}),  // units too short to send
      cat({sc4, big, sc3, Bytes{0x41}}),               // a short unit last: the one before carries the marker
      cat({sc4, sc4, sc3, big, sc3, sc3}),             // empty units
      cat({sc4, big, Bytes{0}}),
  };
  for (bool h265 : {false, true})
    for (size_t maxPacket : {64, 100, 1456})
      for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(testing::Message() << (h265 ? "h265 " : "h264 ") << maxPacket << " frame " << i);
        expectSamePackets(frames[i], h265, maxPacket);
      }
}

TEST(RtpH26xPacking, RandomFramesRichInZerosPackAsTheRuleSays)
{
  std::mt19937 rng(32);
  for (int round = 0; round < 3000; ++round) {
    const size_t n = std::uniform_int_distribution<size_t>(0, round % 10 == 0 ? 20000 : 1500)(rng);
    // From dense zero runs to long units that go out in fragments.
    const uint32_t zeros = std::array<uint32_t, 3>{25, 6, 1}[static_cast<size_t>(round) % 3];
    Bytes frame(n);
    for (auto& b : frame) {
      const uint32_t r = rng() % 200;
      b = r < 2 * zeros ? 0 : r < 3 * zeros ? 1 : r < 4 * zeros ? 3 : static_cast<uint8_t>(rng() | 4);
    }
    const bool h265 = round % 2 != 0;
    const size_t maxPacket = std::array<size_t, 4>{64, 77, 300, 1456}[static_cast<size_t>(round / 2) % 4];
    SCOPED_TRACE(testing::Message() << "round " << round);
    expectSamePackets(frame, h265, maxPacket);
    if (HasFailure()) break;
  }
}
