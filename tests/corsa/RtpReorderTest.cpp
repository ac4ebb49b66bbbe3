/*
 * Feeds chosen RTP sequence numbers through CRtpReorderBuffer and checks which packets come out,
 * in what order and with which loss flag. The delivery callback reads the number back from the
 * packet header. A table covers arrival order, then separate buffers cover the time limit and a
 * truncated packet.
 */
#include "Corsa/Rtp/RtpPacket.h"
#include "Corsa/Rtp/RtpReorderBuffer.h"

#include <gtest/gtest.h>

using namespace Corsa;

namespace {
std::vector<uint8_t> packetWithSeq(uint16_t seq)
{
  std::vector<uint8_t> p(13);
  writeRtpHeader(p.data(), false, 96, seq, 0, 1);
  p[12] = static_cast<uint8_t>(seq);
  return p;
}
}  // namespace

TEST(RtpReorder, WindowRestoresOrderAndReportsLoss)
{
  // A true in lost marks the first packet after a gap: with window 3, packets 3, 4 and 5 fill it
  // and 3 comes out flagged for the missing 2. After 11, 40000 counts as behind and is dropped;
  // 40001, its direct successor, restarts the stream.
  struct Row {
    const char* name;
    size_t window;
    std::vector<uint16_t> in;
    std::vector<uint16_t> out;
    std::vector<bool> lost;
  } rows[] = {
    {"in order", 4, {1, 2, 3}, {1, 2, 3}, {false, false, false}},
    {"swap", 4, {1, 3, 2, 4}, {1, 2, 3, 4}, {false, false, false, false}},
    {"duplicate and late", 4, {5, 6, 6, 4, 7}, {5, 6, 7}, {false, false, false}},
    {"gap given up when full", 3, {1, 3, 4, 5}, {1, 3, 4, 5}, {false, true, false, false}},
    {"wrap", 4, {65534, 0, 65535, 1}, {65534, 65535, 0, 1}, {false, false, false, false}},
    {"no window", 0, {1, 3, 2}, {1, 3}, {false, true}},
    {"restart far ahead", 4, {10, 11, 20000, 20001}, {10, 11, 20000, 20001}, {false, false, true, false}},
    {"restart far behind", 4, {10, 11, 40000, 40001, 40002}, {10, 11, 40001, 40002}, {false, false, true, false}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    CRtpReorderBuffer buf(r.window);
    std::vector<uint16_t> out;
    std::vector<bool> lost;
    CRtpReorderBuffer::Deliver d = [&](std::span<const uint8_t> p, bool l) {
      out.push_back(readBe16(p.data() + 2));
      lost.push_back(l);
    };
    for (uint16_t s : r.in) buf.push(packetWithSeq(s), d);
    buf.flush(d);
    EXPECT_EQ(out, r.out);
    EXPECT_EQ(lost, r.lost);
  }
  // A gap that never fills is given up after the maximum delay.
  CRtpReorderBuffer timed(64);
  timed.setMaxDelayUs(50000);
  std::vector<uint16_t> out;
  CRtpReorderBuffer::Deliver d = [&](std::span<const uint8_t> p, bool) { out.push_back(readBe16(p.data() + 2)); };
  timed.push(packetWithSeq(1), d, 0);
  timed.push(packetWithSeq(3), d, 10000);
  // Packet 3 arrived at 10000, so it has waited 30000 of the allowed 50000 here; at 60000 the wait
  // is up.
  timed.poll(40000, d);
  EXPECT_EQ(out, std::vector<uint16_t>{1});
  timed.poll(60000, d);
  EXPECT_EQ(out, (std::vector<uint16_t>{1, 3}));
  EXPECT_EQ(timed.getLost(), 1u);

  CRtpReorderBuffer buf(4);
  int calls = 0;
  // Shorter than the 12-byte fixed RTP header, so it must not reach the callback.
  std::vector<uint8_t> tiny = {0x80, 0x60, 0, 1};
  buf.push(tiny, [&](std::span<const uint8_t>, bool) { ++calls; });
  EXPECT_EQ(calls, 0);
}
