#pragma once
// Parameter-set records and their search over Annex-B key frames.
//
// Each record points at the NAL header byte of a set inside the caller's
// buffer. H.264 lengths count the set plus the one 0x00 byte that follows it
// in memory (the first byte of the next start code), except for a set that
// ends the buffer, which is counted exactly; H.265 lengths are exact.

#include <cstdint>

namespace Corsa {

struct H264KeyInfo {
  const uint8_t* sps = nullptr;
  int32_t sps_len = 0;
  const uint8_t* pps = nullptr;
  int32_t pps_len = 0;
};

struct H265KeyInfo {
  const uint8_t* sps = nullptr;
  int32_t sps_len = 0;
  const uint8_t* pps = nullptr;
  int32_t pps_len = 0;
  const uint8_t* vps = nullptr;
  int32_t vps_len = 0;
};

// 0 when both SPS and PPS were found, -1 otherwise. svc (optional) is set to
// 1 when the frame carries SVC NAL units (types 14, 15 or 20), else 0.
int getH264Specific(const uint8_t* payload, int len, H264KeyInfo& info, int* svc = nullptr);
// 0 when SPS and PPS were found (VPS is filled when present), -1 otherwise.
int getH265Specific(const uint8_t* payload, int len, H265KeyInfo& info);

}  // namespace Corsa
