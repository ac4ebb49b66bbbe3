#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Host {

// The codecs the sample host can carry in private frames.
enum class MediaCodec : int {
    unknown = 0,
    h264,
    h265,
    aac,
    g711a,
    g711u,
};

inline bool isVideoCodec(MediaCodec codec) { return codec == MediaCodec::h264 || codec == MediaCodec::h265; }
inline bool isAudioCodec(MediaCodec codec)
{
    return codec == MediaCodec::aac || codec == MediaCodec::g711a || codec == MediaCodec::g711u;
}
const char* codecName(MediaCodec codec);

// One coded picture or one block of sound, in the form the private frame
// carries it: H.264/H.265 as Annex-B with 4-byte start codes (parameter sets in
// front of every key frame), AAC as one ADTS frame, G.711 as raw samples.
struct ElementaryFrame {
    MediaCodec codec = MediaCodec::unknown;
    bool key = false;          // video key frame; audio frames are always key
    int64_t ptsUs = 0;         // presentation time in microseconds
    int64_t dtsUs = 0;         // decoding time in microseconds
    int64_t durationUs = 0;    // 0 when the container does not say
    int64_t bytePos = -1;      // offset of the packet in its file, -1 unknown
    bool discard = false;      // the container marks it for dropping after decoding
                               // (AAC priming before the first time stamp)
    std::vector<uint8_t> data;

    bool isVideo() const { return isVideoCodec(codec); }
    bool isAudio() const { return isAudioCodec(codec); }
    int64_t ptsMs() const { return ptsUs / 1000; }
};

struct VideoTrackInfo {
    MediaCodec codec = MediaCodec::unknown;
    int width = 0;
    int height = 0;
    int frameRate = 0;          // whole frames per second, 0 unknown
    int gop = 0;                // key-frame interval in frames, 0 unknown
};

struct AudioTrackInfo {
    MediaCodec codec = MediaCodec::unknown;
    int sampleRate = 0;
    int channels = 0;
    std::vector<uint8_t> audioSpecificConfig; // AAC only
};

// What a media file holds, as far as the host uses it.
struct MediaInfo {
    std::string path;
    std::string formatName;     // container, as libavformat names it
    bool hasVideo = false;
    bool hasAudio = false;
    VideoTrackInfo video;
    AudioTrackInfo audio;
    int64_t durationUs = 0;     // 0 when unknown
    int64_t fileSize = -1;
};

} // namespace Host
