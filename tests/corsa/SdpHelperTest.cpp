/*
 * Checks what CSdpHelper derives from a description that CSdpParser has already attached: raw
 * parameter sets, encoding kinds, frame rate, sample rate and channels. The parsed sets are
 * written to the caller's buffer, and the key info structure holds pointers and lengths for them.
 * The helper is built on the parser, so attach comes first.
 */
#include "Corsa/Codec/SpsAnalyse.h"
#include "Corsa/Sdp/SdpHelper.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Corsa;

namespace {
// The order of the four m= sections fixes the media indexes 0 to 3 used in the encoding test.
const char* kH264 =
  "v=0\r\ns=x\r\nt=0 0\r\n"
  "m=video 0 RTP/AVP 96\r\n"
  "a=rtpmap:96 H264/90000\r\n"
  "a=fmtp:96 packetization-mode=1; sprop-parameter-sets=Z01AHtoCgL/lwEQAAAMABAAAAwDIPFi6gA==,aO8PyA==; "
  "profile-level-id=4D401E\r\n"
  "a=framerate:29.97\r\n"
  "m=audio 0 RTP/AVP 97\r\n"
  "a=rtpmap:97 MPEG4-GENERIC/48000/2\r\n"
  "m=application 0 RTP/AVP 107\r\n"
  "a=rtpmap:107 stream-assist-frame/90000\r\n"
  "m=application 0 RTP/AVP 108\r\n"
  "a=rtpmap:108 vnd.onvif.metadata/90000\r\n";
const char* kH265 =
  "v=0\r\ns=x\r\nt=0 0\r\n"
  "m=video 0 RTP/AVP 98\r\n"
  "a=rtpmap:98 H265/90000\r\n"
  "a=fmtp:98 sprop-vps=QAEMAf//AWAAAAMAkAAAAwAAAwA/ugJA; "
  "sprop-sps=QgEBAWAAAAMAkAAAAwAAAwA/oAUCAXHy5bpKTC8BaAgAAAMACAAAAwDIQA==; sprop-pps=RAHAc8GJ\r\n";
}  // namespace

TEST(SdpHelper, H264ParameterSetsFromSprop)
{
  CSdpParser p;
  ASSERT_EQ(p.attach(kH264), 0);
  CSdpHelper h(p);
  uint8_t buf[1024] = {};
  H264KeyInfo info;
  ASSERT_GT(h.parseH264Sdp(buf, sizeof buf, info), 0);
  ASSERT_NE(info.sps, nullptr);
  EXPECT_EQ(info.sps[0] & 0x1F, 7);
  EXPECT_EQ(info.pps[0] & 0x1F, 8);
  EXPECT_EQ(info.sps_len, 25 + 1);  // the set plus the zero written after it
  EXPECT_EQ(info.pps_len, 4 + 1);
  EXPECT_EQ(info.sps[info.sps_len - 1], 0);
  uint32_t w = 0, hgt = 0;
  // The trailing zero counted in sps_len is not part of the set, so it is left off.
  ASSERT_EQ(corsa_stmp_H264Analyse(info.sps, info.sps_len - 1, &w, &hgt), 0);
  EXPECT_EQ(w, 640u);
  EXPECT_EQ(hgt, 360u);
  // Too small a buffer fails instead of writing past it.
  uint8_t small[10];
  EXPECT_EQ(h.parseH264Sdp(small, sizeof small, info), -1);
  // The failed call also clears the pointer that the earlier successful call had set.
  EXPECT_EQ(info.sps, nullptr);
  H265KeyInfo none;
  EXPECT_EQ(h.parseH265Sdp(buf, sizeof buf, none), -1);
}

TEST(SdpHelper, H265ParameterSetsFromSprop)
{
  CSdpParser p;
  ASSERT_EQ(p.attach(kH265), 0);
  CSdpHelper h(p);
  uint8_t buf[1024] = {};
  H265KeyInfo info;
  ASSERT_GT(h.parseH265Sdp(buf, sizeof buf, info), 0);
  // An H.265 unit type sits in bits 1 to 6 of the first header byte; 32, 33 and 34 are VPS, SPS
  // and PPS.
  EXPECT_EQ((info.vps[0] >> 1) & 0x3F, 32);
  EXPECT_EQ((info.sps[0] >> 1) & 0x3F, 33);
  EXPECT_EQ((info.pps[0] >> 1) & 0x3F, 34);
  // Eight base64 characters without padding give 6 bytes, so no trailing zero is counted here,
  // unlike in the H.264 lengths.
  EXPECT_EQ(info.pps_len, 6);
  EXPECT_EQ(h.getEncSubType(0), sdpVideoH265);
}

TEST(SdpHelper, EncodingKindsRatesAndChannels)
{
  CSdpParser p;
  ASSERT_EQ(p.attach(kH264), 0);
  CSdpHelper h(p);
  struct Row { int media, sub; uint8_t enc; } rows[] = {
    {0, sdpVideoH264, 2}, {1, sdpAudioAac, 26}, {2, sdpEncAssist, 0}, {3, sdpEncMetadata, 0},
  };
  for (const auto& r : rows) {
    // Starting values that no row expects, so an output left unwritten shows up.
    int sub = -9;
    uint8_t enc = 99;
    EXPECT_EQ(h.getEncSubType(r.media, sub, enc), r.sub) << r.media;
    EXPECT_EQ(sub, r.sub);
    EXPECT_EQ(enc, r.enc) << r.media;
  }
  EXPECT_LT(h.getEncSubType(9), 0);
  EXPECT_NEAR(h.getFps(0), 29.97, 1e-9);
  EXPECT_LE(h.getFps(1), 0);
  EXPECT_EQ(h.getSample(1), 48000);
  EXPECT_EQ(h.getAudioToneNum(1), 2);
  EXPECT_EQ(h.getMediaTotal(), 4);
}
