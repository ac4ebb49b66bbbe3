/*
 * Checks the codec helpers against fixed byte strings and, where ffmpeg and the media clips are
 * present, against streams ffmpeg has written. Parameter sets are found in a stream, cleared of
 * emulation prevention bytes where the parser needs it, and then parsed for size and frame rate.
 * AAC configurations and ADTS headers are written and read back, so both directions have to agree.
 * Several helpers come in a lenient and a strict form, and the tests pin down where the two
 * differ.
 */
#include "support/MissingPeer.h"
#include "Corsa/Codec/Aac.h"
#include "Corsa/Codec/Base64.h"
#include "Corsa/Codec/NalUnits.h"
#include "Corsa/Codec/ParameterSets.h"
#include "Corsa/Codec/SpsAnalyse.h"

#include "RtpTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>

using namespace Corsa;

namespace {
// A failed decode marks the test as failed but does not stop it; the caller goes on with whatever
// is in the vector. The decoder used here has its own test further down.
std::vector<uint8_t> b64(const char* s)
{
  std::vector<uint8_t> v;
  EXPECT_TRUE(base64Decode(s, v));
  return v;
}
}  // namespace

TEST(CodecSps, H264FromRealEncoder)
{
  // x264, Main profile 640x360 at 25 fps (the test clips' SPS).
  auto sps = b64("Z01AHtoCgL/lwEQAAAMABAAAAwDIPFi6gA==");
  H264SpsData d;
  ASSERT_TRUE(parseH264Sps(sps, d));
  EXPECT_EQ(d.width, 640u);
  EXPECT_EQ(d.height, 360u);
  EXPECT_DOUBLE_EQ(d.fps, 25.0);
  // 77 is the Main profile, and level_idc is ten times the level, so 30 means level 3.0.
  EXPECT_EQ(d.profile_idc, 77);
  EXPECT_EQ(d.level_idc, 30);
  uint32_t w = 0, h = 0, fps = 0;
  EXPECT_EQ(corsa_stmp_H264Analyse(sps.data(), int(sps.size()), &w, &h, &fps), 0);
  EXPECT_EQ(fps, 25u);
}

TEST(CodecSps, H265FromRealEncoder)
{
  // The emulation prevention bytes are taken out first, since each one would move all later bit
  // fields by 8 bits. The H.264 calls in these tests pass their set as it stands.
  auto sps = removeEmulationPrevention(b64("QgEBAWAAAAMAkAAAAwAAAwA/oAUCAXHy5bpKTC8BaAgAAAMACAAAAwDIQA=="));
  uint32_t w = 0, h = 0, fps = 0;
  H265SpsInfo info{};
  ASSERT_EQ(corsa_stmp_H265Analyse(sps.data(), int(sps.size()), &w, &h, &info, &fps), 0);
  EXPECT_EQ(w, 640u);
  EXPECT_EQ(h, 360u);
  EXPECT_EQ(fps, 25u);
  EXPECT_EQ(info.general_profile_space, 0);
  EXPECT_EQ(info.general_tier_flag, 0);
  EXPECT_EQ(info.general_profile_idc, 1);  // Main
  // The first flag is the top bit, so 0x60000000 sets flags 1 and 2: the stream fits Main and Main
  // 10 decoders.
  EXPECT_EQ(info.general_profile_compatibility_flags, 0x60000000u);
  // H.265 stores thirty times the level, so 63 is level 2.1.
  EXPECT_EQ(info.general_level_idc, 63);
  EXPECT_EQ(info.chromaFormat, 1);
  EXPECT_EQ(info.bitDepthLumaMinus8, 0);
  EXPECT_EQ(info.bitDepthChromaMinus8, 0);
  EXPECT_EQ(info.temporalIdNested, 1);
  // The field is 48 bits wide, so the shift by 44 leaves its first four flags. 0x9 is binary 1001:
  // the first (progressive) and the fourth (frame-only) are set.
  EXPECT_EQ(info.general_constraint_indicator_flags >> 44, 0x9u);  // progressive, frame-only
}

TEST(CodecSps, TruncatedAndWrongUnitsFail)
{
  auto h264 = b64("Z01AHtoCgL/lwEQAAAMABAAAAwDIPFi6gA==");
  auto h265 = removeEmulationPrevention(b64("QgEBAWAAAAMAkAAAAwAAAwA/oAUCAXHy5bpKTC8BaAgAAAMACAAAAwDIQA=="));
  uint32_t w, h;
  H265SpsInfo info;
  // Cut anywhere before the picture size (and its cropping, which ends in
  // byte 9 of the H.264 set): a failure, never a read past the end.
  for (size_t n = 0; n < 9; ++n) {
    EXPECT_EQ(corsa_stmp_H264Analyse(h264.data(), int(n), &w, &h), -1) << n;
    EXPECT_EQ(corsa_stmp_H265Analyse(h265.data(), int(n), &w, &h, &info), -1) << n;
  }
  // Both sets are complete here, so only the wrong unit type can cause the failure, not a missing
  // byte.
  EXPECT_EQ(corsa_stmp_H264Analyse(h265.data(), int(h265.size()), &w, &h), -1);
  EXPECT_EQ(corsa_stmp_H265Analyse(h264.data(), int(h264.size()), &w, &h, &info), -1);
}

TEST(CodecNal, EmulationPreventionRemoval)
{
  struct Row { std::vector<uint8_t> in, out; } rows[] = {
    {{0x00, 0x00, 0x03, 0x01}, {0x00, 0x00, 0x01}},
    {{0x00, 0x00, 0x03, 0x00, 0x00, 0x03}, {0x00, 0x00, 0x00, 0x00}},
    {{0x00, 0x03, 0x00}, {0x00, 0x03, 0x00}},
    {{0x00, 0x00, 0x00, 0x03, 0x03}, {0x00, 0x00, 0x00, 0x03}},
  };
  // Only a 3 after two zeros is dropped, and the count of zeros starts again after it. In the
  // second row both 3s go and four zeros remain; in the third a single zero comes before the 3, so
  // it stays.
  for (const auto& r : rows) EXPECT_EQ(removeEmulationPrevention(r.in), r.out);
  uint8_t small[2];
  NalBuffer b{small, 0, sizeof small};
  uint8_t in[] = {1, 2, 3};
  // Three output bytes do not fit into the two of the buffer, so the call fails instead of cutting
  // the unit short.
  EXPECT_EQ(emulated_prevention(in, 3, &b), -1);
  NalBuffer none{nullptr, 0, 0};
  EXPECT_EQ(emulated_prevention(in, 3, &none), -1);
}

TEST(CodecNal, ParameterSetSearchInKeyFrame)
{
  // AUD (3-byte start), SPS, PPS (4-byte starts), IDR slice.
  std::vector<uint8_t> f = {0, 0, 1, 0x09, 0x10, 0, 0, 0, 1, 0x67, 0x4D, 0x40, 0x1E,
                            0, 0, 0, 1, 0x68, 0xEF, 0x0F, 0, 0, 1, 0x65, 0x88, 0x84};
  H264KeyInfo k;
  int svc = -1;
  ASSERT_EQ(getH264Specific(f.data(), int(f.size()), k, &svc), 0);
  // The first unit ends at byte 4 and the 4-byte start code fills 5 to 8, so the SPS begins at 9.
  // In the same way the PPS begins at 17.
  EXPECT_EQ(k.sps, f.data() + 9);
  // An H.264 set with another unit after it is counted one byte too long, taking in the first zero
  // of the next start code. A caller that needs the exact set has to subtract 1. The H.265 lengths
  // below are exact.
  EXPECT_EQ(k.sps_len, 4 + 1);
  EXPECT_EQ(k.pps, f.data() + 17);
  EXPECT_EQ(k.pps_len, 3 + 1);
  EXPECT_EQ(svc, 0);
  // A set that ends the payload is counted exactly.
  std::vector<uint8_t> tail = {0, 0, 1, 0x68, 0xEF, 0, 0, 1, 0x67, 0x4D, 0x40};
  ASSERT_EQ(getH264Specific(tail.data(), int(tail.size()), k), 0);
  EXPECT_EQ(k.sps_len, 3);
  std::vector<uint8_t> noPps = {0, 0, 1, 0x67, 0x4D, 0, 0, 1, 0x65, 0x88};
  EXPECT_EQ(getH264Specific(noPps.data(), int(noPps.size()), k), -1);
  // The buffer does hold an SPS, and k still had one from the call before; a failed search must
  // leave neither pointer behind.
  EXPECT_EQ(k.sps, nullptr);

  std::vector<uint8_t> h = {0, 0, 0, 1, 0x40, 0x01, 0x0C, 0, 0, 0, 1, 0x42, 0x01, 0x01,
                            0, 0, 1, 0x44, 0x01, 0xC0, 0, 0, 1, 0x26, 0x01, 0xAF};
  H265KeyInfo hk;
  ASSERT_EQ(getH265Specific(h.data(), int(h.size()), hk), 0);
  EXPECT_EQ(hk.vps, h.data() + 4);
  EXPECT_EQ(hk.vps_len, 3);
  EXPECT_EQ(hk.sps_len, 3);
  EXPECT_EQ(hk.pps_len, 3);
}

TEST(CodecNal, ParameterSetsOfRealStreams)
{
  struct Row { const char* clip; const char* kind; } rows[] = {{"h264_aac.mp4", "h264"}, {"h265_aac.mp4", "hevc"}};
  for (const auto& r : rows) {
    std::string es = RtpTest::elementaryStream(r.clip, r.kind);
    if (es.empty()) FLUMEN_SKIP_OR_FAIL() << "ffmpeg or media missing";
    auto bytes = RtpTest::readBytes(es);
    // The file is deleted as soon as its bytes are in memory, so a failing ASSERT below leaves
    // nothing on disk.
    unlink(es.c_str());
    uint32_t w = 0, h = 0, fps = 0;
    if (std::string(r.kind) == "h264") {
      H264KeyInfo k;
      ASSERT_EQ(getH264Specific(bytes.data(), int(bytes.size()), k), 0);
      // The 1 taken off is the extra byte that getH264Specific counts when another unit follows
      // the set.
      ASSERT_EQ(corsa_stmp_H264Analyse(k.sps, k.sps_len - 1, &w, &h, &fps), 0);
    } else {
      H265KeyInfo k;
      ASSERT_EQ(getH265Specific(bytes.data(), int(bytes.size()), k), 0);
      auto sps = removeEmulationPrevention({k.sps, size_t(k.sps_len)});
      H265SpsInfo info;
      ASSERT_EQ(corsa_stmp_H265Analyse(sps.data(), int(sps.size()), &w, &h, &info, &fps), 0);
    }
    EXPECT_EQ(w, 640u) << r.kind;
    EXPECT_EQ(h, 360u) << r.kind;
    EXPECT_EQ(fps, 25u) << r.kind;
  }
}

TEST(CodecAac, AudioSpecificConfigForms)
{
  AacConfig c;
  auto asc = b64("EYhW5QA=");  // ffmpeg's "config=118856E500": LC 48 kHz mono + SBR signalling
  ASSERT_TRUE(parseAudioSpecificConfig(asc, c));
  EXPECT_EQ(c.objectType, 2);
  EXPECT_EQ(c.sampleRate, 48000);
  EXPECT_EQ(c.channels, 1);
  // The signalling after the first two bytes is not written back. Object type 2 in 5 bits, rate
  // index 3 in 4 bits and 1 channel in 4 bits, then three zero bits, give 00010001 10001000, or
  // 0x11 0x88.
  EXPECT_EQ(makeAudioSpecificConfig(c), (std::vector<uint8_t>{0x11, 0x88}));
  // Index 15 means that the rate follows as a 24-bit number. 37800 is not in the rate table, so
  // this is the only way to store it.
  AacConfig odd{2, 15, 37800, 2};
  auto explicitRate = makeAudioSpecificConfig(odd);
  ASSERT_TRUE(parseAudioSpecificConfig(explicitRate, c));
  EXPECT_EQ(c.sampleRate, 37800);
  EXPECT_EQ(c.channels, 2);
  EXPECT_FALSE(parseAudioSpecificConfig(std::vector<uint8_t>{0x11}, c));
  struct Rate { int hz, index; } rates[] = {{96000, 0}, {48000, 3}, {44100, 4}, {8000, 11}, {7350, 12}, {12345, 11}};
  // 12345 Hz is in no table and falls back to 11, the index of 8000 Hz.
  for (auto r : rates) EXPECT_EQ(getAAcSampleType(r.hz), r.index) << r.hz;
}

TEST(CodecAac, AdtsAgainstFfmpeg)
{
  std::string es = RtpTest::elementaryStream("h264_aac.mp4", "adts");
  if (es.empty()) FLUMEN_SKIP_OR_FAIL() << "ffmpeg or media missing";
  auto bytes = RtpTest::readBytes(es);
  unlink(es.c_str());
  size_t pos = 0, frames = 0;
  while (pos < bytes.size()) {
    AdtsHeader h;
    ASSERT_TRUE(parseAdtsHeader(std::span(bytes).subspan(pos), h)) << pos;
    // The next step starts at pos + frameSize, so a frame that claims more than is left has to
    // stop the loop here. A size of zero would loop forever, but the parser refuses lengths below
    // the header size, as checked after the loop.
    ASSERT_LE(pos + h.frameSize, bytes.size());
    EXPECT_EQ(h.config.sampleRate, 48000);
    EXPECT_EQ(h.config.channels, 1);
    EXPECT_EQ(h.config.objectType, 2);
    // Our header for the same raw frame is byte-identical to ffmpeg's.
    uint8_t ours[adtsHeaderSize];
    // The writer takes the size of the raw frame and adds the header itself, so the header read
    // from the stream is subtracted first.
    ASSERT_TRUE(writeAdtsHeader(h.config, h.frameSize - h.headerSize, ours));
    EXPECT_EQ(0, memcmp(ours, bytes.data() + pos, 7));
    pos += h.frameSize;
    ++frames;
  }
  // Without this an empty stream would pass, because the loop body would never run.
  EXPECT_GT(frames, 100u);
  uint8_t bad[7] = {0xFF, 0xF1, 0x50, 0x80, 0x00, 0x1F, 0xFC};  // length 0 < header
  AdtsHeader h;
  EXPECT_FALSE(parseAdtsHeader(bad, h));
}

TEST(CodecAac, AdtsHeaderRoundTripAndLimits)
{
  struct Case { int rate, channels; uint8_t asc0, asc1; };
  // AudioSpecificConfig of AAC LC at common rates.
  const Case cases[] = {{48000, 1, 0x11, 0x88}, {44100, 2, 0x12, 0x10}, {8000, 1, 0x15, 0x88}, {16000, 2, 0x14, 0x10}};
  for (const Case& c : cases) {
    AacConfig config;
    const uint8_t asc[2] = {c.asc0, c.asc1};
    ASSERT_TRUE(parseAudioSpecificConfig(asc, config));
    EXPECT_EQ(config.sampleRate, c.rate);
    EXPECT_EQ(config.channels, c.channels);
    EXPECT_EQ(makeAudioSpecificConfig(config), (std::vector<uint8_t>{c.asc0, c.asc1}));
    uint8_t header[adtsHeaderSize];
    ASSERT_TRUE(writeAdtsHeaderExact(config, 300, header));
    AdtsHeader parsed;
    ASSERT_TRUE(parseAdtsHeader(header, parsed));
    // 300 payload bytes and the 7 of the header: the length field counts both.
    EXPECT_EQ(parsed.frameSize, 307u);
    EXPECT_EQ(parsed.config.sampleRate, c.rate);
    EXPECT_EQ(parsed.config.channels, c.channels);
    EXPECT_EQ(parsed.config.objectType, 2);
  }
  AacConfig config;
  uint8_t header[adtsHeaderSize];
  // The 13-bit length counts the header: the largest payload is 8184 bytes.
  EXPECT_TRUE(writeAdtsHeader(config, adtsMaxFrameSize - adtsHeaderSize, header));
  EXPECT_FALSE(writeAdtsHeader(config, adtsMaxFrameSize - adtsHeaderSize + 1, header));
  EXPECT_FALSE(writeAdtsHeaderExact(config, adtsMaxFrameSize, header));
  // Adding the 7 header bytes to SIZE_MAX would wrap round to 6 and look like a small frame, so
  // the limit has to be checked without that sum.
  EXPECT_FALSE(writeAdtsHeader(config, SIZE_MAX, header));
  // The channel field of ADTS has 3 bits, so 7 is the highest value it can hold.
  config.channels = 8;
  EXPECT_FALSE(writeAdtsHeader(config, 10, header));
  // The sync word is twelve set bits. The second byte, 0x01, lacks the upper four of them.
  const uint8_t noSync[7] = {0xFF, 0x01, 0, 0, 0, 0, 0};
  AdtsHeader parsed;
  EXPECT_FALSE(parseAdtsHeader(noSync, parsed));
  EXPECT_FALSE(parseAdtsHeader(std::span(noSync).first(6), parsed));
  const uint8_t tooShortLength[7] = {0xFF, 0xF1, 0x4C, 0x40, 0x00, 0x1F, 0xFC};  // frame length 0
  EXPECT_FALSE(parseAdtsHeader(tooShortLength, parsed));
}

// The lenient writer labels what ADTS cannot say as 8 kHz / AAC LC; the exact
// one refuses, and a config without a usable rate has no AudioSpecificConfig.
TEST(CodecAac, ExactWriterRefusesWhatAdtsCannotSay)
{
  EXPECT_EQ(aacSampleRateIndex(44100), 4);
  EXPECT_EQ(aacSampleRateIndex(12345), -1);
  EXPECT_EQ(getAAcSampleType(12345), 11);
  uint8_t header[adtsHeaderSize];
  AacConfig oddRate{2, 15, 37800, 2};
  EXPECT_FALSE(writeAdtsHeaderExact(oddRate, 100, header));
  ASSERT_TRUE(writeAdtsHeader(oddRate, 100, header));
  AdtsHeader parsed;
  ASSERT_TRUE(parseAdtsHeader(header, parsed));
  EXPECT_EQ(parsed.config.sampleRate, 8000);
  // ADTS stores the object type minus 1 in 2 bits, which reaches from 1 to 4, so 33 cannot be
  // written. The lenient writer puts 2 in its place.
  AacConfig escaped{33, 3, 48000, 2};
  EXPECT_FALSE(writeAdtsHeaderExact(escaped, 100, header));
  ASSERT_TRUE(writeAdtsHeader(escaped, 100, header));
  ASSERT_TRUE(parseAdtsHeader(header, parsed));
  EXPECT_EQ(parsed.config.objectType, 2);
  // Zero and negative rates mean nothing, and 0x1000000 is one more than the 24-bit rate field can
  // hold.
  for (int rate : {0, -8000, 0x1000000}) {
    AacConfig bad{2, 15, rate, 2};
    EXPECT_TRUE(makeAudioSpecificConfig(bad).empty()) << rate;
  }
}

// SDP and key attributes carry Base64 folded, unpadded or URL-safe; all of it
// decodes as the strict form would, and nothing past the padding or outside
// both alphabets is taken.
TEST(CodecBase64, LenientDecodeOverTheStrictCore)
{
  using namespace std::string_view_literals;
  // The sv literals keep their full length, so the text with a zero in the middle arrives as 7
  // characters; as a C string it would end after "Z2Fo" and decode to 3 bytes. "Z2Fob" fails
  // because the one character left over carries 6 bits, less than a byte.
  struct Case { std::string_view text; int bytes; } cases[] = {
      {"Z2Fo"sv, 3},   {"Z2Fobw=="sv, 4}, {"Z2Fobw"sv, 4}, {" Z2\r\nFo\tbw= ="sv, 4}, {""sv, 0},
      {"+/8="sv, 2},   {"-_8"sv, 2},      {"Z2Fo!"sv, -1}, {"Z2==Fo"sv, -1},          {"Z2Fob"sv, -1},
      {"Z2Fo\0bw"sv, -1},
  };
  for (const Case& c : cases) {
    uint8_t out[8] = {};
    EXPECT_EQ(base64Decode(c.text, out, sizeof out), c.bytes) << c.text;
    std::vector<uint8_t> v;
    EXPECT_EQ(base64Decode(c.text, v), c.bytes >= 0) << c.text;
    if (c.bytes >= 0) {
      EXPECT_EQ(v.size(), size_t(c.bytes)) << c.text;
    }
  }
  uint8_t two[2];
  // The text decodes to three bytes. An output that is too small is an error, not a shortened
  // result.
  EXPECT_EQ(base64Decode("Z2Fo", two, sizeof two), -1);
  std::vector<uint8_t> v;
  ASSERT_TRUE(base64Decode("-_8", v));
  // The characters stand for 62, 63 and 60. Their 18 bits give 0xFB and 0xFF, and the last two
  // bits are dropped. Encoding goes back to "+/8=", with the standard alphabet and padding.
  EXPECT_EQ(v, (std::vector<uint8_t>{0xFB, 0xFF}));
  EXPECT_EQ(base64Encode(v), "+/8=");
  EXPECT_EQ(base64Encode({}), "");
  const uint8_t gaho[] = {'g', 'a', 'h', 'o'};
  EXPECT_EQ(base64Encode(gaho), "Z2Fobw==");
}

// Both start-code lengths, bytes before the first start code dropped; the
// strict form also drops the zeros that end the buffer and finds no unit in a
// buffer that has no start code, where the lenient form takes it whole.
TEST(CodecNal, SplitsAnnexBWithBothStartCodeLengths)
{
  const std::vector<uint8_t> stream = {0x55, 0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65, 4, 5, 0};
  auto strict = splitAnnexBStrict(stream);
  ASSERT_EQ(strict.size(), 3u);
  EXPECT_EQ(strict[0].data(), stream.data() + 5);
  EXPECT_EQ(strict[0].size(), 3u);
  // The next start code has four bytes, and its first zero belongs to the code, not to this unit.
  // The size is therefore 2 and not 3.
  EXPECT_EQ(strict[1].size(), 2u);
  EXPECT_EQ(strict[2].size(), 3u);
  auto lenient = splitAnnexB(stream);
  ASSERT_EQ(lenient.size(), 3u);
  // The zero that ends the buffer stays in the last unit here, which makes it 4 bytes against the
  // 3 of the strict form.
  EXPECT_EQ(lenient[2].size(), 4u);
  // Two zeros followed by 2 are no start code, so this buffer has none at all.
  const std::vector<uint8_t> raw = {0x65, 0, 0, 2};
  EXPECT_TRUE(splitAnnexBStrict(raw).empty());
  EXPECT_TRUE(splitAnnexBStrict(std::span(stream).first(2)).empty());
  EXPECT_TRUE(splitAnnexBStrict({}).empty());
  ASSERT_EQ(splitAnnexB(raw).size(), 1u);
  EXPECT_TRUE(splitAnnexB({}).empty());

  EXPECT_TRUE(startsWithStartCode(std::vector<uint8_t>{0, 0, 1}));
  EXPECT_TRUE(startsWithStartCode(std::vector<uint8_t>{0, 0, 0, 1, 0x67}));
  // Only two or three zeros before the 1 count. With four, the code begins at the second byte and
  // not at the start of the buffer.
  EXPECT_FALSE(startsWithStartCode(std::vector<uint8_t>{0, 0, 0, 0, 1}));
  EXPECT_FALSE(startsWithStartCode(std::vector<uint8_t>{0, 0}));
  EXPECT_FALSE(startsWithStartCode({}));
}
