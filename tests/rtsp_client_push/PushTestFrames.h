#pragma once
// Private frames made in the test: audio of a chosen encoding, assist and
// metadata frames, and copies of a frame with one fault each.

#include "Corsa/MediaFrame.h"

#include <cstdint>
#include <string>
#include <vector>

namespace PushTest {

// A whole private frame: type letter ('A', 'I', 'P', 'M' ...) stamped on
// the media frame and written into the header, header sub-type, encoding,
// for audio channel count and sample rate, and `payload` bytes.
Corsa::CMediaFrame makeFrame(int type, int encodeType, int channels, int sampleRate, size_t payload,
                             uint8_t subType = 0);
inline Corsa::CMediaFrame makeAudio(int encodeType, int channels, int sampleRate, size_t payload = 160)
{
    return makeFrame('A', encodeType, channels, sampleRate, payload);
}

// A copy of the frame's bytes (own storage), stamped with the same type.
Corsa::CMediaFrame copyFrame(const Corsa::CMediaFrame& frame);

struct BrokenFrame {
    std::string name;
    Corsa::CMediaFrame frame;
};
// Frames that are not whole private frames, made from a good one.
std::vector<BrokenFrame> brokenFrames(const Corsa::CMediaFrame& good);

// Private encodings used here.
constexpr int encodePcmu = 10;
constexpr int encodePcma = 14;
constexpr int encodeAac = 26;

} // namespace PushTest
