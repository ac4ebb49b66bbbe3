#pragma once

#include "Corsa/MediaFrame.h"
#include "Flumen/Export.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Ostrel::Flumen {

// Frame opcodes (the low four bits of the first byte); control frames have
// bit 3 set. Our readers (RTSP and FLV over WebSocket) take these only.
namespace WebSocketOpcode {
inline constexpr uint8_t continuation = 0x0;
inline constexpr uint8_t binary = 0x2;
inline constexpr uint8_t close = 0x8;
inline constexpr uint8_t ping = 0x9;
inline constexpr uint8_t pong = 0xA;
inline constexpr uint8_t controlBit = 0x8;
} // namespace WebSocketOpcode

// What the server writes: final frames, never masked.
constexpr size_t webSocketMaxServerHeader = 10;
constexpr uint8_t webSocketFinalBit = 0x80;
constexpr uint8_t webSocketBinaryFinal = webSocketFinalBit | WebSocketOpcode::binary;
constexpr uint8_t webSocketCloseFinal = webSocketFinalBit | WebSocketOpcode::close;
constexpr uint8_t webSocketPongFinal = webSocketFinalBit | WebSocketOpcode::pong;

// Writes the header of one server frame with `length` payload bytes into
// out (room for webSocketMaxServerHeader bytes): 2, 4 or 10 bytes.
FLUMEN_INTERNAL size_t writeServerFrameHeader(uint8_t* out, uint64_t length, uint8_t first = webSocketBinaryFinal);

// One whole server frame of a short payload (control frames, at most 125
// bytes; longer payloads are cut to 125). Invalid frame when out of memory.
FLUMEN_INTERNAL Corsa::CMediaFrame makeServerControlFrame(uint8_t first, const uint8_t* payload, size_t length);

// Sec-WebSocket-Accept for a client key.
FLUMEN_INTERNAL std::string webSocketAcceptKey(const std::string& clientKey);

// The value of the Sec-WebSocket-Key field of an upgrade request's header
// block (NUL-terminated text); empty when there is none.
FLUMEN_INTERNAL std::string webSocketClientKey(const char* request);

// The 101 answer to an upgrade request, as it goes on the wire: 0, or -1
// when the memory cannot be had.
FLUMEN_INTERNAL int buildUpgradeResponse(const char* request, Corsa::CMediaFrame& out);

} // namespace Ostrel::Flumen
