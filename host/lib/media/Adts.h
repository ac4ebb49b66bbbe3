#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Host {

// AAC stream parameters, as an AudioSpecificConfig or an ADTS header gives them.
struct AacConfig {
    int objectType = 2;     // 2 = AAC-LC
    int frequencyIndex = -1;
    int sampleRate = 0;
    int channels = 0;       // channel configuration
};

// ISO/IEC 14496-3 sampling-frequency index of a rate, -1 for a rate it lacks.
int aacFrequencyIndex(int sampleRate);
// The rate of an index, 0 for an index that names none.
int aacSampleRate(int frequencyIndex);

bool parseAudioSpecificConfig(const uint8_t* data, size_t size, AacConfig& config);
std::vector<uint8_t> makeAudioSpecificConfig(const AacConfig& config);

constexpr size_t adtsHeaderSize = 7;
constexpr size_t adtsMaxFrameSize = 8191; // 13-bit frame length

// Writes the 7-byte ADTS header (no CRC) for a raw frame of payloadSize bytes.
// False when the config cannot be expressed in ADTS or the frame is too long.
bool writeAdtsHeader(const AacConfig& config, size_t payloadSize, uint8_t out[adtsHeaderSize]);

struct AdtsHeader {
    AacConfig config;
    size_t headerSize = 0;  // 7, or 9 with CRC
    size_t frameSize = 0;   // header included
};

// Reads the ADTS header at the start of the buffer; false when there is none
// or it is inconsistent (sync word, length shorter than the header).
bool parseAdtsHeader(const uint8_t* data, size_t size, AdtsHeader& header);

} // namespace Host
