/*
 * Finds the parameter sets in an Annex B key frame payload and records where they lie. The info
 * structures receive pointers into the payload, not copies, so the payload must outlive them. The
 * first set of each type wins. Without both an SPS and a PPS the call returns -1 and info is
 * cleared.
 */
#include "Corsa/Codec/ParameterSets.h"

#include "Corsa/Codec/NalUnits.h"

namespace Corsa {

namespace {

// Length of a unit for an H.264 record: the unit plus the following byte
// when that byte exists (it is the first zero of the next start code).
int32_t withFollowingZero(std::span<const uint8_t> all, std::span<const uint8_t> unit)
{
  size_t end = static_cast<size_t>(unit.data() - all.data()) + unit.size();
  // Before 00 00 00 01 a 10-byte unit is reported as 11; at the end of the payload it stays 10.
  return static_cast<int32_t>(unit.size() + (end < all.size() && all[end] == 0 ? 1 : 0));
}

}  // namespace

int getH264Specific(const uint8_t* payload, int len, H264KeyInfo& info, int* svc)
{
  info = H264KeyInfo();
  if (svc) *svc = 0;
  if (!payload || len <= 0) return -1;
  std::span<const uint8_t> all(payload, static_cast<size_t>(len));
  // splitAnnexB yields no empty units, so unit[0] exists.
  for (auto unit : splitAnnexB(all)) {
    int type = H264Nal::typeOf(unit[0]);
    if (type == H264Nal::sps && !info.sps) { info.sps = unit.data(); info.sps_len = withFollowingZero(all, unit); }
    else if (type == H264Nal::pps && !info.pps) { info.pps = unit.data(); info.pps_len = withFollowingZero(all, unit); }
    else if ((type == H264Nal::prefixNal || type == H264Nal::subsetSps || type == H264Nal::sliceExtension) && svc)
      *svc = 1;
  }
  if (!info.sps || !info.pps) { info = H264KeyInfo(); return -1; }
  return 0;
}

int getH265Specific(const uint8_t* payload, int len, H265KeyInfo& info)
{
  info = H265KeyInfo();
  if (!payload || len <= 0) return -1;
  std::span<const uint8_t> all(payload, static_cast<size_t>(len));
  for (auto unit : splitAnnexB(all)) {
    // The H.265 NAL header takes two bytes, so a shorter unit is ignored.
    if (unit.size() < 2) continue;
    int type = H265Nal::typeOf(unit[0]);
    auto n = static_cast<int32_t>(unit.size());
    if (type == H265Nal::vps && !info.vps) { info.vps = unit.data(); info.vps_len = n; }
    else if (type == H265Nal::sps && !info.sps) { info.sps = unit.data(); info.sps_len = n; }
    else if (type == H265Nal::pps && !info.pps) { info.pps = unit.data(); info.pps_len = n; }
  }
  // A missing VPS is accepted and leaves info.vps as the reset set it.
  if (!info.sps || !info.pps) { info = H265KeyInfo(); return -1; }
  return 0;
}

}  // namespace Corsa
