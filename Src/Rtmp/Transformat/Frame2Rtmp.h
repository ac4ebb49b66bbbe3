#pragma once

#include "Flumen/Export.h"
#include "Rtmp/Transformat/Flv/FlvTagWriter.h"

#include <cstdint>

namespace Ostrel::Flumen {

class CRtmpChunkCursor;

// Chunk streams and data types of the packed messages.
namespace RtmpMediaChunk {
inline constexpr int audioChunkStream = 20;
inline constexpr int videoChunkStream = 21;
inline constexpr uint32_t messageStreamId = 1;
inline constexpr uint32_t defaultChunkSize = 128;
inline constexpr uint32_t maxHeaderSize = 18;
inline constexpr uint64_t jumpThresholdMs = 1200;
inline constexpr uint32_t jumpDeltaMs = 40;
} // namespace RtmpMediaChunk

namespace RtmpDataType {
inline constexpr int sequenceHeader = 2;
inline constexpr int media = 3;
} // namespace RtmpDataType

namespace RtmpChunkKind {
inline constexpr uint8_t sequenceHeader = 1;
inline constexpr uint8_t video = 2;
inline constexpr uint8_t audio = 3;
} // namespace RtmpChunkKind

// One message waiting to be collected: its chunk headers, ready, and what
// its body is made of (the packer's FLV packets and the caller's frame).
struct RtmpMessageOut {
    uint8_t first[RtmpMediaChunk::maxHeaderSize];
    uint8_t continuation[RtmpMediaChunk::maxHeaderSize];
    uint32_t firstLength = 0;
    uint32_t continuationLength = 0;
    // Of the 3-byte message length inside `first`.
    uint32_t lengthAt = 0;
    uint32_t chunkSize = 0;
    uint8_t kind = 0;
    // Output bytes, or for a video media message the most it can take.
    uint32_t outputBound = 0;
};

// The current message.
struct RtmpPacket {
    uint8_t start = 0;
    uint8_t format = 0;
    uint8_t type = 0;
    int chunkStreamId = 0;
    uint64_t timestamp = 0;
    uint32_t streamId = 0;
    uint32_t bodyLength = 0;
};

// Packs one private frame's payload into RTMP chunks: the FLV writer makes
// the sequence header and tag header, and the packer writes the chunks when
// the caller collects a group, finding a video frame's NAL units in the same
// pass that copies them (so the payload is read once). Owns the time stamps
// of its messages (relative, absolute, after a seek). One owner, no locks.
class FLUMEN_INTERNAL CFrame2Rtmp {
public:
    CFrame2Rtmp() = default;

    // The payload must stay as it is until its groups are collected.
    int PutFrame(const uint8_t* payload, uint32_t len, uint64_t ts, int frameType, int start, uint32_t sampleRate,
                 uint32_t codec);
    // Room the next group needs (0 when none): its exact size, except for
    // video media, whose NAL units are found only while it is written: the
    // most it can take for the payload's length.
    uint32_t GetPendingSize() const;
    // Writes the next group into buf (len at least GetPendingSize());
    // dataType gets 2 (sequence header) or 3 (media), written its bytes
    // (buf past them may be used as scratch, up to its pending size).
    int GetFrame(uint8_t* buf, uint32_t len, int& dataType, uint32_t& written);

    void SetAbsoluteTime(uint64_t time, bool absoluteMode);
    void SetChunkSize(uint32_t size) { m_chunkSize = size; }
    void EnableJumpCheck()
    {
        m_jumpCheck[0] = true;
        m_jumpCheck[1] = true;
    }
    void SetERtmp(bool enable);
    // Goes on with a stream another packer began: the next message of each
    // medium is a delta from these times.
    void Continue(uint64_t lastVideo, uint64_t lastAudio)
    {
        m_last[1] = lastVideo;
        m_last[0] = lastAudio;
    }

private:
    int Process_Video2Rtmp(const uint8_t* payload, uint32_t len, int frameType, uint32_t codec);
    int Process_Audio2Rtmp(const uint8_t* payload, uint32_t len, uint32_t sampleRate, uint32_t codec);
    int FlvStream2Rtmp(bool video);
    int packFrame(const uint8_t* payload, uint32_t len, int frameType, uint32_t sampleRate, uint32_t codec);
    int writeMessage(bool video, bool sequenceHeader, uint32_t t);
    uint32_t writeBody(const RtmpMessageOut& message, uint8_t* out) const;
    void writeVideoUnits(CRtmpChunkCursor& cursor) const;
    void clearList();

    RtmpPacket m_packet;
    Flv_Video_Packet m_video;
    Flv_Audio_Packet m_audio{};
    const uint8_t* m_payload = nullptr;
    uint32_t m_payloadLength = 0;
    // The sequence-header message, when there is one, comes first.
    RtmpMessageOut m_messages[2];
    uint32_t m_count = 0;
    uint32_t m_readIndex = 0;
    uint64_t m_last[2] = {0, 0}; // audio, video
    uint64_t m_first[2] = {0, 0};
    bool m_jumpCheck[2] = {false, false};
    uint32_t m_chunkSize = RtmpMediaChunk::defaultChunkSize;
    uint64_t m_absoluteTime = ~0ull;
    bool m_absoluteMode = false;
    bool m_eRtmp = false;
};

} // namespace Ostrel::Flumen
