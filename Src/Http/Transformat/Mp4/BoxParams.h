#pragma once
// Parameter records that the fMP4 builders fill and the boxes read. Times
// are milliseconds; the boxes turn them into track time-scale units.

#include <cstdint>
#include <vector>

namespace Ostrel::Flumen {

// Limits of the decoder configurations the sample entries keep.
inline constexpr uint32_t mp4MaxParameterSet = 256;
inline constexpr uint32_t mp4MaxAudioConfig = 24;

// Codec of a sample description (StblParam::codec).
namespace Mp4Codec {
inline constexpr uint32_t h264 = 0, h265 = 1, aac = 2, none = 3;
}
// Media kind of a track (MinfParam::mediaKind).
namespace Mp4MediaKind {
inline constexpr uint32_t video = 0, audio = 1, none = 2;
}
// The only encode type esds describes.
inline constexpr uint32_t mp4EsdsEncodeAac = 2;

struct AvcCParam {
    const uint8_t* sps = nullptr;
    uint16_t spsLen = 0;
    const uint8_t* pps = nullptr;
    uint16_t ppsLen = 0;
};
struct Avc1Param {
    uint16_t width = 0;
    uint16_t height = 0;
    AvcCParam avcC;
};
struct HvcCParam {
    const uint8_t* vps = nullptr;
    uint16_t vpsLen = 0;
    const uint8_t* sps = nullptr;
    uint16_t spsLen = 0;
    const uint8_t* pps = nullptr;
    uint16_t ppsLen = 0;
};
struct Hev1Param {
    uint16_t width = 0;
    uint16_t height = 0;
    HvcCParam hvcC;
};
struct EsdsParam {
    uint32_t encodeType = Mp4Codec::none;
    uint16_t esId = 0;
    uint8_t configLen = 0;
    const uint8_t* config = nullptr;
};
struct Mp4aParam {
    uint16_t channels = 0;
    uint16_t sampleSize = 0;
    uint16_t sampleRate = 0;
    EsdsParam esds;
};
struct StblParam {
    uint32_t codec = Mp4Codec::none;
    Avc1Param avc1;
    Hev1Param hev1;
    Mp4aParam mp4a;
};
struct MinfParam {
    uint32_t mediaKind = Mp4MediaKind::none;
    StblParam stbl;
};
struct HdlrParam {
    char handlerType[4] = {};
    const char* name = nullptr; // at most 31 characters are written
};
struct MdiaParam {
    uint32_t timeScale = 0;
    HdlrParam hdlr;
    MinfParam minf;
};
struct TkhdParam {
    uint32_t trackId = 0;
    uint16_t alternateGroup = 0;
    uint16_t volume = 0; // 8.8 fixed point
    uint32_t width = 0;  // below 65536
    uint32_t height = 0;
};
struct TrakParam {
    TkhdParam tkhd;
    MdiaParam mdia;
};
struct MvexParam {
    uint8_t videoEnable = 0;
    uint32_t videoTrackId = 0;
    uint8_t audioEnable = 0;
    uint32_t audioTrackId = 0;
};
struct MoovParam {
    uint32_t nextTrackId = 0;
    uint8_t videoEnable = 0;
    TrakParam video;
    uint8_t audioEnable = 0;
    TrakParam audio;
    MvexParam mvex;
};

struct SidxParam {
    uint32_t referenceId = 0;
    uint32_t timeScale = 0;
    uint64_t earliestPresentationTime = 0; // ms
    uint32_t duration = 0;                 // ms
    uint64_t firstOffset = 0;
    uint32_t referencedSize = 0; // 31 bits written
};
struct TfhdParam {
    uint32_t isVideo = 0;
    uint32_t trackId = 0;
    uint32_t timeScale = 0;
    uint32_t defaultDuration = 0; // ms
    uint32_t defaultSize = 0;
};
struct TfdtParam {
    uint64_t baseMediaDecodeTime = 0; // ms
    uint32_t timeScale = 0;
};
// sample_flags of ISO/IEC 14496-12.
namespace Mp4SampleFlags {
inline constexpr uint32_t nonSync = 0x01010000; // depends on others, not a sync sample
inline constexpr uint32_t sync = 0x02000000;    // depends on no other sample
} // namespace Mp4SampleFlags
struct TrunSample {
    uint32_t duration = 0; // ms
    uint32_t size = 0;
    uint32_t flags = 0;
    uint32_t compositionOffset = 0;
};
struct TrunParam {
    uint32_t sampleCount = 0;
    int32_t dataOffset = 0; // set by the moof box
    std::vector<TrunSample> samples;
    uint32_t timeScale = 0;
};
struct TrafParam {
    TfhdParam tfhd;
    TfdtParam tfdt;
    TrunParam trun;
};
struct MoofParam {
    uint32_t sequenceNumber = 0;
    uint8_t videoPresent = 0;
    TrafParam video;
    uint32_t videoBytes = 0;
    uint8_t audioPresent = 0;
    TrafParam audio;
    uint32_t audioBytes = 0;
};

} // namespace Ostrel::Flumen
