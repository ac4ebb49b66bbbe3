#pragma once

#include "Corsa/IStreamSeparator.h"
#include "Flumen/Export.h"
#include "Fundus/Function.h"
#include "Rtmp/Protocol/RtmpDefs.h"
#include "Rtmp/Protocol/RtmpHeader.h"
#include "Rtmp/Protocol/RtmpHeldBytes.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Ostrel::Flumen {

// What the separator puts in front of the payload of every message other
// than audio and video (host byte order).
struct RtmpFrameHead {
    uint8_t format;
    uint32_t chunkStreamId;
    uint32_t timestamp;
    uint32_t messageLength;
    uint8_t messageType;
    uint32_t messageStreamId;
    bool isAbsolute;
};

// Receiving state of one chunk stream.
struct RtmpInChannel {
    uint32_t id = 0;
    uint32_t headerParsed = 0;
    Corsa::CMediaFrame frame;
    uint8_t format = 0;
    CRtmpHeader header;
    uint32_t received = 0;
    uint32_t absoluteTimestamp = 0;
    uint32_t aggregateOffset = 0;
    // Bytes the message being assembled counts against the budget: its
    // whole length, while its storage grows only as its chunks come.
    size_t reserved = 0;
};

// Media index of a separated frame.
namespace RtmpFrameTag {
inline constexpr int video = 0;
inline constexpr int audio = 2;
inline constexpr int other = -1;
} // namespace RtmpFrameTag

// Cuts one RTMP connection's bytes into the two handshake blocks, then into
// whole messages reassembled from interleaved chunks: audio and video as FLV
// tags, everything else as an RtmpFrameHead followed by the payload. Driven
// like every separator (Corsa::IStreamSeparator); one connection, one
// thread, no locks.
class FLUMEN_INTERNAL CRtmpSeparator : public Corsa::IStreamSeparator {
public:
    static constexpr uint32_t firstBlockSize = rtmpHandshakeBlockSize + 1;
    static constexpr uint32_t secondBlockSize = rtmpHandshakeBlockSize;
    static constexpr uint32_t maxReceiveBuffer = 262144;
    // The receive buffer starts at initialReceiveBuffer (the handshake's
    // blocks fit) and doubles while full, up to defaultReceiveBuffer or what
    // the peer's chunk size needs; a connection that has sent no media lets
    // it and the frame table go between reads. A player sends a few
    // commands and acknowledgements, and thousands of them each kept 32 kB
    // and a table of 32 frames.
    static constexpr uint32_t initialReceiveBuffer = 2048;
    static constexpr uint32_t defaultReceiveBuffer = 32768;
    static constexpr int initialFrames = 4;
    static constexpr uint32_t flvTagHeaderSize = 11;
    // Storage a message starts with; it doubles as its chunks need it, up
    // to the message's length, so that a header alone commits no memory.
    static constexpr size_t firstAssemblyBytes = 4096;

    // What the separator waits for: the peer's two handshake blocks, then
    // chunks. A test counts the handshake blocks by the step's rise.
    enum Stage : int { firstBlock = 0, secondBlock = 1, chunks = 2 };
    // What a head parser made of the bytes.
    enum HeadResult : int { headError = -1, headMoreData = 0, headParsed = 1 };

    CRtmpSeparator();
    ~CRtmpSeparator() override;

    uint8_t* getBuffer(int& room) override;
    int separate(unsigned n) override;
    void releaseWhenIdle() override;
    void SetChunkSize(const uint32_t& size);
    void setReceivedLengthProc(const Fundus::TFunction1<void, unsigned int>& proc) { m_receivedProc = proc; }
    // The caps of this connection (set before its first chunk) and the
    // server's count of held bytes it shares (none for a client).
    void setLimits(const RtmpMessageLimits& limits, std::shared_ptr<CRtmpHeldBytes> shared);
    // The peer plays or publishes: it may use the whole of the server's share.
    void streamStarted();
    // Bytes reserved for messages still being reassembled.
    uint64_t heldBytes() const { return m_assemblyBytes; }

    int handshakeStatus() const { return m_handsharkstatus; }
    uint32_t inboundChunkSize() const { return m_inboundChunkSize; }
    uint32_t receiveBufferCapacity() const { return bufLen; }
    // Storage held now by messages still being assembled.
    size_t assemblyStorage() const;

private:
    int get_packet(const uint8_t*& cursor);
    int ProcessBytes(const uint8_t*& cursor);
    int ParseBasicHead(const uint8_t*& cursor);
    int ParseMessageHead(const uint8_t*& cursor, RtmpInChannel& channel);
    int ProcessAggregateMsg(RtmpInChannel& channel, const uint8_t*& cursor, uint32_t length);
    int ExpandSeparatorFrame();
    bool emit(const Corsa::CMediaFrame& frame, int tag);
    bool startAssembly(RtmpInChannel& channel, size_t capacity);
    void dropAssembly(RtmpInChannel& channel);
    bool appendToAssembly(RtmpInChannel& channel, const void* bytes, size_t n);
    uint32_t left(const uint8_t* cursor) const;

    // The record of a chunk stream id below rtmpChannelCount, made when the
    // peer first uses it; null when it cannot be made.
    RtmpInChannel* inChannel(uint32_t id);

    int m_handsharkstatus = firstBlock;
    int m_currentChannel = -1;
    // The chunk streams the peer has used, in the order it did: a player uses
    // a handful of the 320 a connection may, and thousands of players each
    // kept all of them (60 KB a connection) for nothing.
    std::vector<std::unique_ptr<RtmpInChannel>> m_channels;
    uint32_t m_inboundChunkSize = rtmpDefaultChunkSize;
    // What the receive buffer may grow to.
    uint32_t m_receiveLimit = defaultReceiveBuffer;
    // Bytes all chunk streams hold in unfinished messages: a peer that starts
    // large messages on many chunk streams fails instead of making the
    // connection take gigabytes.
    uint64_t m_assemblyBytes = 0;
    RtmpMessageLimits m_limits;
    std::shared_ptr<CRtmpHeldBytes> m_shared;
    bool m_streaming = false;
    Fundus::TFunction1<void, unsigned int> m_receivedProc;
};

} // namespace Ostrel::Flumen
