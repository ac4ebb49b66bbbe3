// Our RTP against ffmpeg's: what we send, ffmpeg decodes; what ffmpeg
// sends, we unpack into the source's own frames.

#include "support/MissingPeer.h"
#include "Corsa/Codec/Aac.h"
#include "Corsa/Codec/Base64.h"
#include "Corsa/Codec/ParameterSets.h"
#include "Corsa/Rtp/Rtcp.h"
#include "Corsa/Rtp/RtpPacketizer.h"
#include "Corsa/Rtp/RtpReceiver.h"
#include "Corsa/Sdp/SdpParser.h"

#include "RtpTestSupport.h"
#include "RtpUdpSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

using namespace Corsa;

namespace {

// One row of the test table. The kind decides how the stream is extracted, split into frames,
// described in SDP and packetized, so a new kind needs a branch in describe, framesOf and
// packetizerFor. In each of these the last branch takes whatever is not named.
struct Clip {
  const char* name;
  const char* clip;
  const char* kind;  // elementary stream kind
};

std::string spanB64(const uint8_t* p, size_t n) { return base64Encode({p, n}); }

// SDP for one track sent to 127.0.0.1:port, written with our parser.
std::string describe(const Clip& c, uint16_t port, const std::vector<uint8_t>& es)
{
  // The payload type numbers written here must agree with those in packetizerFor, because the
  // receiver matches packets to the description by that number.
  CSdpParser sdp;
  sdp.addName("Flumen test");
  sdp.addConnectionToSession("127.0.0.1", 0, 1, "IN", 0);
  std::string kind = c.kind;
  if (kind == "h264") {
    H264KeyInfo k;
    EXPECT_EQ(getH264Specific(es.data(), int(es.size()), k), 0);
    int m = sdp.addMedia(sdpMediaVideo, port, 0, "RTP/AVP", "96", -1);
    sdp.addAttributeToMedia(m, "rtpmap", "96 H264/90000");
    // The H.264 lengths are reduced by one before encoding, while the H.265 lengths below are used
    // as they are; the two structures do not count alike.
    std::string fmtp = "96 packetization-mode=1;sprop-parameter-sets=" + spanB64(k.sps, k.sps_len - 1) + "," +
                       spanB64(k.pps, k.pps_len - 1);
    sdp.addAttributeToMedia(m, "fmtp", fmtp.c_str());
  } else if (kind == "hevc") {
    H265KeyInfo k;
    EXPECT_EQ(getH265Specific(es.data(), int(es.size()), k), 0);
    int m = sdp.addMedia(sdpMediaVideo, port, 0, "RTP/AVP", "98", -1);
    sdp.addAttributeToMedia(m, "rtpmap", "98 H265/90000");
    std::string fmtp = "98 sprop-vps=" + spanB64(k.vps, k.vps_len) + ";sprop-sps=" + spanB64(k.sps, k.sps_len) +
                       ";sprop-pps=" + spanB64(k.pps, k.pps_len);
    sdp.addAttributeToMedia(m, "fmtp", fmtp.c_str());
  } else if (kind == "m4v") {
    // config: the headers in front of the first VOP.
    auto first = RtpTest::mpeg4Frames(es).at(0);
    // Stops at the start code 00 00 01 B6. The bound vop + 3 is tested first, so isVop does not
    // read past the end.
    size_t vop = 0;
    auto isVop = [&](size_t i) { return first[i] == 0 && first[i + 1] == 0 && first[i + 2] == 1 && first[i + 3] == 0xB6; };
    while (vop + 3 < first.size() && !isVop(vop)) ++vop;
    std::string hex;
    // Two hex digits and the terminating zero.
    char two[3];
    for (size_t i = 0; i < vop; ++i) {
      snprintf(two, sizeof two, "%02X", first[i]);
      hex += two;
    }
    int m = sdp.addMedia(sdpMediaVideo, port, 0, "RTP/AVP", "96", -1);
    sdp.addAttributeToMedia(m, "rtpmap", "96 MP4V-ES/90000");
    sdp.addAttributeToMedia(m, "fmtp", ("96 profile-level-id=1;config=" + hex).c_str());
  } else if (kind == "alaw") {
    int m = sdp.addMedia(sdpMediaAudio, port, 0, "RTP/AVP", "8", -1);
    sdp.addAttributeToMedia(m, "rtpmap", "8 PCMA/8000");
  } else {
    AdtsHeader h;
    EXPECT_TRUE(parseAdtsHeader(es, h));
    // The configuration is two bytes, sent as four hex digits. AAC LC at 48 kHz in mono, for
    // example, packs type 2, rate index 3 and one channel into 1188.
    auto asc = makeAudioSpecificConfig(h.config);
    char hex[16];
    snprintf(hex, sizeof hex, "%02X%02X", asc[0], asc[1]);
    int m = sdp.addMedia(sdpMediaAudio, port, 0, "RTP/AVP", "97", -1);
    std::string map = "97 MPEG4-GENERIC/" + std::to_string(h.config.sampleRate) + "/" + std::to_string(h.config.channels);
    sdp.addAttributeToMedia(m, "rtpmap", map.c_str());
    // The 13-bit size and 3-bit index describe the AU headers that the AAC packetizer writes. If
    // these numbers and the packetizer disagreed, the receiver would cut the units in the wrong
    // places.
    std::string fmtp = std::string("97 streamtype=5;profile-level-id=1;mode=AAC-hbr;sizelength=13;indexlength=3;"
                                   "indexdeltalength=3;config=") + hex;
    sdp.addAttributeToMedia(m, "fmtp", fmtp.c_str());
  }
  return sdp.getStream();
}

// Frames of the elementary stream with their RTP times.
struct Frames {
  // Views into the elementary stream, not copies: the vector given to framesOf must outlive them
  // and must not be resized.
  std::vector<std::span<const uint8_t>> data;
  // RTP ticks from one frame to the next, in the clock of the codec.
  uint32_t step = 0;
};

Frames framesOf(const Clip& c, const std::vector<uint8_t>& es)
{
  Frames f;
  std::string kind = c.kind;
  if (kind == "m4v") {
    f.data = RtpTest::mpeg4Frames(es);
    // 3600 ticks per picture, which takes the clip to have 25 pictures a second.
    f.step = 90000 / 25;
  } else if (kind == "alaw") {
    // The last piece may be shorter than 160 bytes.
    for (size_t pos = 0; pos < es.size(); pos += 160)
      f.data.push_back(std::span(es).subspan(pos, std::min<size_t>(160, es.size() - pos)));
    f.step = 160;  // 20 ms at 8 kHz
  } else if (kind == "adts") {
    size_t pos = 0;
    AdtsHeader h;
    // Ends at the first header that does not parse or at a frame that runs past the end, so a
    // cut-off tail is not counted as a frame.
    while (pos < es.size() && parseAdtsHeader(std::span(es).subspan(pos), h) && h.frameSize <= es.size() - pos) {
      f.data.push_back(std::span(es).subspan(pos, h.frameSize));
      pos += h.frameSize;
    }
    // An AAC frame has 1024 samples, and its RTP clock is the sample rate.
    f.step = 1024;
  } else {
    f.data = RtpTest::accessUnits(es, kind == "hevc");
    f.step = 90000 / 25;
  }
  return f;
}

// Only the AAC case looks into the stream: it needs the sample rate from the first ADTS header as
// the RTP clock.
std::unique_ptr<CRtpPacketizer> packetizerFor(const Clip& c, const std::vector<uint8_t>& es)
{
  std::string kind = c.kind;
  if (kind == "h264") return std::make_unique<CRtpH264Packetizer>(96);
  if (kind == "hevc") return std::make_unique<CRtpH265Packetizer>(98);
  if (kind == "alaw") return std::make_unique<CRtpAudioPacketizer>(8, 8000, 8);
  if (kind == "m4v") return std::make_unique<CRtpFragmentPacketizer>(96);
  AdtsHeader h;
  parseAdtsHeader(es, h);
  return std::make_unique<CRtpAacPacketizer>(97, h.config.sampleRate);
}

// One H.264 clip serves three rows: its video, its audio and an MPEG-4 stream. The first column
// becomes part of the test's name, so it has to be unique and made of letters and digits.
const Clip kClips[] = {
  {"H264", "h264_aac.mp4", "h264"},
  {"H265", "h265_aac.mp4", "hevc"},
  {"AAC", "h264_aac.mp4", "adts"},
  {"PCMA", "g711a.wav", "alaw"},
  {"MPEG4", "h264_aac.mp4", "m4v"},
};

class RtpFfmpeg : public testing::TestWithParam<Clip> {};

}  // namespace

// We packetize, ffmpeg receives with the SDP our parser wrote and decodes.
TEST_P(RtpFfmpeg, FfmpegDecodesWhatWeSend)
{
  const Clip& c = GetParam();
  std::string esPath = RtpTest::elementaryStream(c.clip, c.kind);
  if (esPath.empty()) FLUMEN_SKIP_OR_FAIL() << "ffmpeg or media missing";
  // The stream is held in memory from here on, so the file can go at once. The other test keeps it
  // longer, because there ffmpeg reads it.
  auto es = RtpTest::readBytes(esPath);
  unlink(esPath.c_str());
  Frames frames = framesOf(c, es);
  ASSERT_GT(frames.data.size(), 50u);

  // RTP goes to this port and RTCP to the next one up, so both must be free.
  uint16_t port = RtpTest::freePortPair();
  ASSERT_NE(port, 0);
  std::string sdpPath = RtpTest::tempPath("ours.sdp");
  RtpTest::writeFile(sdpPath, describe(c, port, es));
  // ffmpeg opens UDP and RTP from within a local SDP file, and it refuses such nested protocols
  // unless they are listed. The timeout ends the run even if the BYE gets lost.
  std::string cmd = "timeout 60 ffmpeg -hide_banner -nostdin -v error -protocol_whitelist file,udp,rtp"
                    " -reorder_queue_size 0 -i " + sdpPath + " -f framecrc -";
  // Error messages join the frame list in one pipe, so both can be told apart line by line below.
  FILE* ff = popen((cmd + " 2>&1").c_str(), "r");
  ASSERT_NE(ff, nullptr);
  // Packets sent before ffmpeg has opened its socket would be lost. The result is checked only
  // after the program has been closed, so that a failure can show its output.
  bool listening = RtpTest::waitForUdpListener(port, 20000);

  RtpTest::UdpSocket out;
  ASSERT_TRUE(out.bind(0));
  auto packetizer = packetizerFor(c, es);
  size_t packets = 0;
  RtpPacketSink sink = [&](std::span<const uint8_t> p) {
    out.sendTo(port, p);
    // Pace the burst so that ffmpeg's socket buffer never overflows.
    if (++packets % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
  };
  uint32_t ts = 0;
  for (auto f : frames.data) {
    // One packetizer handles the whole stream, so sequence numbers run on from frame to frame,
    // while the time stamp advances by a fixed step.
    ASSERT_EQ(packetizer->packetize(f, ts, sink), 0);
    ts += frames.step;
    // About four times real time: ffmpeg reads while it still probes.
    std::this_thread::sleep_for(std::chrono::microseconds(frames.step == 3600 ? 10000 : 4000));
  }
  // A BYE on the RTCP port ends ffmpeg's input.
  std::vector<uint8_t> rtcp;
  // Taken after the last frame, so the report carries the final time stamp and counts.
  RtcpSenderInfo info{rtcpNtpFromUnixMicros(1700000000000000ull), packetizer->getLastTimestamp(),
                      packetizer->getPacketCount(), packetizer->getOctetCount()};
  // A compound RTCP packet has to begin with a report, followed by the CNAME, so the BYE cannot be
  // sent alone.
  appendRtcpSenderReport(rtcp, packetizer->getSsrc(), info);
  appendRtcpCname(rtcp, packetizer->getSsrc(), "flumen@test");
  uint32_t ssrc = packetizer->getSsrc();
  appendRtcpBye(rtcp, std::span(&ssrc, 1));
  // UDP may drop a packet, so the BYE is sent three times. The pause before the first one gives
  // ffmpeg time to read the media still waiting in its socket.
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    out.sendTo(static_cast<uint16_t>(port + 1), rtcp);
  }

  std::string output;
  // Waits for ffmpeg to end, so it has to come after the BYE.
  int rc = RtpTest::closeProgram(ff, output);
  unlink(sdpPath.c_str());
  ASSERT_TRUE(listening) << output;
  EXPECT_EQ(rc, 0) << output.substr(0, 2000);
  size_t decoded = 0, errors = 0;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    // A framecrc line starts with the stream index, which is 0 for the only stream, and has
    // comma-separated fields. Anything else that is not a comment line counts as a message from
    // ffmpeg.
    if (line[0] == '0' && line.find(',') != std::string::npos) ++decoded;
    else { ++errors; ADD_FAILURE() << "ffmpeg: " << line; }
  }
  EXPECT_EQ(errors, 0u) << output.substr(0, 2000);
  // Decoders may hold back or merge a frame at the very ends; nothing else may go.
  EXPECT_GE(decoded + 2, frames.data.size()) << output.substr(0, 2000);
}

// ffmpeg packetizes the same stream; we unpack it and compare frame by frame.
TEST_P(RtpFfmpeg, WeUnpackWhatFfmpegSends)
{
  const Clip& c = GetParam();
  std::string esPath = RtpTest::elementaryStream(c.clip, c.kind);
  if (esPath.empty()) FLUMEN_SKIP_OR_FAIL() << "ffmpeg or media missing";
  auto es = RtpTest::readBytes(esPath);
  Frames frames = framesOf(c, es);

  RtpTest::UdpSocket in;
  // Bound before ffmpeg starts, so that its first packets find an open socket and the port number
  // can go into the command.
  ASSERT_TRUE(in.bind(0));
  std::string sdpPath = RtpTest::tempPath("ff.sdp");
  // ffmpeg's AAC packetizer wants the clip's global header: it reads the
  // source clip, whose ADTS form is what we compare with.
  std::string kind = c.kind;
  std::string input = kind == "adts"   ? "-i " + RtpTest::mediaPath(c.clip) + " -map 0:a"
                      : kind == "alaw" ? "-f alaw -ar 8000 -ac 1 -i " + esPath
                                       : "-f " + kind + " -i " + esPath;
  std::string cmd = "ffmpeg -hide_banner -nostdin -v error -readrate 8 " + input +
                    " -c copy -f rtp -pkt_size 1200 rtp://127.0.0.1:" + std::to_string(in.port()) +
                    " -sdp_file " + sdpPath;
  FILE* ff = popen((cmd + " 2>&1").c_str(), "r");
  ASSERT_NE(ff, nullptr);
  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint8_t> buf;
  // First packet may take ffmpeg's start-up; afterwards silence means the end.
  int wait = 20000;
  while (in.recv(buf, wait) > 0) {
    packets.push_back(buf);
    wait = 1500;
  }
  std::string output;
  EXPECT_EQ(RtpTest::closeProgram(ff, output), 0) << output;
  // ffmpeg has ended by now, so its input is no longer needed and the SDP file it wrote is
  // complete.
  unlink(esPath.c_str());
  std::string sdpText = RtpTest::readFile(sdpPath);
  unlink(sdpPath.c_str());

  CSdpParser sdp;
  ASSERT_EQ(sdp.attach(sdpText.c_str()), 0) << sdpText;
  uint32_t rate = 0;
  // The depacketizer is chosen from ffmpeg's own description of the first media, which also
  // supplies the clock rate for the receiver.
  auto depacketizer = createRtpDepacketizer(sdp, 0, &rate);
  ASSERT_NE(depacketizer, nullptr) << sdpText;
  CRtpReceiver receiver(std::move(depacketizer), rate, 64);
  std::vector<std::vector<uint8_t>> got;
  RtpFrameSink sink = [&](const RtpFrame& f) { got.emplace_back(f.data.begin(), f.data.end()); };
  // A made-up clock that moves on by 1000 with each packet, so the outcome does not depend on when
  // the packets really arrived.
  uint64_t now = 0;
  for (const auto& p : packets) EXPECT_EQ(receiver.input(p, now += 1000, sink), 0);
  // Releases what the receiver still holds; the frame list is complete only after this.
  receiver.flush(sink);
  // With no packet missing, a difference found below comes from unpacking and not from the
  // network.
  EXPECT_EQ(receiver.reorder().getLost(), 0u);

  if (kind == "alaw" || kind == "m4v") {
    // ffmpeg cuts raw audio its own way, and may leave the MPEG-4 headers
    // to the SDP: compare the bytes after them.
    std::vector<uint8_t> joined;
    for (const auto& g : got) joined.insert(joined.end(), g.begin(), g.end());
    if (kind == "m4v") {
      auto vop = [](const std::vector<uint8_t>& b) {
        // Returns the position of the first VOP, or the full size if there is none, which leaves
        // an empty range to compare.
        for (size_t i = 0; i + 3 < b.size(); ++i)
          if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0xB6) return i;
        return b.size();
      };
      EXPECT_EQ(std::vector<uint8_t>(joined.begin() + vop(joined), joined.end()),
                std::vector<uint8_t>(es.begin() + vop(es), es.end()));
      EXPECT_EQ(got.size(), frames.data.size());
    } else {
      EXPECT_EQ(joined, es);
    }
    return;
  }
  bool video = kind != "adts";
  // ffmpeg's AAC packetizer keeps its last buffered unit back at the end.
  ASSERT_LE(got.size(), frames.data.size());
  // Together with the check above this makes the video count exact, while audio may be one short:
  // for 200 source frames, 199 or 200 pass.
  ASSERT_GE(got.size() + (video ? 0 : 1), frames.data.size());
  bool hevc = std::string(c.kind) == "hevc";
  for (size_t i = 0; i < got.size(); ++i) {
    if (video) {
      // Pictures are compared unit by unit with delimiters removed, so a delimiter present on one
      // side only is no difference.
      auto ours = RtpTest::nalsWithoutDelimiters(got[i], hevc);
      auto source = RtpTest::nalsWithoutDelimiters(frames.data[i], hevc);
      ASSERT_EQ(ours.size(), source.size()) << "frame " << i;
      for (size_t k = 0; k < ours.size(); ++k)
        ASSERT_TRUE(ours[k] == source[k]) << "frame " << i << " unit " << k << " sizes " << ours[k].size() << " / "
                                          << source[k].size();
    } else {
      // AAC frames are compared whole, including the ADTS header that the depacketizer put back in
      // front.
      ASSERT_EQ(got[i], std::vector<uint8_t>(frames.data[i].begin(), frames.data[i].end())) << "frame " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, RtpFfmpeg, testing::ValuesIn(kClips),
                         [](const testing::TestParamInfo<Clip>& i) { return std::string(i.param.name); });
