#pragma once
// The test clips written as fMP4: init segment then fragments, in one file.

#include "Corsa/ITransformat.h"
#include "Corsa/MediaFrame.h"

#include <string>
#include <vector>

namespace Fmp4Test {

struct ClipStream {
    std::vector<Corsa::CMediaFrame> frames;
    std::string sdp;
    int videoFrames = 0;
    int audioFrames = 0;
    size_t leadingAudio = 0; // before the first video frame
};

// Reads a clip into media frames and describes it with the library's SDP
// writer, plus the picture size the fMP4 header reads.
bool readClip(const std::string& file, ClipStream& clip, std::string& error);

// Every key frame starts a fragment (slice mark 1), media index 0 video and
// 1 audio. Calls put(index, frame) for each frame and appends what
// get(index, out) gives while it answers `more`, then flushes. The bytes of
// the outputs in order.
bool fragmentClip(Corsa::ITransformat& transformat, ClipStream& clip, std::string& out, std::string& error);

// The initialisation segment of the SDP.
bool initSegment(const std::string& sdp, std::string& out);

// ffprobe, ffmpeg decode and packet-time checks of an fMP4 file against
// the clip it was made from (gtest expectations).
void expectSameAsSource(const std::string& fmp4File, const std::string& sourceFile, const char* videoCodec,
                        size_t leadingAudio);

} // namespace Fmp4Test
