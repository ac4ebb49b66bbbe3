#pragma once
// Frames and feedback made in the tests of stream adaptation.

#include "Corsa/MediaFrame.h"
#include "Corsa/OXFrame.h"
#include "Stream/MediaFrame.h"
#include "StreamAdaptive/StreamAnalyzer/AdaptationTypes.h"

#include <vector>

namespace AdaptTest {

// A video frame of `size` bytes: sequence, stream time (ms) and receive time (us).
inline Stream::CMediaFrame videoFrame(int type, uint32_t sequence, uint64_t streamMs, uint64_t receiveUs,
                                      size_t size = 1000)
{
    Stream::CMediaFrame f(size);
    f.resize(size);
    f.setType(type);
    f.setSequence(sequence);
    f.setPts(streamMs, 0);
    f.setPts(receiveUs, 5);
    return f;
}

inline Ostrel::Flumen::ControllerFeedback feedback(uint8_t gop = 25, uint8_t fps = 25, int32_t bufferUs = -1,
                                                   uint64_t previousUs = 0, uint32_t levelBitrate = 1024)
{
    Ostrel::Flumen::ControllerFeedback f;
    f.bufferTime = bufferUs;
    f.videoInfo.gop = gop;
    f.videoInfo.frameRate = fps;
    f.levelBitrate = levelBitrate;
    f.previousReceiveTime = previousUs;
    return f;
}

// A private video frame with its picture size, GOP and frame rate records,
// as a host delivers it to the adaptor.
inline Corsa::CMediaFrame privateVideo(int type, uint32_t sequence, uint64_t ms, uint16_t width, uint16_t height,
                                       size_t payload)
{
    Corsa::COXFrame builder;
    builder.SetFrameType(type);
    builder.SetOXType(Corsa::OXVideoEncode::h264);
    if (Corsa::FrameType::isKey(type)) {
        builder.SetFrameRes(width, height);
        builder.SetFrameRate(25);
        builder.SetFrameGop(25);
    }
    int headerLen = 0;
    const int total = builder.SetLength(static_cast<int>(payload), headerLen);
    std::vector<uint8_t> bytes(static_cast<size_t>(total), 0x11);
    builder.Make(bytes.data(), total);
    Corsa::CMediaFrame frame(bytes.size());
    frame.append(bytes.data(), bytes.size());
    frame.setType(type);
    frame.setSequence(static_cast<int32_t>(sequence));
    frame.setPts(ms, 0);
    return frame;
}

} // namespace AdaptTest
