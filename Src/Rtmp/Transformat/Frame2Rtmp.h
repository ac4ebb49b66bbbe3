#pragma once

#include "Flumen/Export.h"
#include "Rtmp/Transformat/Flv/FlvTagWriter.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Ostrel::Flumen {

// Chunk streams and data types of the packed messages.
namespace RtmpMediaChunk {
inline constexpr int audioChunkStream = 20;
inline constexpr int videoChunkStream = 21;
inline constexpr uint32_t messageStreamId = 1;
inline constexpr uint32_t defaultChunkSize = 128;
inline constexpr uint32_t maxHeaderSize = 18;
inline constexpr uint32_t maxPieces = 16;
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

// One byte range of a chunk's body. Video media pieces point at a NAL
// table entry and cover [offset, offset + length) of its output (4 length
// bytes, then the unit); other pieces are plain bytes at data + offset.
struct RtmpChunkPiece {
    const void* data = nullptr;
    uint32_t length = 0;
    uint32_t offset = 0;
};

// One output chunk, described rather than copied. Only the first
// pieceCount pieces are meaningful: a reused node keeps stale pieces behind
// them, so that taking a node costs a few stores, not a clear of the table.
// Everything a chunk of one piece needs sits in the node's first cache
// line: the payload streaming through the cache evicts the pool between
// frames, and each further line would be one more miss per chunk.
struct alignas(64) RtmpChunkNode {
    uint8_t header[RtmpMediaChunk::maxHeaderSize];
    uint8_t kind = 0;
    uint8_t pieceCount = 0;
    uint32_t headerLength = 0;
    uint32_t startLength = 0;
    uint32_t tagHeaderLength = 0;
    const uint8_t* start = nullptr;
    const uint8_t* tagHeader = nullptr;
    RtmpChunkPiece pieces[RtmpMediaChunk::maxPieces];

    uint32_t size() const;
    // 0, or -2 header/segments do not fit, -3 a piece does not fit, -4 a
    // video piece without data, -5 unknown kind.
    int makebuf(uint8_t* out, uint32_t room, uint32_t& written) const;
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

// Packs one private frame's payload into RTMP chunks: the FLV writer
// turns it into tag-body pieces, the packer describes the chunks over them
// and copies the bytes once, when the caller collects a group. Owns the
// time stamps of its messages (relative, absolute, after a seek). One owner,
// no locks.
class FLUMEN_INTERNAL CFrame2Rtmp {
public:
    static constexpr size_t initialNodes = 61;
    static constexpr size_t nodeStep = 10;

    CFrame2Rtmp();

    int PutFrame(const uint8_t* payload, uint32_t len, uint64_t ts, int frameType, int start, uint32_t sampleRate,
                 uint32_t codec);
    // Bytes of the next group (0 when none).
    uint32_t GetPendingSize() const;
    // Copies the next group; dataType gets 2 (sequence header) or 3 (media).
    int GetFrame(uint8_t* buf, uint32_t len, int& dataType);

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

    size_t nodeCapacity() const { return m_nodes.size(); }

private:
    int Process_Video2Rtmp(const uint8_t* payload, uint32_t len, int frameType, uint32_t codec);
    int Process_Audio2Rtmp(const uint8_t* payload, uint32_t len, uint32_t sampleRate, uint32_t codec);
    int FlvStream2Rtmp(bool video);
    int packFrame(const uint8_t* payload, uint32_t len, int frameType, uint32_t sampleRate, uint32_t codec);
    int writeMessage(bool video, bool sequenceHeader, uint32_t t);
    RtmpChunkNode* nextNode();
    void growNodes();
    void clearList();
    size_t groupEnd() const;

    RtmpPacket m_packet;
    std::vector<RtmpChunkNode> m_nodes;
    Flv_Video_Packet m_video;
    Flv_Audio_Packet m_audio{};
    uint64_t m_last[2] = {0, 0};  // audio, video
    uint64_t m_first[2] = {0, 0};
    bool m_jumpCheck[2] = {false, false};
    uint32_t m_readIndex = 0;
    uint32_t m_count = 0;
    // The sequence-header message's nodes come first; the bytes of each
    // group are counted as its chunks are described.
    uint32_t m_headerNodes = 0;
    uint32_t m_groupBytes[2] = {0, 0}; // sequence header, media
    uint32_t m_chunkSize = RtmpMediaChunk::defaultChunkSize;
    uint64_t m_absoluteTime = ~0ull;
    bool m_absoluteMode = false;
    bool m_eRtmp = false;
};

} // namespace Ostrel::Flumen
