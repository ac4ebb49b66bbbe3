#pragma once

#include "Flumen/Export.h"
#include "Flumen/SdpMaker.h"

#include <cstdint>

namespace Ostrel::Flumen {

// The part of VideoEncodeInfo a video header describes.
struct VideoFrameInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t gop = 0;
    uint32_t encodeType = 0;
    uint32_t frameRate = 0;
    uint8_t svcFlag = 0;
    uint8_t keyInfoFlag2 = 0;
    int32_t encryptType = FrameEncryptType::plain;
};

struct AudioFrameInfo {
    int32_t trackCount = 0;
    AudioTrackInfo tracks[maxAudioTracks];
};

struct FisheyeInfo {
    int32_t mountMode = 0;
    int32_t lensDirection = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t radius = 0;
};

// Pointers into the frame; null when absent.
struct ParameterSets {
    const uint8_t* sps = nullptr;
    int32_t spsLen = 0;
    const uint8_t* pps = nullptr;
    int32_t ppsLen = 0;
    const uint8_t* vps = nullptr;
    int32_t vpsLen = 0;
};

// 0 when frame holds a whole private header within len, -1 otherwise.
FLUMEN_INTERNAL int check_valid_frame(const uint8_t* frame, int len);

// Readers of the private header's extension records. len is what the caller
// vouches for: the header length or the whole frame for the info readers
// (which fail when the extension runs past len, and read records only inside
// the extension), the whole frame for the parameter-set readers. Output keeps
// what it held on failure.
class FLUMEN_INTERNAL CFrameInfoParser {
public:
    static int parseVideoInfo(const uint8_t* frame, int len, VideoFrameInfo* out, FisheyeInfo* fisheye);
    static int parseAudioInfo(const uint8_t* frame, int len, AudioFrameInfo* out);

    static int getH264Specific(const uint8_t* frame, int len, ParameterSets& sets, bool* svc);
    static int getH265Specific(const uint8_t* frame, int len, ParameterSets& sets);
    static int getMpeg4Specific(const uint8_t* frame, int len, int* offset, int* length);
    static int GetSVACSpecific(const uint8_t* frame, int len, ParameterSets& sets);
};

// Header length (24 + extension length) of a frame of at least 24 bytes.
inline int privateHeaderLength(const uint8_t* frame) { return 24 + frame[22]; }

} // namespace Ostrel::Flumen
