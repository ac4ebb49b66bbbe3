#pragma once

#include <cstdint>

namespace Ostrel::Flumen {

// Chunk header formats (the top two bits of a basic header).
namespace RtmpHeaderFormat {
inline constexpr uint8_t HT_FULL = 0;
inline constexpr uint8_t HT_SAME_STREAM = 1;
inline constexpr uint8_t HT_SAME_LENGTH_AND_STREAM = 2;
inline constexpr uint8_t HT_CONTINUATION = 3;
} // namespace RtmpHeaderFormat

// RTMP message type ids.
namespace RtmpMessageType {
inline constexpr uint8_t setChunkSize = 1;
inline constexpr uint8_t abort = 2;
inline constexpr uint8_t acknowledgement = 3;
inline constexpr uint8_t userControl = 4;
inline constexpr uint8_t windowAckSize = 5;
inline constexpr uint8_t setPeerBandwidth = 6;
inline constexpr uint8_t audio = 8;
inline constexpr uint8_t video = 9;
inline constexpr uint8_t flexStreamSend = 15;
inline constexpr uint8_t flexMessage = 17;
inline constexpr uint8_t notify = 18;
inline constexpr uint8_t invoke = 20;
inline constexpr uint8_t aggregate = 22;
} // namespace RtmpMessageType

// User Control event types.
namespace RtmpUserControl {
inline constexpr uint16_t streamBegin = 0;
inline constexpr uint16_t streamEof = 1;
inline constexpr uint16_t streamDry = 2;
inline constexpr uint16_t setBufferLength = 3;
inline constexpr uint16_t streamIsRecorded = 4;
inline constexpr uint16_t pingRequest = 6;
inline constexpr uint16_t pingResponse = 7;
inline constexpr uint16_t bufferEmpty = 31;
inline constexpr uint16_t bufferReady = 32;
} // namespace RtmpUserControl

// Chunk stream ids of a basic header's first byte that announce a longer form.
namespace RtmpBasicHeader {
inline constexpr uint8_t twoByteForm = 0;   // id 64..319 in the next byte
inline constexpr uint8_t threeByteForm = 1; // id up to 65599 in the next two
} // namespace RtmpBasicHeader

// Handshake progress of a codec.
namespace RtmpHandshakeState {
inline constexpr uint32_t start = 0;
inline constexpr uint32_t firstBlockSent = 1;   // client: C0+C1 out
inline constexpr uint32_t answerSent = 2;       // server: S0+S1+S2 out
inline constexpr uint32_t done = 3;
} // namespace RtmpHandshakeState

inline constexpr uint32_t rtmpChannelCount = 320;   // chunk streams 0..319
inline constexpr uint32_t rtmpControlChannel = 2;
inline constexpr uint32_t rtmpDefaultChunkSize = 128;
inline constexpr uint32_t rtmpHandshakeBlockSize = 1536;
inline constexpr uint8_t rtmpVersion = 3;
inline constexpr uint8_t rtmpEncryptedVersion = 6; // refused
inline constexpr uint32_t rtmpMaxHeaderSize = 18;
inline constexpr uint32_t rtmpWorkBufferSize = 4096;
inline constexpr uint32_t rtmpDefaultWindowAckSize = 2500000;
inline constexpr uint8_t rtmpPeerBandwidthDynamic = 2;
inline constexpr uint32_t rtmpDefaultPort = 1935;
// Chunk streams of the commands our clients send: connection commands,
// "publish" and "play".
inline constexpr uint32_t rtmpCommandChannel = 3;
inline constexpr uint32_t rtmpPublishChannel = 4;
inline constexpr uint32_t rtmpPlayChannel = 8;
inline constexpr uint32_t rtmpAudioChannel = 20;
inline constexpr uint32_t rtmpVideoChannel = 21;

} // namespace Ostrel::Flumen
