#pragma once

#include "Flumen/Export.h"

#include "Corsa/Codec/ParameterSets.h"

#include <cstdint>

namespace Ostrel::Flumen {

// The parameter sets as the codec parsers hand them over.
using H264ParameterSets = Corsa::H264KeyInfo;
using H265ParameterSets = Corsa::H265KeyInfo;

// Bodies of the FLV tags that carry sequence headers; each writes into dst
// (room in length) and sets length to the bytes written.
//
// AAC-LC, one channel: 0xAF 0x00 and the 2-byte AudioSpecificConfig. 4 or -1.
FLUMEN_INTERNAL int AudioFlvMeta(uint8_t* dst, uint32_t& length, uint32_t sampleRate);
// AVC decoder configuration record behind 0x17 0x00 00 00 00. The lengths
// handed in count one byte more than the parameter sets written.
FLUMEN_INTERNAL int H264FlvMeta(uint8_t* dst, uint32_t& length, const H264ParameterSets& sets);
// HEVC decoder configuration record with one VPS, SPS and PPS, behind the
// classic 0x1C 0x00 00 00 00 header (or the extended "hvc1" header when
// extendedHeader is set). Profile, tier and level come from the SPS.
FLUMEN_INTERNAL int H265FlvMeta(uint8_t* dst, uint32_t& length, const H265ParameterSets& sets, int extendedHeader);

} // namespace Ostrel::Flumen
