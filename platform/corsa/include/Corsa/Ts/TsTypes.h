#pragma once
// Values shared by the MPEG-TS and MPEG-PS muxers and demuxers: elementary
// stream kinds, the stream_type numbers written into PMT/PSM, and the frame
// record that crosses the byte-level cores.

#include <cstddef>
#include <cstdint>
#include <span>

namespace Corsa {

enum class EsCodec : uint8_t { none = 0, h264, h265, aac, g711a, g711u };

inline constexpr size_t tsPacketSize = 188;
inline constexpr uint16_t tsPatPid = 0x0000;
inline constexpr uint16_t tsPmtPid = 0x1000;
inline constexpr uint16_t tsVideoPid = 0x0100;
inline constexpr uint16_t tsAudioPid = 0x0101;
inline constexpr uint16_t tsNullPid = 0x1FFF;

// stream_type values (ISO/IEC 13818-1 table 2-34 for the standard ones). G.711
// has no standard number; 0x90/0x91 are the values program streams of
// surveillance equipment use, kept for TS too.
inline constexpr uint8_t streamTypeH264 = 0x1B;
inline constexpr uint8_t streamTypeH265 = 0x24;
inline constexpr uint8_t streamTypeAac = 0x0F;
inline constexpr uint8_t streamTypeG711a = 0x90;
inline constexpr uint8_t streamTypeG711u = 0x91;

uint8_t streamTypeOf(EsCodec codec);
EsCodec codecOfStreamType(uint8_t streamType);
inline bool isVideoCodec(EsCodec c) { return c == EsCodec::h264 || c == EsCodec::h265; }
inline bool isAudioCodec(EsCodec c) { return c == EsCodec::aac || c == EsCodec::g711a || c == EsCodec::g711u; }

// One access unit. Video is Annex-B (start codes), AAC one or more ADTS
// frames on input and exactly one ADTS frame on output, G.711 raw samples.
// Times are 90 kHz; dts < 0 means "same as pts". The bytes are borrowed: a
// demuxer's frame is valid only during the callback that hands it out.
class CMediaFrame;

struct EsFrame {
    EsCodec codec = EsCodec::none;
    bool key = false;
    int64_t pts = 0;
    int64_t dts = -1;
    std::span<const uint8_t> data;
    // Video, when the producer knows them: the NAL units of data, each
    // behind a 4-byte start code (no scan of data needed); else empty.
    std::span<const std::span<const uint8_t>> units;
    // When data lies in a media frame that the builder may take over, with
    // room for the private header before data and its trailer after it (see
    // CPrivateFrameBuilder::headerRoom): that frame; else null.
    CMediaFrame* storage = nullptr;
};

// Annex-B scan: true when the access unit holds an IDR (H.264) or IRAP (H.265) picture.
bool esIsKeyFrame(EsCodec codec, std::span<const uint8_t> data);

// Length of the ADTS frame at the start of data (header included), 0 when the
// bytes do not start with a plausible ADTS header; sampleRate gets the rate.
size_t adtsFrameLength(std::span<const uint8_t> data, uint32_t* sampleRate = nullptr);

// Turns 33-bit PES time stamps into a running 64-bit count, so a stream that
// lives past the wrap (26.5 hours) keeps moving forward. A stamp a little
// behind the last one (reordering) stays where it belongs.
class CPtsUnwrapper {
public:
    int64_t operator()(int64_t raw);
    void reset() { m_last = -1; m_base = 0; }

private:
    int64_t m_last = -1;
    int64_t m_base = 0;
};

// a - b for 33-bit stamps, taking the short way round the wrap.
inline int64_t ptsDelta(int64_t a, int64_t b)
{
    constexpr int64_t wrap = int64_t(1) << 33;
    int64_t d = (a - b) % wrap;
    if (d > wrap / 2)
        d -= wrap;
    else if (d < -wrap / 2)
        d += wrap;
    return d;
}

// CRC-32/MPEG-2 (poly 0x04C11DB7, no reflection) used by PSI sections and the PSM.
uint32_t crc32Mpeg(const uint8_t* data, size_t len);

}  // namespace Corsa
