/*
 * Reads an H.264 sequence parameter set for the picture size, profile, level, chroma format and
 * frame rate. parseH264Sps walks the fields in bitstream order, because none can be located
 * without consuming those before it; many are read just to move the position. Range checks stop
 * corrupt input early, and CBitReader's sticky failure is tested before the size is computed.
 * corsa_stmp_H264Analyse offers the result through plain pointers.
 */
#include "BitReader.h"
#include "Corsa/Codec/NalUnits.h"
#include "Corsa/Codec/SpsAnalyse.h"

#include <cmath>

namespace Corsa {

namespace {

// Once next becomes 0, the rest of the list repeats last and holds no more deltas. A first delta
// of -8 gives (8 - 8 + 256) % 256 = 0, so the other positions read no bits.
void skipScalingList(CBitReader& br, int size)
{
  int last = 8, next = 8;
  for (int j = 0; j < size && br.ok(); ++j) {
    if (next != 0) next = (last + br.se() + 256) % 256;
    last = next == 0 ? last : next;
  }
}

// These profiles carry the chroma, bit depth and scaling fields. A wrong answer here would
// misplace every later field.
bool hasChromaInfo(int profile)
{
  using namespace H264Profile;
  switch (profile) {
  case high: case high10: case high422: case high444Predictive: case cavlc444Intra: case scalableBaseline:
  case scalableHigh: case multiviewHigh: case stereoHigh: case multiviewDepthHigh: case enhancedMultiviewDepthHigh:
  case mfcHigh: case mfcDepthHigh: return true;
  default: return false;
  }
}

}  // namespace

bool parseH264Sps(std::span<const uint8_t> nal, H264SpsData& out)
{
  out = H264SpsData();
  // Four bytes are the NAL header plus the fixed profile, constraint and level bytes.
  if (nal.size() < 4 || H264Nal::typeOf(nal[0]) != H264Nal::sps) return false;
  // Emulation bytes must go first, since each would shift the fields behind it by eight bits.
  std::vector<uint8_t> rbsp = removeEmulationPrevention(nal.subspan(1));
  CBitReader br(rbsp.data(), rbsp.size());
  out.profile_idc = static_cast<uint8_t>(br.bits(8));
  out.constraint_flags = static_cast<uint8_t>(br.bits(8));
  out.level_idc = static_cast<uint8_t>(br.bits(8));
  if (br.ue() > 31) return false;
  uint32_t chroma = ChromaFormat::yuv420;
  bool separate = false;
  if (hasChromaInfo(out.profile_idc)) {
    chroma = br.ue();
    if (chroma > ChromaFormat::yuv444) return false;
    if (chroma == ChromaFormat::yuv444) separate = br.bit();
    if (br.ue() > 6 || br.ue() > 6) return false;  // bit depths
    br.bit();                                       // qpprime_y_zero_transform_bypass
    if (br.bit()) {
      // The first six lists are 4x4 and the others 8x8; 4:4:4 has twelve lists instead of eight.
      for (int i = 0; i < (chroma != ChromaFormat::yuv444 ? 8 : 12) && br.ok(); ++i)
        if (br.bit()) skipScalingList(br, i < 6 ? 16 : 64);
    }
  }
  out.chroma_format_idc = static_cast<uint8_t>(chroma);
  if (br.ue() > 12) return false;  // log2_max_frame_num_minus4
  uint32_t pocType = br.ue();
  if (pocType == H264PocType::lsb) {
    if (br.ue() > 12) return false;
  } else if (pocType == H264PocType::delta) {
    br.bit();
    br.se();
    br.se();
    uint32_t cycle = br.ue();
    if (cycle > 255) return false;
    for (uint32_t i = 0; i < cycle && br.ok(); ++i) br.se();
  } else if (pocType != H264PocType::frameNum) {
    return false;
  }
  br.ue();  // max_num_ref_frames
  br.bit();
  uint32_t wMbs = br.ue() + 1;
  uint32_t hMapUnits = br.ue() + 1;
  uint32_t frameMbsOnly = br.bit();
  if (!frameMbsOnly) br.bit();
  br.bit();  // direct_8x8_inference
  uint32_t cropL = 0, cropR = 0, cropT = 0, cropB = 0;
  if (br.bit()) {
    cropL = br.ue();
    cropR = br.ue();
    cropT = br.ue();
    cropB = br.ue();
  }
  // These limits apply before any size arithmetic, so the products below stay small.
  if (!br.ok() || wMbs > 1024 || hMapUnits > 1024) return false;
  uint32_t arrayType = separate ? ChromaFormat::monochrome : chroma;
  uint32_t subW = (arrayType == ChromaFormat::yuv420 || arrayType == ChromaFormat::yuv422) ? 2 : 1;
  uint32_t subH = arrayType == ChromaFormat::yuv420 ? 2 : 1;
  uint32_t cropX = arrayType == ChromaFormat::monochrome ? 1 : subW;
  // Cropping counts in chroma sample units, doubled for field coding. For 1080p, 68 map units give
  // 1088 rows, and cropB = 4 times cropY = 2 removes 8.
  uint32_t cropY = (arrayType == ChromaFormat::monochrome ? 1 : subH) * (2 - frameMbsOnly);
  uint64_t w = wMbs * 16ull, h = hMapUnits * 16ull * (2 - frameMbsOnly);
  uint64_t cw = cropX * (uint64_t(cropL) + cropR), ch = cropY * (uint64_t(cropT) + cropB);
  if (cw >= w || ch >= h) return false;
  out.width = static_cast<uint32_t>(w - cw);
  out.height = static_cast<uint32_t>(h - ch);

  // VUI: only the timing matters; a cut-off VUI leaves the rate unknown.
  if (br.bit()) {
    if (br.bit() && br.bits(8) == extendedSar) br.skip(32);  // aspect ratio, SAR
    if (br.bit()) br.bit();                        // overscan
    if (br.bit()) {                                // video signal type
      br.skip(4);
      if (br.bit()) br.skip(24);
    }
    if (br.bit()) { br.ue(); br.ue(); }  // chroma location
    if (br.bit()) {
      uint32_t units = br.bits(32), scale = br.bits(32);
      if (br.ok() && units > 0 && scale > 0) {
        // An H.264 tick lasts one field, hence the 2: scale 60000 with units 1001 gives 29.97.
        double fps = scale / (2.0 * units);
        if (fps > 0 && fps < 1000) out.fps = fps;
      }
    }
  }
  return true;
}

int corsa_stmp_H264Analyse(const uint8_t* sps, int len, uint32_t* width, uint32_t* height, uint32_t* fps)
{
  if (!sps || len <= 0) return -1;
  H264SpsData d;
  if (!parseH264Sps({sps, static_cast<size_t>(len)}, d)) return -1;
  if (width) *width = d.width;
  if (height) *height = d.height;
  if (fps) *fps = static_cast<uint32_t>(std::lround(d.fps));
  return 0;
}

}  // namespace Corsa
