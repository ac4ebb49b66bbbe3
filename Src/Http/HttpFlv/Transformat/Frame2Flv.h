#pragma once

#include "Flumen/Export.h"
#include "Rtmp/Transformat/Flv/FlvTagWriter.h"

#include <cstdint>

namespace Ostrel::Flumen {

// FLV tag types and the fixed sizes around a tag body.
namespace FlvTag {
inline constexpr uint8_t audio = 8;
inline constexpr uint8_t video = 9;
inline constexpr uint8_t script = 18;
inline constexpr uint32_t headerSize = 11;
inline constexpr uint32_t previousSize = 4;
} // namespace FlvTag

// Writes an 11-byte tag header: type, 24-bit data size, time as 24 bits and
// an extension byte, stream id 0.
FLUMEN_INTERNAL void writeFlvTagHeader(uint8_t* out, uint8_t type, uint32_t dataSize, uint32_t time);

// One private frame's payload (header and trailer removed) into one whole
// FLV tag: header, body and previous-tag size. Tags carry no sequence
// header (the media adapter sends those); audio and video times each count
// from their first non-zero time stamp. Keeps the last frame's tag only.
class FLUMEN_INTERNAL CFrame2Flv {
public:
    CFrame2Flv();
    ~CFrame2Flv();
    CFrame2Flv(const CFrame2Flv&) = delete;
    CFrame2Flv& operator=(const CFrame2Flv&) = delete;

    int PutFrame(const uint8_t* buf, uint32_t len, uint64_t timestamp, uint32_t frameType, uint32_t sampleRate,
                 uint32_t videoEncType, uint32_t audioEncType);
    uint32_t GetPackLen() const;
    int GetFrame(uint8_t* buf, uint32_t bufLen);

    int ProcessVideo2Flv(const uint8_t* buf, uint32_t len, uint64_t timestamp, uint32_t frameType,
                         uint32_t videoEncType);
    int ProcessAudio2Flv(const uint8_t* buf, uint32_t len, uint64_t timestamp, uint32_t sampleRate,
                         uint32_t audioEncType);

private:
    uint8_t m_videoTagHeader[FlvTag::headerSize] = {};
    uint8_t m_audioTagHeader[FlvTag::headerSize] = {};
    Flv_Video_Packet m_video;
    Flv_Audio_Packet m_audio{};
    uint32_t m_lastFrameType = 0;
    uint64_t m_audioTimeBase = 0;
    uint64_t m_videoTimeBase = 0;
};

} // namespace Ostrel::Flumen
