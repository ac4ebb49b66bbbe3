#pragma once

#include "media/MediaTypes.h"

#include <cstdio>
#include <string>

struct AVFormatContext;
struct AVStream;

namespace Host {

// Writes elementary frames (as the media reader or the private-frame parser
// give them) back into a file that standard tools read:
//  - raw elementary streams chosen by the file's extension: .h264/.264,
//    .h265/.265/.hevc (Annex-B), .aac (ADTS), .alaw/.g711a, .ulaw/.g711u
//    (raw samples); only the frames of that kind are written;
//  - any container libavformat writes (.mp4, .ts, .mkv, .mov, .wav ...),
//    with the tracks set by setVideoInfo/setAudioInfo before the first frame.
//    The container starts at the first video key frame (or the first audio
//    frame when there is no video track); earlier frames are left out, and
//    time stamps count from there.
class CMediaFileWriter {
public:
    CMediaFileWriter() = default;
    ~CMediaFileWriter();
    CMediaFileWriter(const CMediaFileWriter&) = delete;
    CMediaFileWriter& operator=(const CMediaFileWriter&) = delete;

    // `format` forces a libavformat container ("mpegts", "mp4" ...). 0 / -1.
    int open(const std::string& path, const std::string& format = "");
    void setVideoInfo(const VideoTrackInfo& info) { m_video = info; }
    void setAudioInfo(const AudioTrackInfo& info) { m_audio = info; }

    // 0 when written or deliberately left out, -1 on a write error.
    int write(const ElementaryFrame& frame);
    // Finishes the file (container trailer); 0 / -1. Also done by the destructor.
    int close();

    const std::string& lastError() const { return m_error; }
    long framesWritten() const { return m_written; }

private:
    enum class Mode { closed, rawVideo, rawAudio, container };

    int fail(const std::string& text);
    int startContainer(const ElementaryFrame& first);
    int writeToContainer(const ElementaryFrame& frame);
    AVStream* addVideoTrack(const ElementaryFrame& keyFrame);
    AVStream* addAudioTrack(const ElementaryFrame& firstAudio);

    Mode m_mode = Mode::closed;
    std::string m_path;
    std::string m_error;
    std::FILE* m_file = nullptr;
    MediaCodec m_rawCodec = MediaCodec::unknown;

    VideoTrackInfo m_video;
    AudioTrackInfo m_audio;
    AVFormatContext* m_format = nullptr;
    AVStream* m_videoStream = nullptr;
    AVStream* m_audioStream = nullptr;
    bool m_headerWritten = false;
    bool m_stripAdts = false;
    int64_t m_baseUs = 0;
    int64_t m_lastDts[2] = {INT64_MIN, INT64_MIN};
    long m_written = 0;
};

} // namespace Host
