#pragma once

#include <cstdint>

namespace Ostrel::Flumen {

// Numbers of the FLV format that our parsers compare and our writers put
// into tags and "onMetaData": the tag types, the sound formats and video
// codec ids of the tag headers, the frame kinds of a video tag and the
// packet types behind them.
namespace FlvTagType {
inline constexpr uint8_t audio = 8;
inline constexpr uint8_t video = 9;
inline constexpr uint8_t script = 18;
} // namespace FlvTagType

namespace FlvSoundFormat {
inline constexpr uint8_t g711a = 7;
inline constexpr uint8_t g711u = 8;
inline constexpr uint8_t aac = 10;
} // namespace FlvSoundFormat

namespace FlvVideoCodecId {
inline constexpr uint8_t avc = 7;
inline constexpr uint8_t hevc = 12;
} // namespace FlvVideoCodecId

namespace FlvFrameKind {
inline constexpr uint8_t key = 1;
inline constexpr uint8_t inter = 2;
inline constexpr uint8_t infoOrCommand = 5;
} // namespace FlvFrameKind

// The first byte of a video tag's body: frame kind << 4 | codec id.
namespace FlvVideoTag {
inline constexpr uint8_t of(uint8_t kind, uint8_t codec) { return uint8_t(kind << 4 | codec); }
inline constexpr uint8_t avcKey = of(FlvFrameKind::key, FlvVideoCodecId::avc);       // 0x17
inline constexpr uint8_t avcInter = of(FlvFrameKind::inter, FlvVideoCodecId::avc);   // 0x27
inline constexpr uint8_t hevcKey = of(FlvFrameKind::key, FlvVideoCodecId::hevc);     // 0x1C
inline constexpr uint8_t hevcInter = of(FlvFrameKind::inter, FlvVideoCodecId::hevc); // 0x2C
} // namespace FlvVideoTag

// The byte after an AAC or AVC/HEVC tag header.
namespace FlvPacketType {
inline constexpr uint8_t sequenceHeader = 0;
inline constexpr uint8_t data = 1; // AAC raw frame, AVC/HEVC NAL units
inline constexpr uint8_t endOfSequence = 2;
} // namespace FlvPacketType

} // namespace Ostrel::Flumen
