/*
 * Converts AAC parameters between AudioSpecificConfig bytes, ADTS headers and AacConfig, with one
 * rate table behind both directions. The parsers fill their output only after every check has
 * passed, so a failed call leaves the caller's struct as it was. The writers take the frequency
 * index when it is set and otherwise look it up from the sample rate, so a config with only a rate
 * will do.
 */
#include "media/Adts.h"

namespace Host {

namespace {
const int frequencyTable[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                22050, 16000, 12000, 11025, 8000, 7350};
}

int aacFrequencyIndex(int sampleRate)
{
    for (int i = 0; i < 13; ++i)
        if (frequencyTable[i] == sampleRate)
            return i;
    return -1;
}

int aacSampleRate(int frequencyIndex)
{
    return frequencyIndex >= 0 && frequencyIndex < 13 ? frequencyTable[frequencyIndex] : 0;
}

bool parseAudioSpecificConfig(const uint8_t* data, size_t size, AacConfig& config)
{
    if (!data || size < 2)
        return false;
    int objectType = data[0] >> 3;
    int index = ((data[0] & 7) << 1) | (data[1] >> 7);
    int channels = (data[1] >> 3) & 15;
    int rate = 0;
    if (objectType == 31)
        return false; // escaped object types are not carried in ADTS
    // Index 15 is an escape: the rate itself follows in 7 + 8 + 8 + 1 bits, which pushes the
    // channel bits into the fifth byte. A rate outside the table still parses, with index -1, and
    // the writers then refuse it.
    if (index == 15) {
        // 24-bit explicit rate follows; ADTS cannot say it unless it is a table rate.
        if (size < 5)
            return false;
        rate = ((data[1] & 0x7F) << 17) | (data[2] << 9) | (data[3] << 1) | (data[4] >> 7);
        channels = (data[4] >> 3) & 15;
        index = aacFrequencyIndex(rate);
    } else {
        rate = aacSampleRate(index);
    }
    if (rate == 0 || objectType == 0)
        return false;
    config.objectType = objectType;
    config.frequencyIndex = index;
    config.sampleRate = rate;
    config.channels = channels;
    return true;
}

std::vector<uint8_t> makeAudioSpecificConfig(const AacConfig& config)
{
    int index = config.frequencyIndex >= 0 ? config.frequencyIndex : aacFrequencyIndex(config.sampleRate);
    if (index < 0 || config.objectType <= 0 || config.objectType >= 31)
        return {};
    // AAC-LC (2) at 44100 Hz (index 4) in stereo gives 0x12 0x10; the index straddles the two
    // bytes.
    return {static_cast<uint8_t>((config.objectType << 3) | (index >> 1)),
            static_cast<uint8_t>(((index & 1) << 7) | ((config.channels & 15) << 3))};
}

bool writeAdtsHeader(const AacConfig& config, size_t payloadSize, uint8_t out[adtsHeaderSize])
{
    int index = config.frequencyIndex >= 0 ? config.frequencyIndex : aacFrequencyIndex(config.sampleRate);
    // ADTS has two bits for the profile (object type - 1) and three for channels.
    if (index < 0 || index > 12 || config.objectType < 1 || config.objectType > 4 || config.channels < 0 ||
        config.channels > 7)
        return false;
    size_t frameSize = payloadSize + adtsHeaderSize;
    if (frameSize > adtsMaxFrameSize)
        return false;
    int profile = config.objectType - 1;
    out[0] = 0xFF;
    out[1] = 0xF1; // MPEG-4, layer 0, no CRC
    out[2] = static_cast<uint8_t>((profile << 6) | (index << 2) | ((config.channels >> 2) & 1));
    // The 13-bit length counts the header too and is split 2 + 8 + 3 over three bytes: a 200-byte
    // payload makes 207, stored as 0, 25 and 7.
    out[3] = static_cast<uint8_t>(((config.channels & 3) << 6) | ((frameSize >> 11) & 3));
    out[4] = static_cast<uint8_t>((frameSize >> 3) & 0xFF);
    out[5] = static_cast<uint8_t>(((frameSize & 7) << 5) | 0x1F); // buffer fullness 0x7FF: variable rate
    out[6] = 0xFC;                                                 // one raw data block
    return true;
}

bool parseAdtsHeader(const uint8_t* data, size_t size, AdtsHeader& header)
{
    if (!data || size < adtsHeaderSize)
        return false;
    // The mask skips the MPEG version bit and the CRC flag, so either value of both is accepted,
    // while the layer bits must be 0.
    if (data[0] != 0xFF || (data[1] & 0xF6) != 0xF0)
        return false;
    bool crc = (data[1] & 1) == 0;
    AacConfig config;
    config.objectType = (data[2] >> 6) + 1;
    config.frequencyIndex = (data[2] >> 2) & 15;
    config.sampleRate = aacSampleRate(config.frequencyIndex);
    config.channels = ((data[2] & 1) << 2) | (data[3] >> 6);
    size_t frameSize = (static_cast<size_t>(data[3] & 3) << 11) | (static_cast<size_t>(data[4]) << 3) | (data[5] >> 5);
    size_t headerSize = crc ? 9 : 7;
    // The length is not compared with size: the frame may run past the buffer, which the caller
    // has to check.
    if (config.sampleRate == 0 || frameSize < headerSize)
        return false;
    header.config = config;
    header.headerSize = headerSize;
    header.frameSize = frameSize;
    return true;
}

} // namespace Host
