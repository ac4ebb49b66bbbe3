#pragma once

#include "Corsa/Codec/Aac.h"
#include "media/MediaTypes.h"
#include "media/NalUnits.h"

#include <cstdint>
#include <string>

struct AVFormatContext;
struct AVPacket;

namespace Host {

// Reads a media file (MP4, TS, WAV, anything libavformat opens) and hands out
// its frames one at a time in the form private frames carry: H.264/H.265 as
// Annex-B with the parameter sets in front of key frames, AAC as ADTS, G.711
// as raw samples cut into short blocks. Only the best video track and the
// best audio track are read; tracks of other codecs are left out.
//
// Time stamps are the file's own, in microseconds. A reader belongs to one
// thread at a time; it holds the file open until close() or destruction.
class CMediaReader {
public:
    CMediaReader();
    ~CMediaReader();
    CMediaReader(const CMediaReader&) = delete;
    CMediaReader& operator=(const CMediaReader&) = delete;

    // 0, or -1 with lastError() when the file cannot be read or holds no
    // track the host carries. Opening again closes the previous file.
    int open(const std::string& path);
    void close();
    bool isOpen() const { return m_format != nullptr; }

    const MediaInfo& info() const { return m_info; }
    const std::string& lastError() const { return m_error; }

    // 0 with the next frame, 1 at the end of the file, -1 when the file is
    // damaged past reading (lastError() says why).
    int readFrame(ElementaryFrame& frame);

    // Moves to the key frame at or before `us` (file time, from the first
    // frame's time); video resumes at a key frame. 0 or -1.
    int seekByTime(int64_t us);
    // Moves to the frame near byte `offset` of the file (formats without an
    // index), or to the same fraction of the duration. 0 or -1.
    int seekByPosition(int64_t offset);

    // The time of the file's first frame, microseconds.
    int64_t startTimeUs() const { return m_startUs; }

    // Length of the G.711 blocks handed out (default 40 ms, 10 to 500).
    void setPcmFrameDuration(int ms);

    // The largest frame handed out; bigger packets count as damage.
    static constexpr size_t maxFrameSize = 8u << 20;

private:
    int fail(const std::string& text);
    bool setUpVideo(int index);
    bool setUpAudio(int index);
    int convertPacket(AVPacket* packet, ElementaryFrame& frame, bool& produced);
    bool takePcmBlock(ElementaryFrame& frame, bool flush);
    int64_t packetTimeUs(AVPacket* packet, int64_t& dtsUs, int64_t& durationUs);
    void resetAfterSeek();
    bool hasNoIndex() const;
    int seekToKeyBefore(int64_t targetUs);

    AVFormatContext* m_format = nullptr;
    AVPacket* m_packet = nullptr;
    MediaInfo m_info;
    std::string m_error;
    int m_videoIndex = -1;
    int m_audioIndex = -1;
    int64_t m_startUs = 0;
    bool m_needKey = false;     // after a seek, video waits for a key frame
    bool m_eof = false;

    CAnnexBConverter m_annexB;
    Corsa::AacConfig m_aac;
    bool m_aacConfigured = false;

    // G.711 blocks are cut from the container's packets.
    std::vector<uint8_t> m_pcm;
    int64_t m_pcmStartUs = 0;
    int64_t m_pcmPos = -1;
    int m_pcmFrameMs = 40;
    int64_t m_nextAudioUs = INT64_MIN;
};

} // namespace Host
