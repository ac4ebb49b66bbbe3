// Packets built in the caller's memory must be the very packets the sink
// path hands out, for every packing and for the fragment, aggregate and
// single-unit forms; an area that runs out of room fails the frame.
#include "Corsa/Codec/Aac.h"
#include "Corsa/Rtp/RtpPacket.h"
#include "Corsa/Rtp/RtpPacketizer.h"

#include "RtpTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

using namespace Corsa;

using RtpTest::annexB;

namespace {

using Bytes = std::vector<uint8_t>;
using Packets = std::vector<Bytes>;

Bytes pattern(size_t n, uint8_t seed)
{
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7) | 1;  // no 00 00 runs
  return b;
}

Bytes unit(std::initializer_list<uint8_t> head, size_t body, uint8_t seed)
{
  Bytes u(head);
  Bytes b = pattern(body, seed);
  u.insert(u.end(), b.begin(), b.end());
  return u;
}

Bytes adtsFrames(std::initializer_list<size_t> sizes)
{
  AacConfig cfg{2, 3, 48000, 1};
  Bytes out;
  uint8_t seed = 1;
  for (size_t n : sizes) {
    uint8_t h[adtsHeaderSize];
    EXPECT_TRUE(writeAdtsHeader(cfg, n, h));
    out.insert(out.end(), h, h + adtsHeaderSize);
    Bytes raw = pattern(n, seed++);
    out.insert(out.end(), raw.begin(), raw.end());
  }
  return out;
}

// Packets kept one behind the other in a growing buffer; room is refused
// once `limit` packets are in.
class VectorArea : public IRtpPacketArea {
public:
  explicit VectorArea(size_t limit = SIZE_MAX) : m_limit(limit) {}
  uint8_t* room(size_t size) override
  {
    if (m_sizes.size() >= m_limit) return nullptr;
    m_bytes.resize(m_used + size);
    return m_bytes.data() + m_used;
  }
  void put(size_t size) override
  {
    m_sizes.push_back(size);
    m_used += size;
  }
  void putTail(const uint8_t* source, size_t size) override
  {
    tails.push_back({m_sizes.size() - 1, source, size});
  }
  struct Tail {
    size_t packet;
    const uint8_t* source;
    size_t size;
  };
  std::vector<Tail> tails;
  Packets packets() const
  {
    Packets out;
    size_t at = 0;
    for (size_t n : m_sizes) {
      out.emplace_back(m_bytes.begin() + static_cast<std::ptrdiff_t>(at),
                       m_bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
      at += n;
    }
    return out;
  }

private:
  size_t m_limit;
  Bytes m_bytes;
  size_t m_used = 0;
  std::vector<size_t> m_sizes;
};

struct Case {
  const char* name;
  std::function<std::unique_ptr<CRtpPacketizer>()> make;
  Bytes frame;
  size_t maxPacket;
};

std::vector<Case> cases()
{
  // H.264: SPS, PPS and SEI aggregate, a slice fits one packet, an IDR is cut.
  Bytes h264 = annexB({unit({0x67}, 20, 1), unit({0x68}, 4, 2), unit({0x06}, 30, 3), unit({0x41}, 900, 4),
                       unit({0x65}, 5000, 5)});
  Bytes h265 = annexB({unit({0x40, 0x01}, 20, 1), unit({0x42, 0x01}, 30, 2), unit({0x44, 0x01}, 6, 3),
                       unit({0x26, 0x01}, 4000, 4), unit({0x02, 0x01}, 700, 5)});
  return {
      {"h264", [] { return std::make_unique<CRtpH264Packetizer>(96); }, h264, 1400},
      {"h265", [] { return std::make_unique<CRtpH265Packetizer>(98); }, h265, 1200},
      {"aac units and a fragmented one", [] { return std::make_unique<CRtpAacPacketizer>(97, 48000); },
       adtsFrames({300, 400, 3000, 200}), 1000},
      {"g711 cut on samples", [] { return std::make_unique<CRtpAudioPacketizer>(8, 8000, 8); }, pattern(3000, 9), 500},
      {"l16", [] { return std::make_unique<CRtpAudioPacketizer>(96, 16000, 16, 2); }, pattern(2400, 4), 400},
      {"fragments", [] { return std::make_unique<CRtpFragmentPacketizer>(99); }, pattern(4321, 7), 1456},
  };
}

} // namespace

TEST(RtpPacketArea, PacketsBuiltInPlaceEqualTheSinksPackets)
{
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    auto viaSink = c.make();
    auto inPlace = c.make();
    for (auto* p : {viaSink.get(), inPlace.get()}) {
      ASSERT_EQ(p->setMaxPacketSize(c.maxPacket), 0);
      p->setSsrc(0x11223344);
      p->setSequence(65530);  // wraps within the frame
    }
    for (uint32_t ts : {90000u, 93600u}) {
      Packets expected;
      ASSERT_EQ(viaSink->packetize(c.frame, ts,
                                   [&](std::span<const uint8_t> pkt) { expected.emplace_back(pkt.begin(), pkt.end()); }),
                0);
      VectorArea area;
      ASSERT_EQ(inPlace->packetizeInto(c.frame, ts, area), 0);
      EXPECT_GT(expected.size(), 1u);
      EXPECT_EQ(area.packets(), expected);
    }
    EXPECT_EQ(inPlace->getSequence(), viaSink->getSequence());
    EXPECT_EQ(inPlace->getPacketCount(), viaSink->getPacketCount());
    EXPECT_EQ(inPlace->getOctetCount(), viaSink->getOctetCount());
    EXPECT_EQ(inPlace->getLastTimestamp(), viaSink->getLastTimestamp());
  }
}

TEST(RtpPacketArea, AnAreaOutOfRoomFailsTheFrameAndTheNextFrameIsWhole)
{
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    auto p = c.make();
    ASSERT_EQ(p->setMaxPacketSize(c.maxPacket), 0);
    VectorArea tight(1);
    EXPECT_EQ(p->packetizeInto(c.frame, 1000, tight), -1);
    EXPECT_EQ(tight.packets().size(), 1u);
    // The sink path after a failed area is unaffected.
    Packets after;
    ASSERT_EQ(p->packetize(c.frame, 2000, [&](std::span<const uint8_t> pkt) { after.emplace_back(pkt.begin(), pkt.end()); }),
              0);
    VectorArea roomy;
    ASSERT_EQ(p->packetizeInto(c.frame, 3000, roomy), 0);
    EXPECT_EQ(roomy.packets().size(), after.size());
  }
}

// A tail the packetizer says it copied is the packet's last bytes exactly as
// they are in the frame: a packing kept for later viewers sends them from
// there. A packet ending in anything else (aggregation or AU headers behind
// its last unit, turned samples) has none.
TEST(RtpPacketArea, ATailSaidCopiedIsThePacketsEndAsInTheFrame)
{
  // Packets without a tail, by case: the aggregate of H.264 and H.265, the
  // AAC packet of two units, every L16 packet.
  const std::map<std::string, size_t> untailed = {{"h264", 1}, {"h265", 1}, {"aac units and a fragmented one", 1},
                                                  {"g711 cut on samples", 0}, {"l16", SIZE_MAX}, {"fragments", 0}};
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    auto p = c.make();
    ASSERT_EQ(p->setMaxPacketSize(c.maxPacket), 0);
    VectorArea area;
    ASSERT_EQ(p->packetizeInto(c.frame, 1000, area), 0);
    const Packets packets = area.packets();
    const size_t without = untailed.at(c.name);
    EXPECT_EQ(area.tails.size(), without == SIZE_MAX ? 0 : packets.size() - without);
    size_t last = SIZE_MAX;
    for (const auto& t : area.tails) {
      ASSERT_LT(t.packet, packets.size());
      EXPECT_NE(t.packet, last) << "one tail a packet";
      last = t.packet;
      const Bytes& pkt = packets[t.packet];
      ASSERT_GE(t.source, c.frame.data());
      ASSERT_LE(t.source + t.size, c.frame.data() + c.frame.size());
      ASSERT_LE(t.size + rtpHeaderSize, pkt.size());
      EXPECT_EQ(Bytes(pkt.end() - static_cast<std::ptrdiff_t>(t.size), pkt.end()), Bytes(t.source, t.source + t.size))
          << "packet " << t.packet;
    }
  }
}
