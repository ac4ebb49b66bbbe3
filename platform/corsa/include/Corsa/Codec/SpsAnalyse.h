#pragma once
// Sequence parameter set analysis (ITU-T H.264 7.3.2.1, H.265 7.3.2.2).

#include <cstdint>
#include <span>

namespace Corsa {

// chroma_format_idc and ChromaArrayType (H.264 and H.265 Table 6-1).
namespace ChromaFormat {
inline constexpr uint32_t monochrome = 0;
inline constexpr uint32_t yuv420 = 1;
inline constexpr uint32_t yuv422 = 2;
inline constexpr uint32_t yuv444 = 3;
}  // namespace ChromaFormat

// aspect_ratio_idc Extended_SAR (Table E-1): sar_width and sar_height follow.
inline constexpr uint32_t extendedSar = 255;

// The H.264 profile_idc values whose SPS carries chroma_format_idc, the bit
// depths and the scaling matrices (7.3.2.1.1).
namespace H264Profile {
inline constexpr int high = 100;
inline constexpr int high10 = 110;
inline constexpr int high422 = 122;
inline constexpr int high444Predictive = 244;
inline constexpr int cavlc444Intra = 44;
inline constexpr int scalableBaseline = 83;
inline constexpr int scalableHigh = 86;
inline constexpr int multiviewHigh = 118;
inline constexpr int stereoHigh = 128;
inline constexpr int multiviewDepthHigh = 138;
inline constexpr int enhancedMultiviewDepthHigh = 139;
inline constexpr int mfcHigh = 134;
inline constexpr int mfcDepthHigh = 135;
}  // namespace H264Profile

// H.264 pic_order_cnt_type.
namespace H264PocType {
inline constexpr uint32_t lsb = 0;       // pic_order_cnt_lsb is sent
inline constexpr uint32_t delta = 1;     // expected deltas and a reference-frame cycle
inline constexpr uint32_t frameNum = 2;  // derived from frame_num
}  // namespace H264PocType

struct H264SpsData {
  uint32_t width = 0;
  uint32_t height = 0;
  double fps = 0;  // 0 when the SPS carries no timing information
  uint8_t profile_idc = 0;
  uint8_t constraint_flags = 0;
  uint8_t level_idc = 0;
  uint8_t chroma_format_idc = ChromaFormat::yuv420;
};

struct H265SpsInfo {
  uint8_t general_profile_space;
  uint8_t general_tier_flag;
  uint8_t general_profile_idc;
  uint32_t general_profile_compatibility_flags;
  uint64_t general_constraint_indicator_flags;  // low 48 bits used
  uint8_t general_level_idc;
  uint8_t chromaFormat;
  uint8_t bitDepthLumaMinus8;
  uint8_t bitDepthChromaMinus8;
  uint8_t temporalIdNested;
};

// H.264: takes the SPS NAL unit as it stands in the stream (header byte
// first, emulation-prevention bytes still in).
bool parseH264Sps(std::span<const uint8_t> nal, H264SpsData& out);
// H.265: takes the SPS NAL unit (two header bytes first) with its
// emulation-prevention bytes already removed. fps 0 when not signalled.
bool parseH265Sps(std::span<const uint8_t> rbspNal, uint32_t& width, uint32_t& height, double& fps,
                  H265SpsInfo& info);

// 0 / -1 forms. fps (optional) gets the rounded frame rate, 0 when absent.
int corsa_stmp_H264Analyse(const uint8_t* sps, int len, uint32_t* width, uint32_t* height, uint32_t* fps = nullptr);
int corsa_stmp_H265Analyse(const uint8_t* sps, int len, uint32_t* width, uint32_t* height, H265SpsInfo* info,
                           uint32_t* fps = nullptr);

}  // namespace Corsa
