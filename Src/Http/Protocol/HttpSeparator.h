#pragma once

#include "Corsa/IStreamSeparator.h"
#include "Flumen/Export.h"
#include "Fundus/Function.h"

#include <cstdint>

namespace Ostrel::Flumen {

// Events of CHttpSeparator's event procedure (first argument).
namespace HttpSeparatorEvent {
inline constexpr int bodyEnd = 0;  // a streamed or chunked body has ended
} // namespace HttpSeparatorEvent

// What parseBody decides for a message whose header is complete.
namespace HttpBodyPlan {
inline constexpr int stream = 1;  // header now, body in pieces
inline constexpr int whole = 2;   // header and body as one frame
inline constexpr int wait = 3;    // more bytes first
} // namespace HttpBodyPlan

// Cuts plain HTTP/1.1 traffic into frames: a whole message (tag -1, at most
// 32768 bytes, a chunked one rewritten to Content-Length form) or, when a
// subclass streams bodies, the header block (tag -1) followed by body
// pieces (tag 0) and the bodyEnd event. Messages must start with "GET" or
// "HTTP". Owned and fed by one transport channel, one thread at a time.
//
// Made with releaseWhenIdle, it keeps nothing between messages: the receive
// buffer is taken at a read (initialBufLen, doubling as a head needs, up to
// the whole-message limit), the frame table grows from initialFrames, and
// both go once the owner has handed the frames on and no byte is held (a
// server's kept-alive connection is idle for seconds between requests).
class FLUMEN_INTERNAL CHttpSeparator : public Corsa::IStreamSeparator {
public:
    using EventProc = Fundus::TFunction2<void, int, int>;

    static constexpr uint32_t initialBufLen = 2048;
    static constexpr int initialFrames = 4;

    CHttpSeparator();
    explicit CHttpSeparator(bool releaseWhenIdle);
    ~CHttpSeparator() override;

    int separate(unsigned n) override;
    bool isBufferEmpty() override;
    uint8_t* getBuffer(int& room) override;
    void releaseWhenIdle() override;

    // avail: bytes at hand from the header's first byte on.
    virtual int parseBody(const uint8_t* header, uint32_t headLen, const uint8_t* body, uint32_t bodyLen,
                          uint32_t avail);
    // Takes a piece of the body at hand (len in: bytes offered; out: bytes
    // taken, 0 to wait) into frame; negative on error.
    virtual int processBodyData(const uint8_t* body, uint32_t& len, SeparatorFrame& frame);

    int attachEventProc(const EventProc& proc);

    // Whether the request or reply whose head starts at head (len bytes at
    // hand, its end found there) has a framing this separator refuses:
    // such a request is the last frame it gives, and is to be answered 400
    // with a close.
    static bool refusedFraming(const uint8_t* head, uint32_t len);

protected:
    uint32_t m_remainBody = 0;  // Content-Length bytes of the body still to come
    bool m_chunked = false;
    int m_inBody = 0;

private:
    int cut(uint32_t& pos);
    int startMessage(const uint8_t* p, uint32_t avail);
    int refuseMessage(const uint8_t* p, uint32_t headLen, uint32_t avail, int fault);
    int processData(const uint8_t* header, uint32_t headLen, const uint8_t* body, uint32_t bodyLen, uint32_t avail);
    int cutWholeChunked(const uint8_t* header, uint32_t headLen, uint32_t avail);
    int continuePartial(const uint8_t* p, uint32_t avail);
    int nextChunk(const uint8_t* p, uint32_t avail);
    int nextBodyPiece(const uint8_t* p, uint32_t avail);
    void endBody();

    EventProc m_eventProc;
    bool m_partialIsChunk = false;
    bool m_refused = false;  // a request's framing was refused: nothing more is cut
    const bool m_releaseIdle = false;
};

} // namespace Ostrel::Flumen
