// Motion JPEG (RFC 2435) against ffmpeg: the pictures decoded after a trip
// through RTP, in either direction, are the source's pictures.

#include "support/MissingPeer.h"
#include "Corsa/Rtp/RtpJpeg.h"
#include "Corsa/Rtp/RtpReceiver.h"
#include "Corsa/Sdp/SdpParser.h"

#include "RtpTestSupport.h"
#include "RtpUdpSupport.h"

#include <gtest/gtest.h>

using namespace Corsa;

namespace {

// frames are views into bytes, so bytes must not change once they are set, and a copy of the
// struct would still point into the original.
struct MjpegClip {
  std::string path;
  std::vector<uint8_t> bytes;
  std::vector<std::span<const uint8_t>> frames;
};

// 4:2:0 MJPEG with the standard Huffman tables, the only kind RTP carries.
bool makeClip(MjpegClip& c, const char* extra = "")
{
  if (!RtpTest::haveProgram("ffmpeg")) return false;
  c.path = RtpTest::tempPath("clip.mjpeg");
  std::string cmd = std::string("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=size=320x240:rate=25 "
                                "-t 2 -c:v mjpeg -huffman default -pix_fmt yuvj420p ") + extra + " -f mjpeg " + c.path;
  if (RtpTest::run(cmd) != 0) return false;
  c.bytes = RtpTest::readBytes(c.path);
  size_t start = 0;
  // Splits the stream at each start-of-image mark FF D8, beginning at 2 to pass the first one.
  // Coded picture data cannot imitate it, since JPEG puts a 00 behind an FF data byte. The last
  // frame has no mark after it and is added below the loop.
  for (size_t i = 2; i + 1 < c.bytes.size(); ++i) {
    if (c.bytes[i] == 0xFF && c.bytes[i + 1] == 0xD8) {
      c.frames.push_back(std::span(c.bytes).subspan(start, i - start));
      start = i;
    }
  }
  c.frames.push_back(std::span(c.bytes).subspan(start));
  return true;
}

// Picture checksums ffmpeg computes when it decodes the input.
std::vector<std::string> pictureCrcs(const std::string& input)
{
  std::string out;
  RtpTest::run("ffmpeg -hide_banner -nostdin -v error " + input + " -f framecrc -", &out);
  std::vector<std::string> crcs;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    // The checksum is the last comma-separated field, so timestamps stay out of the comparison.
    // Without a comma rfind gives npos, npos + 1 is 0, and the whole line is kept, so a stray
    // message still spoils the match.
    crcs.push_back(line.substr(line.rfind(',') + 1));
  }
  return crcs;
}

}  // namespace

TEST(RtpJpeg, QuantizationTablesOfAppendixA)
{
  uint8_t l[64], c[64];
  makeJpegTables(50, l, c);
  EXPECT_EQ(l[0], 16);  // Q 50 is the tables as given
  EXPECT_EQ(c[63], 99);
  makeJpegTables(100, l, c);  // clamped to 99: scale 2
  EXPECT_EQ(l[0], 1);
  makeJpegTables(1, l, c);
  // Q 1 scales the 16 by 5000 percent to 800, which is cut to 255. At scale 2 above, the 16 rounds
  // to 0 and is raised to 1, as a quantizer must not be zero.
  EXPECT_EQ(l[0], 255);
}

TEST(RtpJpeg, RefusesWhatRtpCannotCarry)
{
  CRtpJpegPacketizer p;
  auto sink = [](std::span<const uint8_t>) {};
  std::vector<uint8_t> notJpeg = {0x00, 0x01, 0x02, 0x03};
  EXPECT_EQ(p.packetize(notJpeg, 0, sink), -1);
  MjpegClip clip;
  if (!makeClip(clip)) FLUMEN_SKIP_OR_FAIL() << "ffmpeg missing";
  unlink(clip.path.c_str());
  auto f = clip.frames[0];
  // Every truncation fails cleanly until the scan and its EOI are whole.
  for (size_t n = 0; n + 2 < f.size(); n += 97) EXPECT_EQ(p.packetize(f.first(n), 0, sink), -1) << n;
  EXPECT_EQ(p.packetize(f, 0, sink), 0);

  // Fragments lost or repeated: the frame goes, nothing is read past.
  std::vector<std::vector<uint8_t>> packets;
  p.packetize(f, 0, [&](std::span<const uint8_t> q) { packets.emplace_back(q.begin(), q.end()); });
  ASSERT_GE(packets.size(), 2u);
  CRtpJpegDepacketizer d;
  int frames = 0;
  RtpFrameSink count = [&](const RtpFrame&) { ++frames; };
  // The first fragment is left out, so the rest has no beginning and even the flush must yield no
  // frame. The same depacketizer then has to accept a new start.
  for (size_t i = 1; i < packets.size(); ++i) d.input(packets[i], count);
  d.flush(count);
  EXPECT_EQ(frames, 0);
  EXPECT_EQ(d.input(packets[0], count), 0);
  EXPECT_EQ(d.input(packets[0], count), -1);  // same offset twice
}

TEST(RtpJpeg, FfmpegDecodesWhatWeSend)
{
  MjpegClip clip;
  if (!makeClip(clip)) FLUMEN_SKIP_OR_FAIL() << "ffmpeg missing";
  auto expected = pictureCrcs("-f mjpeg -i " + clip.path);
  unlink(clip.path.c_str());
  ASSERT_EQ(expected.size(), clip.frames.size());

  // A pair is needed because RTCP goes to the port after the RTP one.
  uint16_t port = RtpTest::freePortPair();
  ASSERT_NE(port, 0);
  CSdpParser sdp;
  sdp.addConnectionToSession("127.0.0.1", 0, 1, "IN", 0);
  int m = sdp.addMedia(sdpMediaVideo, port, 0, "RTP/AVP", "26", -1);
  sdp.addAttributeToMedia(m, "rtpmap", "26 JPEG/90000");
  std::string sdpPath = RtpTest::tempPath("jpeg.sdp");
  RtpTest::writeFile(sdpPath, sdp.getStream());
  FILE* ff = popen(("timeout 60 ffmpeg -hide_banner -nostdin -v error -protocol_whitelist file,udp,rtp -i " + sdpPath +
                    " -f framecrc - 2>&1").c_str(), "r");
  ASSERT_NE(ff, nullptr);
  // Kept for later: the assertion comes after ffmpeg is closed and the SDP file deleted, so a
  // failure here leaves neither behind.
  bool listening = RtpTest::waitForUdpListener(port, 20000);

  RtpTest::UdpSocket out;
  ASSERT_TRUE(out.bind(0));
  CRtpJpegPacketizer p;
  uint32_t ts = 0;
  for (auto f : clip.frames) {
    ASSERT_EQ(p.packetize(f, ts, [&](std::span<const uint8_t> q) { out.sendTo(port, q); }), 0);
    // 90000 ticks a second at 25 frames a second make 3600 a frame. The pause of 10 ms spreads out
    // the packets, at up to four times real time.
    ts += 3600;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The BYE tells ffmpeg that the stream is over, so that it ends and its output can be read. It
  // goes behind a receiver report, since a compound RTCP packet starts with a report, and is sent
  // three times because UDP may lose it.
  std::vector<uint8_t> bye;
  uint32_t ssrc = p.getSsrc();
  appendRtcpReceiverReport(bye, ssrc);
  appendRtcpBye(bye, std::span(&ssrc, 1));
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    out.sendTo(static_cast<uint16_t>(port + 1), bye);
  }
  std::string output;
  EXPECT_EQ(RtpTest::closeProgram(ff, output), 0) << output;
  unlink(sdpPath.c_str());
  ASSERT_TRUE(listening);
  std::vector<std::string> got;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line))
    if (!line.empty() && line[0] != '#') got.push_back(line.substr(line.rfind(',') + 1));
  EXPECT_EQ(got, expected) << output.substr(0, 1500);
}

TEST(RtpJpeg, WeRebuildWhatFfmpegSends)
{
  MjpegClip clip;
  if (!makeClip(clip, "-q:v 3")) FLUMEN_SKIP_OR_FAIL() << "ffmpeg missing";
  auto expected = pictureCrcs("-f mjpeg -i " + clip.path);
  RtpTest::UdpSocket in;
  ASSERT_TRUE(in.bind(0));
  std::string sdpPath = RtpTest::tempPath("ffjpeg.sdp");
  // The copy codec sends the clip's own JPEG data, not a second encoding, so the pictures can be
  // compared with the source.
  FILE* ff = popen(("ffmpeg -hide_banner -nostdin -v error -readrate 8 -f mjpeg -i " + clip.path +
                    " -c copy -f rtp rtp://127.0.0.1:" + std::to_string(in.port()) + " -sdp_file " + sdpPath + " 2>&1")
                     .c_str(), "r");
  ASSERT_NE(ff, nullptr);
  CRtpReceiver receiver(std::make_unique<CRtpJpegDepacketizer>(), 90000, 16);
  std::vector<uint8_t> rebuilt, buf;
  // Frames laid end to end form an MJPEG stream again, which ffmpeg can decode from a file.
  RtpFrameSink sink = [&](const RtpFrame& f) { rebuilt.insert(rebuilt.end(), f.data.begin(), f.data.end()); };
  int wait = 20000;
  while (in.recv(buf, wait) > 0) {
    EXPECT_EQ(receiver.input(buf, 0, sink), 0);
    wait = 1500;
  }
  receiver.flush(sink);
  std::string output;
  EXPECT_EQ(RtpTest::closeProgram(ff, output), 0) << output;
  unlink(clip.path.c_str());
  std::string sdpText = RtpTest::readFile(sdpPath);
  unlink(sdpPath.c_str());
  CSdpParser sdp;
  ASSERT_EQ(sdp.attach(sdpText.c_str()), 0);
  EXPECT_EQ(sdp.getPayloadType(0), 26);
  EXPECT_EQ(receiver.depacketizer().getDroppedFrames(), 0u);

  std::string rebuiltPath = RtpTest::tempPath("rebuilt.mjpeg");
  RtpTest::writeFile(rebuiltPath, std::string(rebuilt.begin(), rebuilt.end()));
  auto got = pictureCrcs("-f mjpeg -i " + rebuiltPath);
  unlink(rebuiltPath.c_str());
  // Decoded pictures are compared, not bytes: RTP leaves out the JPEG headers and the depacketizer
  // writes new ones, which may differ from the source's.
  EXPECT_EQ(got, expected);
}
