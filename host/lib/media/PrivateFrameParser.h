#pragma once

#include "media/MediaTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Host {

// What one private frame says about itself.
struct PrivateFrameView {
    uint8_t type = 0;            // header byte 4
    uint32_t sequence = 0;
    uint16_t msCounter = 0;
    uint32_t dateTime = 0;       // packed wall-clock time
    MediaCodec codec = MediaCodec::unknown;
    bool key = false;
    const uint8_t* payload = nullptr;
    size_t payloadSize = 0;
    VideoTrackInfo video;        // from the video records (video frames)
    AudioTrackInfo audio;        // from the audio record (audio frames)
};

// Reads private frames back into elementary frames (the other direction of
// CPrivateFrameMaker), checking them as a receiver would: the header check of
// COXFrame, a total length equal to the bytes held, room for extension and
// trailer, and a codec the host carries.
//
// The frame clock in the header is 16 bits of milliseconds; the parser
// unwraps it per kind (video, audio) so that the time stamps it hands out
// keep counting past 65 s. One parser per stream of frames.
class CPrivateFrameParser {
public:
    // 0 with the view filled (it points into `data`), -1 with error() otherwise.
    int parse(const uint8_t* data, size_t size, PrivateFrameView& view);

    // As parse, then the payload copied into an elementary frame whose
    // ptsUs is the unwrapped frame clock.
    int toElementary(const uint8_t* data, size_t size, ElementaryFrame& frame);

    const std::string& error() const { return m_error; }
    void reset();

private:
    int fail(const char* text);
    int64_t unwrap(bool video, uint16_t counter);

    std::string m_error;
    bool m_started[2] = {false, false};
    uint16_t m_last[2] = {0, 0};
    int64_t m_clockMs[2] = {0, 0};
};

} // namespace Host
