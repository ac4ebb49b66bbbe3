// A second real sender: GStreamer's payloaders, unpacked by our
// depacketizers into the source's own frames.

#include "support/MissingPeer.h"
#include "Corsa/Codec/Aac.h"
#include "Corsa/Rtp/RtpReceiver.h"

#include "RtpTestSupport.h"
#include "RtpUdpSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace Corsa;

namespace {

// kind steers the whole test: it names the elementary stream to extract, picks the depacketizer
// and decides how frames are compared. A new case needs a kind the test body knows, since anything
// but adts and h264 gets the H.265 depacketizer.
struct GstCase {
  const char* name;
  const char* clip;
  const char* kind;
  const char* pipeline;  // between filesrc and udpsink
};

const GstCase kCases[] = {
  {"H264", "h264_aac.mp4", "h264",
   "h264parse ! video/x-h264,stream-format=byte-stream,alignment=au ! rtph264pay pt=96 mtu=1200"},
  {"H265", "h265_aac.mp4", "hevc",
   "h265parse ! video/x-h265,stream-format=byte-stream,alignment=au ! rtph265pay pt=98 mtu=1200"},
  {"AAC", "h264_aac.mp4", "adts", "aacparse ! rtpmp4gpay pt=97"},
};

class RtpGstreamer : public testing::TestWithParam<GstCase> {};

}  // namespace

TEST_P(RtpGstreamer, WeUnpackWhatGstreamerSends)
{
  const GstCase& c = GetParam();
  if (!RtpTest::haveProgram("gst-launch-1.0")) FLUMEN_SKIP_OR_FAIL() << "GStreamer missing";
  std::string esPath = RtpTest::elementaryStream(c.clip, c.kind);
  if (esPath.empty()) FLUMEN_SKIP_OR_FAIL() << "ffmpeg or media missing";
  auto es = RtpTest::readBytes(esPath);
  std::string kind = c.kind;

  RtpTest::UdpSocket in;
  // Port 0 lets the system choose. Binding before GStreamer starts gives the command its port
  // number and lets early packets queue in the socket.
  ASSERT_TRUE(in.bind(0));
  // A short pause per packet keeps the burst within any socket buffer.
  std::string cmd = "gst-launch-1.0 -q filesrc location=" + esPath + " ! " + c.pipeline +
                    " ! identity sleep-time=300 ! udpsink host=127.0.0.1 sync=false port=" +
                    std::to_string(in.port()) + " 2>&1";
  FILE* gst = popen(cmd.c_str(), "r");
  ASSERT_NE(gst, nullptr);
  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint8_t> buf;
  // The first packet may take up to 20 seconds, as the program has to start; after that 1.5
  // seconds of silence count as the end, because UDP itself signals no end of stream.
  int wait = 20000;
  while (in.recv(buf, wait) > 0) {
    packets.push_back(buf);
    wait = 1500;
  }
  std::string output;
  EXPECT_EQ(RtpTest::closeProgram(gst, output), 0) << output;
  unlink(esPath.c_str());

  std::unique_ptr<CRtpDepacketizer> d;
  std::vector<std::span<const uint8_t>> source;
  if (kind == "adts") {
    // The depacketizer takes its AAC configuration from the first ADTS header, since the RTP
    // payload does not carry those headers. The source frames keep theirs, so it has to write them
    // anew for the bytes to match.
    AdtsHeader h;
    ASSERT_TRUE(parseAdtsHeader(es, h));
    d = std::make_unique<CRtpAacDepacketizer>(h.config);
    for (size_t pos = 0; pos < es.size() && parseAdtsHeader(std::span(es).subspan(pos), h); pos += h.frameSize)
      source.push_back(std::span(es).subspan(pos, h.frameSize));
  } else {
    if (kind == "h264") d = std::make_unique<CRtpH264Depacketizer>();
    else d = std::make_unique<CRtpH265Depacketizer>();
    // These spans point into es, which must stay unchanged until the comparison is over.
    source = RtpTest::accessUnits(es, kind == "hevc");
  }
  CRtpReceiver receiver(std::move(d), 90000, 64);
  std::vector<std::vector<uint8_t>> got;
  RtpFrameSink sink = [&](const RtpFrame& f) { got.emplace_back(f.data.begin(), f.data.end()); };
  for (const auto& p : packets) EXPECT_EQ(receiver.input(p, 0, sink), 0);
  receiver.flush(sink);
  // Loss and bad packets are checked first, so that a wrong frame count below can be told from
  // trouble on the way.
  EXPECT_EQ(receiver.reorder().getLost(), 0u);
  EXPECT_EQ(receiver.depacketizer().getBadPackets(), 0u);
  ASSERT_EQ(got.size(), source.size());
  bool hevc = kind == "hevc";
  for (size_t i = 0; i < got.size(); ++i) {
    if (kind == "adts") {
      ASSERT_EQ(got[i], std::vector<uint8_t>(source[i].begin(), source[i].end())) << "frame " << i;
    } else {
      // h264parse drops the encoder's SEI and may move parameter sets: the
      // other units, in any order, must be the source's.
      auto ours = RtpTest::nalsWithoutDelimiters(got[i], hevc);
      auto theirs = RtpTest::nalsWithoutDelimiters(source[i], hevc);
      // NAL type 6 is SEI in H.264; for H.265 the test is false and nothing is removed. Reading
      // u[0] needs units that are not empty.
      auto isSei = [&](const std::vector<uint8_t>& u) { return !hevc && (u[0] & 0x1F) == 6; };
      std::erase_if(ours, isSei);
      std::erase_if(theirs, isSei);
      // Any strict order will do; sizes first keeps GCC 12's memcmp bounds
      // analysis quiet in Release builds.
      auto order = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
      };
      std::sort(ours.begin(), ours.end(), order);
      std::sort(theirs.begin(), theirs.end(), order);
      ASSERT_EQ(ours, theirs) << "frame " << i;
    }
  }
}

// gtest wants these names unique and free of punctuation, which limits what a case may be called.
INSTANTIATE_TEST_SUITE_P(Clips, RtpGstreamer, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<GstCase>& i) { return std::string(i.param.name); });
