#pragma once
// AAC AudioSpecificConfig (ISO/IEC 14496-3 1.6.2.1) and ADTS headers.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace Corsa {

struct AacConfig {
  int objectType = 2;        // 2 = AAC LC
  int sampleRateIndex = 4;   // 44100
  int sampleRate = 44100;
  int channels = 2;          // channel configuration
};

// Sampling-frequency index of a rate; unknown rates give 11 (8000).
int getAAcSampleType(int rate);
// Rate of an index, 0 for the reserved / explicit ones.
int aacSampleRateFromIndex(int index);

bool parseAudioSpecificConfig(std::span<const uint8_t> asc, AacConfig& out);
// Two-byte config for rates with an index; an explicit 24-bit rate else.
std::vector<uint8_t> makeAudioSpecificConfig(const AacConfig& cfg);

struct AdtsHeader {
  AacConfig config;
  size_t headerSize = 7;   // 9 with CRC
  size_t frameSize = 0;    // header plus raw data
};

constexpr size_t adtsHeaderSize = 7;
// Parses the header at the start of data; fails when it is not ADTS or the
// frame length is shorter than the header.
bool parseAdtsHeader(std::span<const uint8_t> data, AdtsHeader& out);
// Writes a 7-byte header (no CRC) for a raw frame of payloadSize bytes.
bool writeAdtsHeader(const AacConfig& cfg, size_t payloadSize, uint8_t out[adtsHeaderSize]);

}  // namespace Corsa
