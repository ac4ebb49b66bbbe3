/*
 * Runs audio and generic frames through the RTP packetizers and back through the matching
 * depacketizers. The helpers build recognisable payloads and collect the packets, which the tests
 * inspect byte by byte before feeding them in. Packets are also left out or given false headers,
 * to see that a damaged unit is dropped without harming its neighbours. Packets must be fed in the
 * order they were made, since a break in their sequence numbers is what reveals a loss.
 */
#include "Corsa/Rtp/RtpDepacketizer.h"
#include "Corsa/Rtp/RtpMediaFrame.h"
#include "Corsa/Rtp/RtpPacketizer.h"

#include <gtest/gtest.h>

using namespace Corsa;

namespace {
using Bytes = std::vector<uint8_t>;

// Copies each packet out of the callback and checks the return code against expect. The packetizer
// keeps its state between calls, so packets of successive calls form one continuous stream.
std::vector<Bytes> pack(CRtpPacketizer& p, const Bytes& frame, uint32_t ts, int expect = 0)
{
  std::vector<Bytes> out;
  EXPECT_EQ(p.packetize(frame, ts, [&](std::span<const uint8_t> pkt) { out.emplace_back(pkt.begin(), pkt.end()); }),
            expect);
  return out;
}

Bytes pattern(size_t n, uint8_t seed)
{
  Bytes b(n);
  // 13 is odd, so the values repeat only after 256 bytes, and a shifted or swapped piece shows up
  // in a comparison.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 13);
  return b;
}

Bytes adts(const AacConfig& c, const Bytes& raw)
{
  Bytes out(adtsHeaderSize);
  EXPECT_TRUE(writeAdtsHeader(c, raw.size(), out.data()));
  out.insert(out.end(), raw.begin(), raw.end());
  return out;
}
}  // namespace

TEST(RtpAac, AggregatesFragmentsAndRestoresAdts)
{
  AacConfig cfg{2, 3, 48000, 1};
  Bytes a = pattern(300, 1), b = pattern(400, 2), big = pattern(3000, 3);
  Bytes twoFrames = adts(cfg, a);
  Bytes second = adts(cfg, b);
  twoFrames.insert(twoFrames.end(), second.begin(), second.end());

  // The packetizer accepts ADTS frames as well as one raw unit. The ADTS headers do not travel;
  // the depacketizer rebuilds them from its configuration, which is why the results are compared
  // with adts() output.
  CRtpAacPacketizer p(97, 48000);
  auto packets = pack(p, twoFrames, 1000);
  ASSERT_EQ(packets.size(), 1u);  // both units in one packet
  EXPECT_EQ(readBe16(&packets[0][12]), 32);            // two 16-bit AU headers
  // An AU header has 13 bits of size and 3 bits of index, so 300 is sent as 2400.
  EXPECT_EQ(readBe16(&packets[0][14]), 300 << 3);
  EXPECT_EQ(readBe16(&packets[0][16]), 400 << 3);
  auto frag = pack(p, big, 3048);  // raw unit larger than a packet
  ASSERT_EQ(frag.size(), 3u);
  for (size_t i = 0; i < frag.size(); ++i) {
    EXPECT_EQ(readBe16(&frag[i][14]), 3000 << 3) << "every fragment names the whole unit";
    // The marker bit is set only on the packet that completes the unit.
    EXPECT_EQ((frag[i][1] & 0x80) != 0, i + 1 == frag.size());
  }
  // The largest size that fits into 13 bits is 8191. A refused frame must not leave packets
  // behind.
  EXPECT_EQ(pack(p, pattern(9000, 4), 0, -1).size(), 0u);  // more than 13 bits can say

  CRtpAacDepacketizer d(cfg);
  std::vector<std::pair<Bytes, uint32_t>> got;
  RtpFrameSink sink = [&](const RtpFrame& f) { got.emplace_back(Bytes(f.data.begin(), f.data.end()), f.timestamp); };
  for (auto& q : packets) d.input(q, sink);
  for (auto& q : frag) d.input(q, sink);
  d.flush(sink);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].first, adts(cfg, a));
  EXPECT_EQ(got[0].second, 1000u);
  EXPECT_EQ(got[1].first, adts(cfg, b));
  // The packet carries a single time stamp; the second unit's time is derived by adding the 1024
  // samples of one AAC frame.
  EXPECT_EQ(got[1].second, 1000u + 1024);
  EXPECT_EQ(got[2].first, adts(cfg, big));

  // A fragment lost on the way: the unit goes, the others stay.
  CRtpAacDepacketizer lossy(cfg);
  got.clear();
  lossy.input(frag[0], sink);
  lossy.input(frag[2], sink);
  for (auto& q : pack(p, adts(cfg, a), 9000)) lossy.input(q, sink);
  lossy.flush(sink);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, adts(cfg, a));

  // Headers that claim more than the packet holds.
  Bytes bad(12);
  writeRtpHeader(bad.data(), true, 97, 1, 0, 1);
  // 0x0010 announces one 16-bit header, and 0xFFF8 >> 3 gives a unit of 8191 bytes, of which 3 are
  // present. That looks like the first fragment of a large unit, so it is dropped only when the
  // flush finds it unfinished.
  bad.insert(bad.end(), {0x00, 0x10, 0xFF, 0xF8, 1, 2, 3});
  CRtpAacDepacketizer strict(cfg);
  EXPECT_EQ(strict.input(bad, sink), 0);  // a fragment start, not an error yet
  strict.flush(sink);
  EXPECT_EQ(strict.getDroppedFrames(), 1u);
  Bytes lying(12);
  writeRtpHeader(lying.data(), true, 97, 1, 0, 1);
  lying.insert(lying.end(), {0x01, 0x00, 0x00});  // 256 header bits in a 3-byte payload
  EXPECT_EQ(strict.input(lying, sink), -1);
}

TEST(RtpAudio, SampleCodecsSplitOnSampleBoundaries)
{
  // The steps follow from the packet size less the 12-byte RTP header. G726-40 with 512 leaves 500
  // bytes, or 4000 bits, and at 5 bits per sample that is 800 samples. L16 with 812 leaves 800
  // bytes, or 400 samples.
  struct Row {
    const char* name;
    uint8_t pt;
    int bits;
    size_t bytes;
    size_t maxPacket;
    std::vector<uint32_t> tsSteps;  // time stamp of each packet relative to the frame
  } rows[] = {
    {"PCMU 20 ms", 0, 8, 160, 1460, {0}},
    {"PCMA long", 8, 8, 2000, 1012, {0, 1000}},
    {"G726-32", 97, 4, 1200, 612, {0, 1200}},
    {"G726-40", 97, 5, 1000, 512, {0, 800}},
    {"L16", 97, 16, 1600, 812, {0, 400}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    CRtpAudioPacketizer p(r.pt, 8000, r.bits);
    ASSERT_EQ(p.setMaxPacketSize(r.maxPacket), 0);
    Bytes frame = pattern(r.bytes, 5);
    auto packets = pack(p, frame, 100);
    ASSERT_EQ(packets.size(), r.tsSteps.size());
    CRtpAudioDepacketizer d(r.bits);
    Bytes joined;
    for (size_t i = 0; i < packets.size(); ++i) {
      RtpPacketView v;
      ASSERT_TRUE(parseRtpPacket(packets[i], v));
      EXPECT_EQ(v.timestamp, 100 + r.tsSteps[i]);
      EXPECT_EQ(v.payloadType, r.pt);
      if (r.bits == 16 && i == 0) {
        // The frame holds its low byte first, so the first byte sent is the frame's second. The
        // depacketizer swaps back, as the final comparison with frame needs.
        EXPECT_EQ(v.payload[0], frame[1]);  // network order on the wire
      }
      d.input(packets[i], [&](const RtpFrame& f) { joined.insert(joined.end(), f.data.begin(), f.data.end()); });
    }
    EXPECT_EQ(joined, frame);
  }
  CRtpAudioPacketizer l16(97, 8000, 16);
  EXPECT_EQ(pack(l16, pattern(3, 1), 0, -1).size(), 0u);  // half a sample
}

TEST(RtpFragment, PrivateFramesAndMpeg4ByMarker)
{
  CRtpFragmentPacketizer p(96);
  ASSERT_EQ(p.setMaxPacketSize(1000), 0);
  Bytes frame = pattern(2500, 9);
  auto packets = pack(p, frame, 7);
  // Each packet has 988 bytes of payload after its header, so 2500 bytes become 988, 988 and 524.
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[0].size(), 1000u);
  EXPECT_EQ(packets[2][1] & 0x80, 0x80);
  CRtpFragmentDepacketizer d;
  std::vector<Bytes> got;
  RtpFrameSink sink = [&](const RtpFrame& f) { got.emplace_back(f.data.begin(), f.data.end()); };
  for (auto& q : packets) d.input(q, sink);
  EXPECT_EQ(got.size(), 1u);  // complete at the marker, no flush needed
  EXPECT_EQ(got[0], frame);
  // The middle packet lost: nothing half-built comes out.
  CRtpFragmentDepacketizer lossy;
  got.clear();
  lossy.input(packets[0], sink);
  // This packet carries the marker, but the gap before it must keep the frame from being
  // delivered.
  lossy.input(packets[2], sink);
  EXPECT_TRUE(got.empty());
}

TEST(RtpMediaFrameEdge, FramesInAndOut)
{
  CRtpH264Packetizer p;
  CMediaFrame in(64);
  Bytes nal = {0, 0, 0, 1, 0x65, 1, 2, 3};
  ASSERT_TRUE(in.append(nal.data(), nal.size()));
  in.setPts(2000, 0);
  std::vector<Bytes> packets;
  ASSERT_EQ(packetizeMediaFrame(p, in, [&](std::span<const uint8_t> q) { packets.emplace_back(q.begin(), q.end()); }), 0);
  ASSERT_EQ(packets.size(), 1u);
  RtpPacketView v;
  ASSERT_TRUE(parseRtpPacket(packets[0], v));
  // The frame's time is in milliseconds and the RTP clock runs at 90 kHz: 2000 * 90 = 180000. The
  // way back must give 2000 again.
  EXPECT_EQ(v.timestamp, 180000u);
  CRtpH264Depacketizer d;
  CMediaFrame out;
  // There is no flush here, so the frame has to come out on this one packet.
  d.input(packets[0], [&](const RtpFrame& f) { out = makeMediaFrame(f, 90000, true); });
  ASSERT_TRUE(out.valid());
  EXPECT_EQ(out.getType(), 'I');
  EXPECT_EQ(out.getPts(0), 2000u);
  EXPECT_EQ(Bytes(out.getBuffer(), out.getBuffer() + out.size()), nal);
  // A frame without data is refused, and the empty sink is not expected to see a packet.
  EXPECT_EQ(packetizeMediaFrame(p, CMediaFrame(), [](std::span<const uint8_t>) {}), -1);
}
