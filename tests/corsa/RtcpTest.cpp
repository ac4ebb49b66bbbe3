/*
 * Tests writing and parsing of compound RTCP packets, and the receive statistics that feed report
 * blocks. The first test appends four packets to one buffer, parses them back, then tries
 * shortened and falsified copies. The second feeds hand-made arrival times to the statistics, so
 * that loss, jitter and delay can be worked out on paper.
 */
#include "Corsa/Rtp/Rtcp.h"
#include "Corsa/Rtp/RtpPacket.h"

#include <gtest/gtest.h>

using namespace Corsa;

TEST(Rtcp, CompoundRoundTrip)
{
  std::vector<uint8_t> out;
  RtcpSenderInfo info{rtcpNtpFromUnixMicros(1'700'000'000'500'000ull), 90000, 10, 12000};
  RtcpReportBlock block;
  block.ssrc = 0xAABBCCDD;
  block.fractionLost = 25;
  block.cumulativeLost = -3;  // duplicates can make it negative
  block.highestSequence = 0x10005;
  block.jitter = 77;
  block.lastSr = 0x12345678;
  // The unit is 1/65536 s, so this is one second.
  block.delaySinceLastSr = 65536;
  ASSERT_TRUE(appendRtcpSenderReport(out, 0x01020304, info, std::span(&block, 1)));
  ASSERT_TRUE(appendRtcpCname(out, 0x01020304, "cam@10.0.0.1"));
  uint32_t ssrc = 0x01020304;
  ASSERT_TRUE(appendRtcpBye(out, std::span(&ssrc, 1), "stop"));
  ASSERT_TRUE(appendRtcpReceiverReport(out, 0x55, {}));
  EXPECT_EQ(out.size() % 4, 0u);

  std::vector<RtcpPacket> packets;
  ASSERT_TRUE(parseRtcpCompound(out, packets));
  ASSERT_EQ(packets.size(), 4u);
  EXPECT_EQ(packets[0].type, rtcpSR);
  EXPECT_EQ(packets[0].ssrc, 0x01020304u);
  EXPECT_EQ(packets[0].sender.ntp, info.ntp);
  EXPECT_EQ(packets[0].sender.octetCount, 12000u);
  ASSERT_EQ(packets[0].reports.size(), 1u);
  EXPECT_EQ(packets[0].reports[0].cumulativeLost, -3);
  EXPECT_EQ(packets[0].reports[0].fractionLost, 25);
  EXPECT_EQ(packets[0].reports[0].lastSr, 0x12345678u);
  EXPECT_EQ(packets[1].cname, "cam@10.0.0.1");
  EXPECT_EQ(packets[2].type, rtcpBYE);
  EXPECT_EQ(packets[2].sources, std::vector<uint32_t>{0x01020304});
  EXPECT_EQ(packets[2].reason, "stop");
  EXPECT_EQ(packets[3].type, rtcpRR);
  // NTP: 1970 is 2208988800 s after 1900; half a second is 2^31.
  EXPECT_EQ(info.ntp >> 32, 1'700'000'000ull + 2208988800ull);
  EXPECT_EQ(info.ntp & 0xFFFFFFFF, 0x80000000ull);

  // Every cut of the compound either parses a prefix or fails; never reads past.
  for (size_t n = 0; n < out.size(); ++n) {
    std::vector<uint8_t> cut(out.begin(), out.begin() + n);
    std::vector<RtcpPacket> p;
    if (parseRtcpCompound(cut, p)) {
      // The last packet is incomplete in each cut, so a successful parse can return three packets
      // at most.
      EXPECT_LT(p.size(), 4u);
    }
  }
  std::vector<uint8_t> lying = out;
  // The length counts 32-bit words minus one, so 255 claims 1024 bytes, far more than the whole
  // compound has.
  lying[3] = 0xFF;  // length beyond the data
  EXPECT_FALSE(parseRtcpCompound(lying, packets));
}

TEST(Rtcp, ReceiveStatisticsFillReportBlock)
{
  CRtpReceiveStats s(8000);
  // 0xFFFE, 0xFFFF, 0, 2, 3 (1 lost, sequence wraps); 20 ms packets on time.
  uint16_t seqs[] = {0xFFFE, 0xFFFF, 0, 2, 3};
  uint32_t ts[] = {0, 160, 320, 640, 800};
  uint64_t arrival[] = {0, 20000, 40000, 80000, 100000};
  for (int i = 0; i < 5; ++i) s.update(seqs[i], ts[i], arrival[i]);
  s.onSenderReport(0x0000123456780000ull, 50000);
  // Sequence numbers 0xFFFE to 0x10003 make 6 expected packets, of which 5 came. The middle 32
  // bits of the sender's NTP time become lastSr, and 100000 us is 6553.6 units of 1/65536 s, cut
  // to 6553.
  RtcpReportBlock b = s.makeReportBlock(9, 150000);
  EXPECT_EQ(b.ssrc, 9u);
  EXPECT_EQ(b.highestSequence, 0x10003u);
  EXPECT_EQ(b.cumulativeLost, 1);
  EXPECT_EQ(b.fractionLost, 256 / 6);  // 1 of 6 expected
  EXPECT_EQ(b.jitter, 0u);             // perfectly regular
  EXPECT_EQ(b.lastSr, 0x12345678u);
  EXPECT_EQ(b.delaySinceLastSr, 6553u);  // 0.1 s
  // Next interval without loss.
  s.update(4, 960, 120000);
  // The fraction covers only the time since the previous report block, so making a block starts a
  // new interval.
  EXPECT_EQ(s.makeReportBlock(9, 200000).fractionLost, 0);
  // Late arrivals show up as jitter.
  s.update(5, 1120, 400000);
  EXPECT_GT(s.getJitter(), 0u);
}
