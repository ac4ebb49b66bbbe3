/*
 * Converts AAC stream settings between AacConfig and two wire forms, the AudioSpecificConfig bytes
 * and the ADTS frame header. Both directions share the kRates table, whose positions are the rate
 * indices on the wire. The parsers write to out after their last check, so a failed call leaves
 * the caller's record as it was. The writers differ on a rate outside the table:
 * AudioSpecificConfig spells it out in 24 bits, writeAdtsHeader falls back to the 8000 Hz index,
 * and writeAdtsHeaderExact refuses.
 */
#include "Corsa/Codec/Aac.h"

#include "BitReader.h"

namespace Corsa {

// The order is fixed by the wire format: 44100, for instance, must stay at position 4.
static const int kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                               22050, 16000, 12000, 11025, 8000, 7350};

int aacSampleRateIndex(int rate)
{
  for (int i = 0; i < 13; ++i)
    if (kRates[i] == rate) return i;
  return -1;
}

int getAAcSampleType(int rate)
{
  int index = aacSampleRateIndex(rate);
  return index >= 0 ? index : AacFrequencyIndex::hz8000;
}

int aacSampleRateFromIndex(int index) { return index >= 0 && index < 13 ? kRates[index] : 0; }

bool parseAudioSpecificConfig(std::span<const uint8_t> asc, AacConfig& out)
{
  if (asc.size() < 2) return false;
  CBitReader br(asc.data(), asc.size());
  int type = static_cast<int>(br.bits(5));
  if (type == AacObjectType::escape) type = 32 + static_cast<int>(br.bits(6));
  int index = static_cast<int>(br.bits(4));
  // The escape index is followed by the rate itself; indices 13 and 14 give rate 0 and are refused
  // below.
  int rate = index == AacFrequencyIndex::escape ? static_cast<int>(br.bits(24)) : aacSampleRateFromIndex(index);
  int channels = static_cast<int>(br.bits(4));
  // Reads past the end yield zeros, so one ok() test after the last field covers them all.
  if (!br.ok() || type == AacObjectType::null || rate <= 0) return false;
  out.objectType = type;
  out.sampleRateIndex = index;
  out.sampleRate = rate;
  out.channels = channels;
  return true;
}

std::vector<uint8_t> makeAudioSpecificConfig(const AacConfig& cfg)
{
  const bool fiveBitType = cfg.objectType > AacObjectType::null && cfg.objectType < AacObjectType::escape;
  int type = fiveBitType ? cfg.objectType : AacObjectType::aacLc;
  int ch = cfg.channels & 0x0F;
  if (cfg.sampleRate <= 0 || cfg.sampleRate > 0xFFFFFF) return {};
  int index = aacSampleRateIndex(cfg.sampleRate);
  if (index >= 0) {
    // 44100 Hz stereo AAC-LC has type 2, index 4 and 2 channels, which pack to 0x12 0x10.
    return {static_cast<uint8_t>((type << 3) | (index >> 1)), static_cast<uint8_t>(((index & 1) << 7) | (ch << 3))};
  }
  // 5 + 4 + 24 + 4 bits, padded to 5 bytes.
  uint64_t v = (uint64_t(type) << 32) | (uint64_t(AacFrequencyIndex::escape) << 28) | (uint64_t(cfg.sampleRate & 0xFFFFFF) << 4) | ch;
  v <<= 3;
  return {static_cast<uint8_t>(v >> 32), static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

bool parseAdtsHeader(std::span<const uint8_t> d, AdtsHeader& out)
{
  // Mask 0xF6 ignores the MPEG version and CRC bits but requires the layer bits to be 0.
  if (d.size() < adtsHeaderSize || d[0] != 0xFF || (d[1] & 0xF6) != 0xF0) return false;
  bool noCrc = d[1] & 1;
  int profile = d[2] >> 6;
  int index = (d[2] >> 2) & 0x0F;
  int ch = ((d[2] & 1) << 2) | (d[3] >> 6);
  // The 13-bit length counts the header too, hence the test against hdr below.
  size_t len = (size_t(d[3] & 3) << 11) | (size_t(d[4]) << 3) | (d[5] >> 5);
  size_t hdr = noCrc ? 7 : 9;
  if (aacSampleRateFromIndex(index) == 0 || len < hdr) return false;
  out.config.objectType = profile + 1;
  out.config.sampleRateIndex = index;
  out.config.sampleRate = aacSampleRateFromIndex(index);
  out.config.channels = ch;
  out.headerSize = hdr;
  out.frameSize = len;
  return true;
}

bool writeAdtsHeader(const AacConfig& cfg, size_t payloadSize, uint8_t out[adtsHeaderSize])
{
  size_t len = payloadSize + adtsHeaderSize;
  int index = getAAcSampleType(cfg.sampleRate);
  const bool adtsType = cfg.objectType >= AacObjectType::aacMain && cfg.objectType <= AacObjectType::aacLtp;
  int profile = (adtsType ? cfg.objectType : AacObjectType::aacLc) - 1;
  // Subtracting from the constant keeps a huge payloadSize from wrapping past this test. The
  // channel field has three bits.
  if (payloadSize > adtsMaxFrameSize - adtsHeaderSize || cfg.channels < 0 || cfg.channels > 7) return false;
  out[0] = 0xFF;
  out[1] = 0xF1;  // MPEG-4, layer 0, no CRC
  out[2] = static_cast<uint8_t>((profile << 6) | (index << 2) | ((cfg.channels >> 2) & 1));
  // With 100 payload bytes len is 107: these two bits are 0, out[4] is 13 and out[5] is 0x7F.
  out[3] = static_cast<uint8_t>(((cfg.channels & 3) << 6) | (len >> 11));
  out[4] = static_cast<uint8_t>(len >> 3);
  out[5] = static_cast<uint8_t>(((len & 7) << 5) | 0x1F);
  out[6] = 0xFC;
  return true;
}

bool writeAdtsHeaderExact(const AacConfig& cfg, size_t payloadSize, uint8_t out[adtsHeaderSize])
{
  if (aacSampleRateIndex(cfg.sampleRate) < 0 || cfg.objectType < AacObjectType::aacMain ||
      cfg.objectType > AacObjectType::aacLtp)
    return false;
  return writeAdtsHeader(cfg, payloadSize, out);
}

}  // namespace Corsa
