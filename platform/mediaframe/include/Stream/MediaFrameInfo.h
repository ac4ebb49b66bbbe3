#pragma once

#include <cstddef>
#include <cstdint>

namespace Stream {

// The frame-information record that travels as the extra data of every packet
// a host source delivers (Memory::CPacket::getExtraData). Fixed layout: the
// auto-adaptation library and the engine read it by offset.
struct MediaFrameInfo {
    uint8_t kind;           // @0  'V' video, 'A' audio, 'X' other
    uint8_t firstPiece;     // @1  1 = first piece of a frame (1 for a whole frame)
    uint8_t lastPiece;      // @2  1 = last piece of a frame (1 for a whole frame)
    uint8_t reserved0;      // @3
    int32_t streamType;     // @4
    int32_t frameType;      // @8  'I', 'P', 'B', 'A', ... (Corsa::CMediaFrame types)
    uint32_t sequence;      // @12
    int16_t channel;        // @16 audio channel / track of the frame
    uint8_t assistKind;     // @18 'W', 'M', 'G' for assist frames
    uint8_t reserved1;      // @19
    uint32_t reserved2;     // @20
    uint32_t frameLength;   // @24 length of the whole frame
    uint32_t reserved3;     // @28
    uint64_t reserved4[4];  // @32
    uint64_t arrivalMs;     // @64 arrival time, milliseconds
    uint64_t timeStamps[6]; // @72 by kind: 0 pts ms, ..., 5 receive time us
    uint64_t reserved5;     // @120
};

static_assert(sizeof(MediaFrameInfo) == 128);
static_assert(offsetof(MediaFrameInfo, firstPiece) == 1);
static_assert(offsetof(MediaFrameInfo, lastPiece) == 2);
static_assert(offsetof(MediaFrameInfo, assistKind) == 18);
static_assert(offsetof(MediaFrameInfo, frameLength) == 24);
static_assert(offsetof(MediaFrameInfo, arrivalMs) == 64);
static_assert(offsetof(MediaFrameInfo, timeStamps) == 72);

// Number of time-stamp kinds a frame carries.
constexpr int timeStampKinds = 6;
constexpr int timeStampPts = 0;
constexpr int timeStampReceiveUs = 5;

} // namespace Stream
