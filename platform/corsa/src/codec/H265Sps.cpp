/*
 * Reads an H.265 sequence parameter set for the picture size, the frame rate and the profile
 * details in H265SpsInfo. parseH265Sps takes the fields up to the POC width itself, then passes
 * the same CBitReader to readFrameRate, which must consume everything in between to reach the VUI
 * timing. The skip helpers therefore have to use up exactly the bits their structures occupy.
 * Trouble in the first part fails the call, while trouble after it merely leaves the rate at 0.
 */
#include "BitReader.h"
#include "Corsa/Codec/SpsAnalyse.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Corsa {

namespace {

constexpr int kMaxSubLayers = 7;
constexpr uint32_t kMaxRefPicSets = 64;

// maxSubLayersMinus1 must be at most 6, which the caller checks before the call; it indexes the
// two flag arrays.
bool profileTierLevel(CBitReader& br, int maxSubLayersMinus1, H265SpsInfo& info)
{
  info.general_profile_space = static_cast<uint8_t>(br.bits(2));
  info.general_tier_flag = static_cast<uint8_t>(br.bit());
  info.general_profile_idc = static_cast<uint8_t>(br.bits(5));
  info.general_profile_compatibility_flags = br.bits(32);
  info.general_constraint_indicator_flags = br.bits64(48);
  info.general_level_idc = static_cast<uint8_t>(br.bits(8));
  bool profilePresent[8] = {}, levelPresent[8] = {};
  for (int i = 0; i < maxSubLayersMinus1; ++i) {
    profilePresent[i] = br.bit();
    levelPresent[i] = br.bit();
  }
  // When there are sub-layers, the flag pairs are padded to eight. With maxSubLayersMinus1 = 2,
  // two pairs are read and six skipped, 12 bits.
  if (maxSubLayersMinus1 > 0)
    for (int i = maxSubLayersMinus1; i < 8; ++i) br.skip(2);
  for (int i = 0; i < maxSubLayersMinus1; ++i) {
    // A sub-layer profile is as long as the general one above: 2 + 1 + 5 + 32 + 48 = 88 bits.
    if (profilePresent[i]) br.skip(88);
    if (levelPresent[i]) br.skip(8);
  }
  return br.ok();
}

bool skipScalingListData(CBitReader& br)
{
  for (int sizeId = 0; sizeId < 4; ++sizeId) {
    // The largest size has matrices 0 and 3 alone, hence the step of 3.
    for (int matrixId = 0; matrixId < 6; matrixId += (sizeId == 3) ? 3 : 1) {
      if (!br.bit()) {
        // A clear flag means the list is copied from another, named by a single delta.
        br.ue();
      } else {
        // This gives 16 coefficients for sizeId 0 and 64 for the rest; sizes above 1 also carry a
        // separate DC value.
        int coefNum = std::min(64, 1 << (4 + (sizeId << 1)));
        if (sizeId > 1) br.se();
        for (int i = 0; i < coefNum && br.ok(); ++i) br.se();
      }
      if (!br.ok()) return false;
    }
  }
  return true;
}

// count must not exceed kMaxRefPicSets, the size of the array; readFrameRate checks it. The size
// of each set is kept because a predicted set's length depends on the one before it.
bool skipShortTermRefPicSets(CBitReader& br, uint32_t count)
{
  uint32_t numDeltaPocs[kMaxRefPicSets] = {};
  for (uint32_t idx = 0; idx < count; ++idx) {
    bool inter = idx != 0 && br.bit();
    if (inter) {
      br.bit();  // delta_rps_sign
      br.ue();   // abs_delta_rps_minus1
      uint32_t ref = idx - 1;  // delta_idx_minus1 is absent inside the SPS
      uint32_t n = 0;
      // A predicted set has one entry more than its reference. The second flag is present only
      // when the first is 0, and an entry counts if either is set.
      for (uint32_t j = 0; j <= numDeltaPocs[ref] && br.ok(); ++j) {
        bool used = br.bit();
        if (used || br.bit()) ++n;
      }
      numDeltaPocs[idx] = n;
    } else {
      uint32_t neg = br.ue(), pos = br.ue();
      // Checking both halves first keeps neg + pos from wrapping.
      if (neg > 16 || pos > 16) return false;
      for (uint32_t j = 0; j < neg + pos && br.ok(); ++j) {
        br.ue();
        br.bit();
      }
      numDeltaPocs[idx] = neg + pos;
    }
    if (!br.ok() || numDeltaPocs[idx] > 32) return false;
  }
  return true;
}

// Reads from after the picture size / bit depth part up to the VUI timing.
double readFrameRate(CBitReader& br, int maxSubLayersMinus1, uint32_t log2PocLsb)
{
  bool orderingAll = br.bit();
  // Without the flag, the three values are sent once, for the highest sub-layer.
  for (int i = orderingAll ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1; ++i) {
    br.ue();
    br.ue();
    br.ue();
  }
  for (int i = 0; i < 6; ++i) br.ue();  // coding / transform block sizes and depths
  if (br.bit() && br.bit() && !skipScalingListData(br)) return 0;
  br.bit();  // amp
  br.bit();  // sao
  if (br.bit()) {  // pcm
    br.skip(8);
    br.ue();
    br.ue();
    br.bit();
  }
  uint32_t sets = br.ue();
  if (sets > kMaxRefPicSets || !skipShortTermRefPicSets(br, sets)) return 0;
  if (br.bit()) {
    uint32_t lt = br.ue();
    if (lt > 32) return 0;
    // An entry is a picture order count of log2PocLsb bits plus a one-bit flag.
    for (uint32_t i = 0; i < lt && br.ok(); ++i) br.skip(log2PocLsb + 1);
  }
  br.bit();  // temporal mvp
  br.bit();  // strong intra smoothing
  if (!br.bit() || !br.ok()) return 0;
  if (br.bit() && br.bits(8) == extendedSar) br.skip(32);
  if (br.bit()) br.bit();
  if (br.bit()) {
    br.skip(4);
    if (br.bit()) br.skip(24);
  }
  if (br.bit()) { br.ue(); br.ue(); }
  br.skip(3);  // neutral chroma, field seq, frame field info
  if (br.bit()) { br.ue(); br.ue(); br.ue(); br.ue(); }
  if (!br.bit()) return 0;
  uint32_t units = br.bits(32), scale = br.bits(32);
  if (!br.ok() || units == 0 || scale == 0) return 0;
  // An H.265 tick lasts a whole picture, so nothing is halved: scale 60000 with units 1001 gives
  // 59.94.
  double fps = static_cast<double>(scale) / units;
  return fps > 0 && fps < 1000 ? fps : 0;
}

}  // namespace

bool parseH265Sps(std::span<const uint8_t> nal, uint32_t& width, uint32_t& height, double& fps, H265SpsInfo& info)
{
  memset(&info, 0, sizeof info);
  width = height = 0;
  fps = 0;
  // The type sits in bits 1 to 6 of the first header byte, and 33 is an SPS.
  if (nal.size() < 3 || ((nal[0] >> 1) & 0x3F) != 33) return false;
  CBitReader br(nal.data() + 2, nal.size() - 2);
  br.skip(4);  // vps id
  int maxSubLayersMinus1 = static_cast<int>(br.bits(3));
  info.temporalIdNested = static_cast<uint8_t>(br.bit());
  if (maxSubLayersMinus1 >= kMaxSubLayers || !profileTierLevel(br, maxSubLayersMinus1, info)) return false;
  if (br.ue() > 15) return false;
  uint32_t chroma = br.ue();
  if (chroma > ChromaFormat::yuv444) return false;
  bool separate = chroma == ChromaFormat::yuv444 && br.bit();
  uint32_t w = br.ue(), h = br.ue();
  uint32_t l = 0, r = 0, t = 0, b = 0;
  if (br.bit()) {
    l = br.ue();
    r = br.ue();
    t = br.ue();
    b = br.ue();
  }
  uint32_t depthY = br.ue(), depthC = br.ue();
  uint32_t log2PocLsbMinus4 = br.ue();
  if (!br.ok() || depthY > 8 || depthC > 8 || log2PocLsbMinus4 > 12 || w == 0 || h == 0 || w > 16888 || h > 16888)
    return false;
  uint32_t arrayType = separate ? ChromaFormat::monochrome : chroma;
  uint32_t subW = (arrayType == ChromaFormat::yuv420 || arrayType == ChromaFormat::yuv422) ? 2 : 1;
  uint32_t subH = arrayType == ChromaFormat::yuv420 ? 2 : 1;
  // Offsets count chroma samples. For 4:2:0, a height of 2176 with b = 8 loses 16 rows and becomes
  // 2160.
  uint64_t cw = subW * (uint64_t(l) + r), ch = subH * (uint64_t(t) + b);
  if (cw >= w || ch >= h) return false;
  width = static_cast<uint32_t>(w - cw);
  height = static_cast<uint32_t>(h - ch);
  info.chromaFormat = static_cast<uint8_t>(chroma);
  info.bitDepthLumaMinus8 = static_cast<uint8_t>(depthY);
  info.bitDepthChromaMinus8 = static_cast<uint8_t>(depthC);
  // A rate of 0 means unknown; the size and info already stored remain valid.
  fps = readFrameRate(br, maxSubLayersMinus1, log2PocLsbMinus4 + 4);
  return true;
}

// Results go through locals, so the caller's variables change only on success. Null pointers are
// skipped.
int corsa_stmp_H265Analyse(const uint8_t* sps, int len, uint32_t* width, uint32_t* height, H265SpsInfo* info,
                           uint32_t* fps)
{
  if (!sps || len <= 0) return -1;
  uint32_t w = 0, h = 0;
  double rate = 0;
  H265SpsInfo i{};
  if (!parseH265Sps({sps, static_cast<size_t>(len)}, w, h, rate, i)) return -1;
  if (width) *width = w;
  if (height) *height = h;
  if (info) *info = i;
  if (fps) *fps = static_cast<uint32_t>(std::lround(rate));
  return 0;
}

}  // namespace Corsa
