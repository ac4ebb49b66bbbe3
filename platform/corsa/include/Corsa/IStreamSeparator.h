#pragma once

#include "Corsa/MediaFrame.h"
#include "Corsa/Reserved.h"
#include "Memory/Packet.h"

#include <cstdint>
#include <vector>

namespace Corsa {

// Cuts a received byte stream into frames (RTSP interleave, private stream,
// HTTP, RTMP chunks ...). The base keeps the state every separator needs and
// subclasses work on it directly.
//
// Driving contract: getBuffer(room) gives where to write and how much; the
// owner reads at most `room` bytes there and calls separate(n) with the count;
// frames and their count come from getFrames (never from separate's result)
// and stay valid until the next separate; then, while isBufferEmpty() is
// false, separate(0) again until it produces no frame. -1 from separate is a
// framing error: the owner ends the connection.
//
// Not thread safe: one owner thread drives a separator.
class IStreamSeparator {
public:
    // One cut frame. Tag -1 = command / text message, >= 0 = media channel.
    struct SeparatorFrame {
        CMediaFrame frame;
        int tag = 0;
        int length = 0;
    };

    // A frame whose bytes have only partly arrived (frame invalid when none).
    struct PartialFrame {
        CMediaFrame frame;
        int tag = 0;
        int expected = 0;
    };

    struct StatisticalInfo {
        uint64_t recvBytes = 0;
        uint64_t frames = 0;
        uint64_t reserved[6] = {};
    };

    static constexpr uint32_t defaultBufLen = 32768;
    static constexpr int defaultFrameCapacity = 32;

    IStreamSeparator();
    virtual ~IStreamSeparator();

    IStreamSeparator(const IStreamSeparator&) = delete;
    IStreamSeparator& operator=(const IStreamSeparator&) = delete;

    // Adds n received bytes and cuts; the base has no framing of its own.
    virtual int separate(unsigned n) { return Detail::reservedInt(); }
    // End of the received bytes and the room behind them; null and room 0
    // when the buffer is full (logged).
    virtual uint8_t* getBuffer(int& room);
    // The frames of the last separate call.
    virtual SeparatorFrame* getFrames(int& count);
    virtual bool isBufferEmpty();
    // Whether frames may keep their own storage (stored; separators decide).
    virtual int setDynMem(bool dynamic);
    // New receive-buffer size; bytes held are kept. -1 when they do not fit
    // or the memory cannot be had.
    virtual int setMemSize(uint32_t size);
    virtual int setSeparateSize(uint32_t size);
    virtual int getStatisticalInfo(StatisticalInfo& info);
    // Takes over the bytes `from` received and has not cut yet, as if they
    // had just been read here; `from` holds none after. For a switch of
    // framing mid-read: what follows the message that switched it is already
    // in the old separator's buffer. False (nothing moved) when `from` has a
    // frame half cut in its own framing or the bytes do not fit.
    bool takeHeldBytes(IStreamSeparator& from);
    // Bytes of receive buffer held now (0 once a separator let it go).
    uint32_t bufferCapacity() const { return bufLen; }
    // Called by the owner once the frames of a read have been handed on: a
    // separator that keeps nothing between messages lets its buffer and
    // frame table go here (the base keeps both).
    virtual void releaseWhenIdle() {}
    // Memory the separator holds now beside itself: the receive buffer and
    // the frame table with the storage its entries keep.
    size_t heldMemory() const;
    FUNDUS_RESERVED_SLOTS(24)

protected:
    // A receive buffer of initialLen bytes and a frame table of
    // initialFrames entries to start with (a separator that grows them itself).
    IStreamSeparator(uint32_t initialLen, int initialFrames);

    // Receive buffer: capacity bufLen, the first recvLen bytes received and
    // not yet consumed.
    uint32_t bufLen = defaultBufLen;
    uint32_t recvLen = 0;
    Memory::CPacket m_recvBuf;
    // Frame table: capacity m_pkt_capacity, m_pkt_num filled by this call.
    std::vector<SeparatorFrame> m_frames;
    int m_pkt_capacity = defaultFrameCapacity;
    int m_pkt_num = 0;
    PartialFrame m_partial;
    uint32_t m_separateSize = 0;
    bool m_mediaSeen = false;
    bool m_dynMem = false;
    // What the statistics count (every connection holds a separator; the
    // record handed out has reserved room beyond these).
    struct Counts {
        uint64_t recvBytes = 0;
        uint64_t frames = 0;
        StatisticalInfo record() const
        {
            StatisticalInfo info;
            info.recvBytes = recvBytes;
            info.frames = frames;
            return info;
        }
    };
    Counts m_statInfo;

    // Receive-buffer bytes (null when the memory could not be had).
    uint8_t* recvData() const { return m_recvBuf.getBuffer(); }
    // Drops the first n received bytes, moving the rest to the front.
    void consume(uint32_t n);
    // Lets the receive buffer go (nothing may be held); getBuffer of a
    // separator that does this must take a new one.
    void releaseBuffer();
    // A full (or let go) buffer grows: to startLen first, then doubling up to
    // limit; false when at the limit or out of memory.
    bool growBuffer(uint32_t startLen, uint32_t limit);
    // The buffer and the frame table go when nothing is held (no byte, no
    // frame half assembled); false (nothing let go) otherwise.
    bool releaseIdleState();
    // Before a cut adds frame number m_pkt_num: the table grows (doubling,
    // from initialFrames, up to m_pkt_capacity) when that entry is missing;
    // false when it is at its capacity.
    bool roomForFrame(int initialFrames);
};

} // namespace Corsa
