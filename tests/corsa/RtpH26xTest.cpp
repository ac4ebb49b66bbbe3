/*
 * Sends hand-made H.264 and H.265 frames through the packetizers and back through the
 * depacketizers in memory, and expects the same Annex B bytes. Units are built by nal and joined
 * into frames by annexB; pack collects the packets, and unpack feeds them to a depacketizer,
 * flushes it and checks the unit list of each frame against a scan. Between the two steps some
 * tests lose, swap or forge packets to see what is dropped, repaired or refused. The last two
 * tests cover frames assembled in storage that the reader may take over.
 */
#include "Corsa/Codec/NalUnits.h"
#include "Corsa/Rtp/RtpDepacketizer.h"
#include "Corsa/Rtp/RtpPacketizer.h"
#include "Corsa/Rtp/RtpReceiver.h"

#include "RtpTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace Corsa;

using RtpTest::annexB;

namespace {

using Bytes = std::vector<uint8_t>;
using Packets = std::vector<Bytes>;

// The body has odd bytes, so no zero in it can form a start code or be taken for padding behind
// the unit. The size is the head plus bodySize: {0x65} with 1199 gives 1200 bytes. With seed 1 the
// body begins 3, 9, 17.
Bytes nal(std::initializer_list<uint8_t> head, size_t bodySize, uint8_t seed)
{
  Bytes n(head);
  for (size_t i = 0; i < bodySize; ++i) n.push_back(static_cast<uint8_t>(seed + i * 7 + 1) | 1);  // no 00 00 runs
  return n;
}

// Copies each packet, so that tests can reorder or drop them later. Sequence numbers run on
// between calls with the same packetizer, which lets a test join several frames into one stream.
Packets pack(CRtpPacketizer& p, const Bytes& frame, uint32_t ts)
{
  Packets out;
  EXPECT_EQ(p.packetize(frame, ts, [&](std::span<const uint8_t> pkt) { out.emplace_back(pkt.begin(), pkt.end()); }), 0);
  return out;
}

struct Unpacked {
  std::vector<Bytes> frames;
  std::vector<bool> keys;
};

// The results of input are not checked, so broken packets can be fed too and show up as missing
// frames. The closing flush settles a frame that is still open when the packets run out.
Unpacked unpack(CRtpDepacketizer& d, const Packets& packets)
{
  Unpacked u;
  RtpFrameSink sink = [&](const RtpFrame& f) {
    u.frames.emplace_back(f.data.begin(), f.data.end());
    u.keys.push_back(f.key);
    // The units handed with a whole frame are exactly what a scan finds,
    // parameter sets put in front included; a damaged frame has none.
    if (f.damaged) {
      EXPECT_TRUE(f.units.empty());
      return;
    }
    const auto scanned = splitAnnexB(f.data);
    EXPECT_EQ(f.units.size(), scanned.size());
    for (size_t k = 0; k < f.units.size() && k < scanned.size(); ++k) {
      // Equal addresses, not just equal bytes: a unit has to be a view into the frame's own data.
      // The loop stops at the shorter list, since the size check above does not end the function.
      EXPECT_EQ(f.units[k].data(), scanned[k].data()) << "unit " << k;
      EXPECT_EQ(f.units[k].size(), scanned[k].size()) << "unit " << k;
    }
  };
  for (const auto& p : packets) d.input(p, sink);
  d.flush(sink);
  return u;
}

const Bytes kSps = nal({0x67, 0x4D, 0x40, 0x1E}, 20, 1);
const Bytes kPps = nal({0x68}, 3, 2);

}  // namespace

// Packet forms by unit size: aggregation for small runs, single units, FU.
TEST(RtpH264, PacketFormsAndRoundTrip)
{
  // A packet of 1212 bytes leaves 1200 after the RTP header. A 1200-byte unit therefore goes
  // alone, while one of 1201 is cut: an FU-A spends two bytes on its headers and leaves out the
  // unit's own first byte, so 1200 body bytes split into 1198 and 2. In the first row the
  // aggregate takes 1 + 26 + 6 + 103 = 136 bytes, so one packet holds all three units.
  struct Row {
    const char* name;
    std::vector<Bytes> units;
    std::vector<int> types;  // payload type byte & 0x1F of each packet
  } rows[] = {
    {"sps pps idr", {kSps, kPps, nal({0x65}, 100, 3)}, {24}},
    {"one big", {nal({0x65}, 3000, 4)}, {28, 28, 28}},
    {"small then big", {kSps, kPps, nal({0x65}, 1500, 5)}, {24, 28, 28}},
    {"single", {nal({0x41}, 1000, 6)}, {1}},
    {"exact fit", {nal({0x41}, 1199, 7)}, {1}},
    {"one over", {nal({0x41}, 1200, 8)}, {28, 28}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    CRtpH264Packetizer p(96);
    ASSERT_EQ(p.setMaxPacketSize(1212), 0);
    Bytes frame = annexB(r.units);
    Packets packets = pack(p, frame, 1234);
    ASSERT_EQ(packets.size(), r.types.size());
    for (size_t i = 0; i < packets.size(); ++i) {
      EXPECT_LE(packets[i].size(), 1212u);
      // Byte 12 is the first after the fixed header. 24 is an aggregate (STAP-A), 28 a fragment
      // (FU-A), and 1 the unit's own type when it travels whole.
      EXPECT_EQ(packets[i][12] & 0x1F, r.types[i]) << i;
      EXPECT_EQ((packets[i][1] & 0x80) != 0, i + 1 == packets.size()) << "marker only on the last";
    }
    CRtpH264Depacketizer d;
    Unpacked u = unpack(d, packets);
    ASSERT_EQ(u.frames.size(), 1u);
    EXPECT_EQ(u.frames[0], frame);
  }
}

TEST(RtpH264, SequenceAndHeaderFields)
{
  CRtpH264Packetizer p(96);
  p.setSsrc(0x11223344);
  // Three packets from here take the numbers 0xFFFE, 0xFFFF and 0, which is why getSequence gives
  // 1 further down.
  p.setSequence(0xFFFE);
  Packets packets = pack(p, annexB({nal({0x65}, 4000, 1)}), 0xDEADBEEF);
  ASSERT_EQ(packets.size(), 3u);
  for (size_t i = 0; i < packets.size(); ++i) {
    RtpPacketView v;
    ASSERT_TRUE(parseRtpPacket(packets[i], v));
    EXPECT_EQ(v.sequence, static_cast<uint16_t>(0xFFFE + i));  // wraps
    EXPECT_EQ(v.ssrc, 0x11223344u);
    EXPECT_EQ(v.timestamp, 0xDEADBEEFu);
    EXPECT_EQ(v.payloadType, 96);
  }
  EXPECT_EQ(p.getPacketCount(), 3u);
  EXPECT_EQ(p.getSequence(), 1);
  // Two packetizers never start alike (random SSRC and sequence).
  CRtpH264Packetizer a, b;
  EXPECT_FALSE(a.getSsrc() == b.getSsrc() && a.getSequence() == b.getSequence());
  EXPECT_EQ(p.setMaxPacketSize(10), -1);
  Packets none;
  EXPECT_EQ(p.packetize({}, 0, [&](std::span<const uint8_t>) { none.emplace_back(); }), -1);
}

TEST(RtpH264, ParameterSetsFromSdpGoBeforeKeyFrames)
{
  CRtpH264Packetizer p;
  Bytes idr = annexB({nal({0x65}, 50, 1)});
  Bytes inter = annexB({nal({0x41}, 50, 2)});
  Packets packets = pack(p, idr, 0);
  for (auto& q : pack(p, inter, 3600)) packets.push_back(q);
  CRtpH264Depacketizer d;
  // The sets are held apart from the stream and go in front of the key frame, which came without
  // any; the inter frame after it stays as sent.
  d.setParameterSets(kSps, kPps);
  Unpacked u = unpack(d, packets);
  ASSERT_EQ(u.frames.size(), 2u);
  EXPECT_EQ(u.frames[0], annexB({kSps, kPps, nal({0x65}, 50, 1)}));
  EXPECT_TRUE(u.keys[0]);
  EXPECT_EQ(u.frames[1], inter);
  EXPECT_FALSE(u.keys[1]);
}

// Damaged input: fragments lost, out of order, truncated aggregates.
TEST(RtpH264, BrokenFragmentsDropTheFrameOnly)
{
  CRtpH264Packetizer p;
  Bytes big = annexB({nal({0x65}, 5000, 1)});
  Bytes next = annexB({nal({0x41}, 100, 2)});
  Packets frag = pack(p, big, 0);
  Packets after = pack(p, next, 3600);
  // The cases need this many: indexes 1 and 2 are swapped and index 2 is erased, and both must be
  // middle fragments, with neither the start nor the marker.
  ASSERT_GE(frag.size(), 4u);

  struct Case {
    const char* name;
    Packets packets;
    bool nextSurvives;  // a gap right before the next frame may have held its start
  };
  Packets swapped = frag;
  std::swap(swapped[1], swapped[2]);
  Packets missingStart(frag.begin() + 1, frag.end());
  // Here the marker packet is the missing one, so the gap shows at the first packet of the next
  // frame. The depacketizer cannot tell which frame lost data and drops both, hence the count of
  // 2.
  Packets missingEnd(frag.begin(), frag.end() - 1);
  Packets missingMiddle = frag;
  missingMiddle.erase(missingMiddle.begin() + 2);
  Case cases[] = {{"swapped", swapped, true}, {"no start", missingStart, true}, {"no end", missingEnd, false},
                  {"gap", missingMiddle, true}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto& q : after) c.packets.push_back(q);
    CRtpH264Depacketizer d;
    Unpacked u = unpack(d, c.packets);
    // Without reordering the broken frame goes, never half of it.
    if (c.nextSurvives) {
      ASSERT_EQ(u.frames.size(), 1u);
      EXPECT_EQ(u.frames[0], next);
      EXPECT_EQ(d.getDroppedFrames(), 1u);
    } else {
      EXPECT_TRUE(u.frames.empty());
      EXPECT_EQ(d.getDroppedFrames(), 2u);
    }
    // Kept when asked for, marked, and without units (the last may be cut).
    CRtpH264Depacketizer keeping;
    keeping.setKeepDamaged(true);
    EXPECT_GE(unpack(keeping, c.packets).frames.size(), 1u);
  }

  // The same swap inside a reorder window is repaired.
  auto rx = std::make_unique<CRtpH264Depacketizer>();
  CRtpReceiver receiver(std::move(rx), 90000, 8);
  std::vector<Bytes> got;
  RtpFrameSink sink = [&](const RtpFrame& f) { got.emplace_back(f.data.begin(), f.data.end()); };
  for (auto& q : swapped) receiver.input(q, 0, sink);
  for (auto& q : after) receiver.input(q, 0, sink);
  receiver.flush(sink);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], big);
}

TEST(RtpH264, MalformedPayloadsAreRefused)
{
  // The marker is set by default, so a payload that slipped through could complete a frame and be
  // counted.
  auto packet = [](Bytes payload, bool marker = true) {
    Bytes p(12);
    writeRtpHeader(p.data(), marker, 96, 1, 0, 1);
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
  };
  // The first aggregate claims 0x0010 = 16 bytes where two follow; the odd tail leaves one byte
  // where a two-byte size is due; 0xC5 has both the start and the end bit set, and 0x05 has
  // neither, with no fragment begun before it.
  struct Case {
    const char* name;
    Bytes payload;
  } cases[] = {
    {"empty", {}},
    {"stap-a size past end", {24, 0x00, 0x10, 0x65, 0x01}},
    {"stap-a odd tail", {24, 0x00, 0x01, 0x65, 0x00}},
    {"stap-a zero size", {24, 0x00, 0x00}},
    {"fu-a too short", {28, 0x85}},
    {"fu-a start and end", {28, 0xC5, 0x01}},
    {"fu-a middle only", {28, 0x05, 0x01}},
    {"stap-b", {25, 0, 0, 0, 1, 0x65}},
    {"reserved", {30, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CRtpH264Depacketizer d;
    int frames = 0;
    Bytes p = packet(c.payload);
    EXPECT_EQ(d.input(p, [&](const RtpFrame&) { ++frames; }), -1);
    EXPECT_EQ(frames, 0);
  }
  // Not RTP at all.
  CRtpH264Depacketizer d;
  Bytes shortPacket = {0x80, 0x60, 0, 1};
  EXPECT_EQ(d.input(shortPacket, [](const RtpFrame&) {}), -1);
  Bytes badPadding = packet({0x41, 1, 2});
  // The padding bit makes the last byte a count of padding bytes; 200 is more than the 15 bytes of
  // the whole packet.
  badPadding[0] |= 0x20;
  badPadding.back() = 200;
  EXPECT_EQ(d.input(badPadding, [](const RtpFrame&) {}), -1);
  // Frames beyond the size limit are refused, not grown without bound.
  CRtpH264Packetizer p;
  Packets many = pack(p, annexB({nal({0x65}, 20000, 1)}), 0);
  CRtpH264Depacketizer limited;
  limited.setMaxFrameSize(10000);
  Unpacked u = unpack(limited, many);
  EXPECT_TRUE(u.frames.empty());
}

TEST(RtpH265, PacketFormsAndRoundTrip)
{
  // An H.265 unit header has two bytes, with the type in bits 1 to 6 of the first: 0x40 gives 32
  // (VPS), 0x26 gives 19 (an IDR picture), 0x02 gives 1. In the rows below 48 is an aggregate and
  // 49 a fragment.
  const Bytes vps = nal({0x40, 0x01}, 20, 1), sps = nal({0x42, 0x01}, 40, 2), pps = nal({0x44, 0x01}, 5, 3);
  const Bytes idr = nal({0x26, 0x01}, 4000, 4), trail = nal({0x02, 0x01}, 300, 5);
  struct Row {
    const char* name;
    std::vector<Bytes> units;
    std::vector<int> types;
  } rows[] = {
    {"sets and idr", {vps, sps, pps, idr}, {48, 49, 49, 49}},
    {"single", {trail}, {1}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    CRtpH265Packetizer p(98);
    Bytes frame = annexB(r.units);
    Packets packets = pack(p, frame, 90);
    ASSERT_EQ(packets.size(), r.types.size());
    for (size_t i = 0; i < packets.size(); ++i) {
      EXPECT_LE(packets[i].size(), p.getMaxPacketSize());
      EXPECT_EQ((packets[i][12] >> 1) & 0x3F, r.types[i]) << i;
    }
    CRtpH265Depacketizer d;
    Unpacked u = unpack(d, packets);
    ASSERT_EQ(u.frames.size(), 1u);
    EXPECT_EQ(u.frames[0], frame);
  }
  // Parameter sets from the SDP before an IRAP that came without them.
  CRtpH265Packetizer p;
  CRtpH265Depacketizer d;
  d.setParameterSets(vps, sps, pps);
  Unpacked u = unpack(d, pack(p, annexB({idr}), 0));
  ASSERT_EQ(u.frames.size(), 1u);
  EXPECT_EQ(u.frames[0], annexB({vps, sps, pps, idr}));
  EXPECT_TRUE(u.keys[0]);

  // Truncated aggregation and out-of-order fragments.
  Packets frag = pack(p, annexB({idr}), 3600);
  std::swap(frag[0], frag[1]);
  CRtpH265Depacketizer broken;
  EXPECT_TRUE(unpack(broken, frag).frames.empty());
  Bytes ap(12);
  writeRtpHeader(ap.data(), true, 98, 1, 0, 1);
  // 0x60 is type 48; the size says 9 bytes but two follow.
  ap.insert(ap.end(), {0x60, 0x01, 0x00, 0x09, 0x40, 0x01});
  EXPECT_EQ(broken.input(ap, [](const RtpFrame&) {}), -1);
}

// With frame storage each frame is put together in a media frame with room
// around it: the same bytes, units and marks as without, whether or not the
// reader takes the storage, through growth, sets put in front and damage.
TEST(RtpH26x, FrameStorageGivesTheSameFramesWithRoomAroundThem)
{
  // The front bytes lie before the frame's data and count in the storage's size(); the back bytes
  // lie behind it and show up in capacity() alone.
  constexpr size_t front = 36, back = 8;
  const Bytes vps = nal({0x40, 0x01}, 20, 1), sps = nal({0x42, 0x01}, 40, 2), pps = nal({0x44, 0x01}, 5, 3);
  struct Row {
    const char* name;
    bool h265;
    std::vector<std::vector<Bytes>> frames;
    bool sdpSets;
    bool dropOne;  // a packet of the second frame is lost (kept damaged)
  } rows[] = {
    {"h264 small, large, small", false,
     {{nal({0x41}, 800, 1)}, {kSps, kPps, nal({0x65}, 60000, 2)}, {nal({0x41}, 900, 3)}, {nal({0x41}, 700, 4)}},
     false, false},
    {"h264 sets from the sdp", false, {{nal({0x65}, 9000, 5)}, {nal({0x41}, 300, 6)}, {nal({0x65}, 200, 7)}}, true,
     false},
    {"h264 damaged kept", false, {{nal({0x41}, 500, 8)}, {nal({0x65}, 5000, 9)}, {nal({0x41}, 500, 10)}}, false,
     true},
    {"h265 sets from the sdp", true, {{nal({0x26, 0x01}, 7000, 11)}, {nal({0x02, 0x01}, 400, 12)}}, true, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::unique_ptr<CRtpPacketizer> p;
    if (r.h265) p = std::make_unique<CRtpH265Packetizer>();
    else p = std::make_unique<CRtpH264Packetizer>();
    Packets packets;
    for (size_t i = 0; i < r.frames.size(); ++i) {
      Packets one = pack(*p, annexB(r.frames[i]), static_cast<uint32_t>(3600 * i));
      // Taking out the second packet leaves the start and the marker in place, so the frame still
      // ends where it should but has a hole in it.
      if (r.dropOne && i == 1) one.erase(one.begin() + 1);
      packets.insert(packets.end(), one.begin(), one.end());
    }
    // Builds two depacketizers with the same settings, one as the reference and one with storage.
    // The return type is spelled out because the branches return different pointer types, which a
    // lambda could not deduce.
    auto make = [&]() -> std::unique_ptr<CRtpDepacketizer> {
      if (r.h265) {
        auto d = std::make_unique<CRtpH265Depacketizer>();
        if (r.sdpSets) d->setParameterSets(vps, sps, pps);
        return d;
      }
      auto d = std::make_unique<CRtpH264Depacketizer>();
      if (r.sdpSets) d->setParameterSets(kSps, kPps);
      return d;
    };
    auto plain = make(), stored = make();
    plain->setKeepDamaged(r.dropOne);
    stored->setKeepDamaged(r.dropOne);
    ASSERT_TRUE(stored->setFrameStorage(front, back));
    Unpacked expected = unpack(*plain, packets);
    ASSERT_EQ(expected.frames.size(), r.frames.size());

    std::vector<std::pair<CMediaFrame, Bytes>> taken;
    size_t seen = 0;
    RtpFrameSink sink = [&](const RtpFrame& f) {
      // An ASSERT in a lambda leaves just the lambda, so later packets are still fed; here it
      // guards the index into expected.
      ASSERT_LT(seen, expected.frames.size());
      EXPECT_EQ(Bytes(f.data.begin(), f.data.end()), expected.frames[seen]) << "frame " << seen;
      EXPECT_EQ(f.key, expected.keys[seen]);
      ASSERT_NE(f.storage, nullptr);
      EXPECT_EQ(f.storage->getBuffer() + front, f.data.data());
      EXPECT_EQ(f.storage->size(), front + f.data.size());
      EXPECT_GE(f.storage->capacity(), front + f.data.size() + back);
      if (!f.damaged) {
        EXPECT_EQ(f.units.size(), splitAnnexB(f.data).size());
      }
      // Every other frame is kept by the reader: its bytes must stay.
      if (seen % 2 == 0) taken.emplace_back(std::move(*f.storage), Bytes(f.data.begin(), f.data.end()));
      ++seen;
    };
    for (const auto& q : packets) stored->input(q, sink);
    stored->flush(sink);
    EXPECT_EQ(seen, expected.frames.size());
    // Checked after the last packet, when later frames have had their chance to overwrite a buffer
    // already given away.
    for (const auto& [frame, bytes] : taken)
      EXPECT_EQ(Bytes(frame.getBuffer() + front, frame.getBuffer() + frame.size()), bytes);
  }
  // Depacketizers that rework a frame at its end keep their own storage.
  CRtpAacDepacketizer aac(AacConfig{});
  EXPECT_FALSE(aac.setFrameStorage(front, back));
  CRtpFragmentDepacketizer fragments;
  EXPECT_FALSE(fragments.setFrameStorage(front, back));
}

TEST(RtpH26x, FrameStorageALetGoFrameLeftServesTheNextFrame)
{
  constexpr size_t front = 36, back = 8;
  CRtpH264Packetizer p;
  Packets packets;
  const std::vector<Bytes> frames = {annexB({nal({0x41}, 3000, 1)}), annexB({nal({0x41}, 2900, 2)}),
                                     annexB({nal({0x41}, 3100, 3)})};
  for (size_t i = 0; i < frames.size(); ++i) {
    Packets one = pack(p, frames[i], static_cast<uint32_t>(3600 * i));
    packets.insert(packets.end(), one.begin(), one.end());
  }
  struct Row {
    const char* name;
    bool keep;  // the reader holds on to every frame it takes
  } rows[] = {{"reader lets go", false}, {"reader keeps", true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    CRtpH264Depacketizer d;
    ASSERT_TRUE(d.setFrameStorage(front, back));
    std::vector<const uint8_t*> buffers;
    std::vector<CMediaFrame> kept;
    size_t seen = 0;
    RtpFrameSink sink = [&](const RtpFrame& f) {
      ASSERT_NE(f.storage, nullptr);
      ASSERT_LT(seen, frames.size());
      EXPECT_EQ(Bytes(f.data.begin(), f.data.end()), frames[seen]);
      buffers.push_back(f.storage->getBuffer());
      // Without keep, taken dies when the sink returns, so its buffer is free before the next
      // frame needs one. With keep, the copy in kept has to hold on to the same buffer, or the
      // addresses could repeat.
      CMediaFrame taken = std::move(*f.storage);
      if (r.keep) kept.push_back(taken);
      ++seen;
    };
    for (const auto& q : packets) d.input(q, sink);
    ASSERT_EQ(seen, frames.size());
    for (size_t k = 1; k < buffers.size(); ++k) {
      if (r.keep) EXPECT_NE(buffers[k], buffers[k - 1]) << "frame " << k;
      else EXPECT_EQ(buffers[k], buffers[k - 1]) << "frame " << k;
    }
    for (size_t k = 0; k < kept.size(); ++k)
      EXPECT_EQ(Bytes(kept[k].getBuffer() + front, kept[k].getBuffer() + kept[k].size()), frames[k]) << "frame " << k;
  }
}
