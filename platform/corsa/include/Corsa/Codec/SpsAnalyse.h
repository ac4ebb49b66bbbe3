#pragma once
// Sequence parameter set analysis (ITU-T H.264 7.3.2.1, H.265 7.3.2.2).

#include <cstdint>
#include <span>

namespace Corsa {

struct H264SpsData {
  uint32_t width = 0;
  uint32_t height = 0;
  double fps = 0;  // 0 when the SPS carries no timing information
  uint8_t profile_idc = 0;
  uint8_t constraint_flags = 0;
  uint8_t level_idc = 0;
  uint8_t chroma_format_idc = 1;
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
