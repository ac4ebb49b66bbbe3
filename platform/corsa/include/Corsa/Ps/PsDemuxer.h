#pragma once
// MPEG-2 program stream demuxer core: bytes in (any split), access units out.
// Learns codecs from the program stream map; without one, the first video
// stream (0xE0-0xEF) is taken as H.264 unless its bytes show H.265 parameter
// sets, the first audio stream (0xC0-0xDF) as AAC.
// Video is re-cut into access units (PES packets need not align with
// frames), AAC into ADTS frames, G.711 goes out per PES.
//
// Bad input (lost start codes, malformed headers, a unit above the size
// limit) makes input() answer -1 and is skipped; the demuxer carries on.

#include "Corsa/Ts/TsTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace Corsa {

class CAccessUnitSplitter;

class CPsDemuxer {
public:
    using FrameProc = std::function<void(const EsFrame&)>;

    explicit CPsDemuxer(FrameProc proc = {});
    ~CPsDemuxer();
    void setFrameProc(FrameProc proc) { m_proc = std::move(proc); }
    void setMaxFrameSize(size_t bytes);

    int input(std::span<const uint8_t> bytes);
    // The bytes given so far end a video access unit (the RTP marker of a
    // pack): hand it out now rather than when the next one starts.
    int endOfFrame();
    int flush();

    EsCodec videoCodec() const { return m_videoCodec; }
    EsCodec audioCodec() const { return m_audioCodec; }
    uint64_t errors() const { return m_errors; }

private:
    int unit(const uint8_t* p, size_t len);  // one pack header, map or PES
    void parseMap(const uint8_t* p, size_t len);
    int videoPes(std::span<const uint8_t> payload, int64_t pts, int64_t dts);
    int emitVideo(std::span<const uint8_t> au, int64_t pts, int64_t dts);
    int audioPes(std::span<const uint8_t> payload, int64_t pts);
    int drainAudio(bool all);

    FrameProc m_proc;
    size_t m_maxFrame = 8u << 20;
    std::vector<uint8_t> m_buf;
    EsCodec m_videoCodec = EsCodec::none;
    EsCodec m_audioCodec = EsCodec::none;
    bool m_mapSeen = false;
    uint8_t m_videoId = 0;
    uint8_t m_audioId = 0;
    std::unique_ptr<CAccessUnitSplitter> m_video;
    // AAC bytes waiting for a whole ADTS frame, with the PES time marks.
    std::vector<uint8_t> m_audio;
    struct AudioMark {
        size_t offset;
        int64_t pts;
    };
    std::vector<AudioMark> m_audioMarks;
    int64_t m_audioPts = -1;
    uint64_t m_errors = 0;
    CPtsUnwrapper m_unwrap;
};

}  // namespace Corsa
