#pragma once
// The edge between the byte-level TS/PS cores and private frames carried in
// Corsa::CMediaFrame: reading a private frame as an access unit (muxing
// side) and building private frames from demuxed access units (receive side:
// video records 0x81 {GOP, codec, fps} and 0x82 {width, height} from the SPS,
// payload in Annex-B with 4-byte start codes and the parameter sets in front
// of every key frame (repeated from earlier ones when the source sent them
// only once); audio record 0x83 {channels, codec, rate code}; the frame's
// attributes stamped with type, pts in ms and sequence).

#include "Corsa/MediaFrame.h"
#include "Corsa/Ts/TsTypes.h"

#include <cstdint>
#include <span>
#include <vector>

namespace Corsa {

struct PrivateFrameView {
    EsFrame es;           // data points into the frame's payload; pts in 90 kHz
    int encodeType = -1;  // the private encode type
    uint16_t width = 0;
    uint16_t height = 0;
};

// 0: a media access unit; 1: a frame that carries no audio or video (assist,
// SDP text): skip it; -1: not a valid private frame, or a codec the formats
// cannot carry. The pts comes from the frame's attribute (ms). Without
// pictureSize, width and height stay 0 (their records are not looked for).
int readPrivateFrame(const CMediaFrame& frame, PrivateFrameView& out, bool pictureSize = true);

EsCodec codecOfPrivateEncode(int encodeType);
int privateEncodeOf(EsCodec codec);

// One per received stream (it keeps the sequence, picture size, frame rate
// and GOP length seen so far). One thread.
class COXFrame;

class CPrivateFrameBuilder {
public:
    // The room a video frame's storage leaves around its bytes (EsFrame::
    // storage) so that the frame can be made in it without a copy.
    static constexpr size_t headerRoom = 36;
    static constexpr size_t trailerRoom = 8;

    // Invalid frame when the access unit is empty or memory is short. A
    // video frame whose storage comes with it is made in that storage (then
    // moved out of it) when nothing is to be put in front of its units.
    CMediaFrame build(const EsFrame& es);

private:
    // What build writes, worked out before the frame is made.
    struct Layout {
        std::span<const uint8_t> payload;
        int type = 0;
        int header = 0;
        int total = -1;
        int64_t ptsMs = 0;
    };
    // False when no frame can be made of es.
    bool lay(const EsFrame& es, COXFrame& b, Layout& out);
    void learnVideo(const EsFrame& es, std::span<const std::span<const uint8_t>> nals);
    std::span<const uint8_t> normaliseVideo(const EsFrame& es, std::span<const std::span<const uint8_t>> nals);
    bool fitsStorage(const EsFrame& es, std::span<const uint8_t> payload, size_t total) const;

    uint32_t m_sequence = 0;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_spsFps = 0;
    int64_t m_lastVideoPts = -1;
    int64_t m_lastVideoStep = 0; // the last time step the rate was worked out from
    int m_fps = 25;
    int m_sinceKey = 0;
    int m_gop = 0;
    std::vector<uint8_t> m_vps, m_sps, m_pps;  // latest parameter sets, without start codes
    // The SPS the picture size and rate above were read from: a key frame
    // that repeats it is not parsed again.
    std::vector<uint8_t> m_analysedSps;
    std::vector<uint8_t> m_scratch;
};

}  // namespace Corsa
