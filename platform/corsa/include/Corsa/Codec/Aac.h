#pragma once
// AAC AudioSpecificConfig (ISO/IEC 14496-3 1.6.2.1) and ADTS headers.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace Corsa {

// audioObjectType values the readers and writers compare (ISO/IEC 14496-3
// Table 1.17); an ADTS profile is the object type less one, so it carries
// only aacMain .. aacLtp.
namespace AacObjectType {
inline constexpr int null = 0;
inline constexpr int aacMain = 1;
inline constexpr int aacLc = 2;
inline constexpr int aacLtp = 4;
inline constexpr int escape = 31;  // audioObjectTypeExt follows: the type is 32 + its 6 bits
}  // namespace AacObjectType

// samplingFrequencyIndex values the code names (Table 1.18).
namespace AacFrequencyIndex {
inline constexpr int hz44100 = 4;
inline constexpr int hz8000 = 11;
inline constexpr int escape = 15;  // the 24-bit samplingFrequency follows
}  // namespace AacFrequencyIndex

struct AacConfig {
  int objectType = AacObjectType::aacLc;
  int sampleRateIndex = AacFrequencyIndex::hz44100;
  int sampleRate = 44100;
  int channels = 2;          // channel configuration
};

// Sampling-frequency index of a rate, -1 for a rate the table lacks.
int aacSampleRateIndex(int rate);
// As aacSampleRateIndex, but unknown rates give AacFrequencyIndex::hz8000.
int getAAcSampleType(int rate);
// Rate of an index, 0 for the reserved / explicit ones.
int aacSampleRateFromIndex(int index);

bool parseAudioSpecificConfig(std::span<const uint8_t> asc, AacConfig& out);
// Two-byte config for rates with an index; an explicit 24-bit rate else.
// Empty when the rate is not positive or does not fit 24 bits.
std::vector<uint8_t> makeAudioSpecificConfig(const AacConfig& cfg);

struct AdtsHeader {
  AacConfig config;
  size_t headerSize = 7;   // 9 with CRC
  size_t frameSize = 0;    // header plus raw data
};

constexpr size_t adtsHeaderSize = 7;
constexpr size_t adtsMaxFrameSize = 0x1FFF;  // 13-bit frame length, header included
// Parses the header at the start of data; fails when it is not ADTS or the
// frame length is shorter than the header.
bool parseAdtsHeader(std::span<const uint8_t> data, AdtsHeader& out);
// Writes a 7-byte header (no CRC) for a raw frame of payloadSize bytes.
// False when the frame is longer than 13 bits can say or the channel
// configuration needs more than 3 bits; a rate without an index is written
// as 11 (8000) and an object type ADTS cannot carry as AAC LC.
bool writeAdtsHeader(const AacConfig& cfg, size_t payloadSize, uint8_t out[adtsHeaderSize]);
// As writeAdtsHeader, but also false when the header could not say the
// config exactly (rate without an index, object type outside 1..4), for
// callers that would rather drop audio than mislabel it.
bool writeAdtsHeaderExact(const AacConfig& cfg, size_t payloadSize, uint8_t out[adtsHeaderSize]);

}  // namespace Corsa
