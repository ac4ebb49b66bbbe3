#pragma once
// Cuts an RTSP (or RTSP-over-HTTP) connection into its two kinds of content:
// text messages (header block to the empty line plus the Content-Length
// body) as tag -1 frames, one whole message each, followed in memory by a 0
// byte not counted in the size; and interleaved media ('$', channel, 16-bit
// big-endian length, packet; length 0 is an error) as frames tagged with the
// channel. Driven by the transport channel as IStreamSeparator describes.
//
// Limits: a text message must fit the receive buffer, which starts at
// initialBufLen and doubles as a message needs, up to the limit (32768 by
// default, or the size given to setMemSize, which fixes it): a connection
// of short requests and interleaved packets keeps a small buffer. A header
// block or a Content-Length that can never fit is a framing error (-1),
// never a stall. A read that brings more than the frame capacity leaves the
// rest for separate(0). Media packets go straight into frames
// allocated at their final size from the length prefix, so they do not need
// to fit the buffer. Bytes that start neither a message (a letter) nor a
// packet are an error too (CR/LF between messages are skipped).
//
// Owner: the transport channel that drives it (deleted by it when handed
// over with ownership); one thread at a time.

#include "Corsa/IStreamSeparator.h"

#include <cstdint>

namespace Corsa {

class CRtspSeparator : public IStreamSeparator {
public:
    CRtspSeparator();
    ~CRtspSeparator() override;

    int separate(unsigned n) override;
    // A full buffer grows (up to the limit) before it gives room.
    uint8_t* getBuffer(int& room) override;
    // A buffer of exactly that size, which then no longer grows.
    int setMemSize(uint32_t size) override;

    static constexpr uint32_t initialBufLen = 2048;
    // The frame table too starts small and grows to the frame capacity
    // (32) only when one read brings that many messages and packets.
    static constexpr int initialFrames = 4;

    // 1: percent-encode bytes >= 0x80 in the request line of text messages
    // (clients that put raw non-ASCII bytes into URLs); 0: off (default).
    int setCharMap(int on);

    // Once the frames of the last separate have been handed on: when no byte
    // and no partial packet is held, the receive buffer and the frame table
    // go (a playing viewer sends a report every few seconds and would keep
    // both, and its last request, between them); the next read takes a
    // small buffer again.
    void releaseWhenIdle() override;

protected:
    struct MediaHeader {
        uint32_t headerLen = 0;  // bytes before the packet
        uint32_t length = 0;     // packet bytes
        int channel = 0;
        int dataType = -1;       // >= 0: stamp on the frame
        int64_t operId = -1;     // >= 0: stamp on the frame
    };
    // Reads the media header at p ('$' first): 1 complete, 0 need more bytes, -1 invalid.
    virtual int mediaHeader(const uint8_t* p, uint32_t avail, MediaHeader& h);
    // Largest media packet accepted.
    virtual uint32_t maxMediaLength() const { return 0xFFFF; }

private:
    int cutText(const uint8_t* p, uint32_t avail, uint32_t& total);
    bool pushText(const uint8_t* p, uint32_t total);
    bool pushFrame(const CMediaFrame& frame, int tag, int length);

    // Doubles the buffer, up to m_textLimit; false when at the limit or out of memory.
    bool grow();

    int m_charMap = 0;
    uint32_t m_textScan = 0;  // where the search for the empty line resumes
    uint32_t m_startLen = initialBufLen;      // the size an emptied buffer returns to
    uint32_t m_textLimit = defaultBufLen;     // the largest text message
};

}  // namespace Corsa
