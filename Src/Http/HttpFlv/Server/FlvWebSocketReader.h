#pragma once

#include "Corsa/IStreamSeparator.h"
#include "Flumen/Export.h"
#include "Fundus/Function.h"

#include <cstdint>

namespace Ostrel::Flumen {

// What a WebSocket-FLV player may send once the connection is upgraded: the
// server only sends, so data frames are read past without being kept (any
// length, never buffered), while close and ping go to the control
// procedure. Framing faults (an unmasked frame, RSV bits, an unknown
// opcode, a long or fragmented control frame, a continuation out of place)
// tell the procedure the close code 1002 and make separate fail. Nothing
// after a close is read. It never cuts a frame for its owner.
class FLUMEN_INTERNAL CFlvWebSocketReader : public Corsa::IStreamSeparator {
public:
    enum ControlEvent : int {
        controlClose = 8,   // payload: the peer's close body
        controlPing = 9,    // payload: to echo in the pong
        controlFailure = -1 // payload: the 2-byte close code to send
    };
    using ControlProc = Fundus::TFunction3<void, int, const uint8_t*, int>;

    static constexpr uint32_t bufferSize = 1024;
    static constexpr uint16_t closeProtocolError = 1002;

    CFlvWebSocketReader();
    ~CFlvWebSocketReader() override;

    int separate(unsigned n) override;
    bool isBufferEmpty() override { return true; }
    void setControlProc(const ControlProc& proc) { m_control = proc; }
    bool closed() const { return m_closed; }

private:
    // 1 progress, 0 more bytes needed, -1 failure.
    int step();
    int fail();

    ControlProc m_control;
    uint64_t m_skip = 0;      // payload bytes of the current data frame still to pass
    bool m_inMessage = false; // a fragmented data message awaits its last frame
    bool m_closed = false;
    bool m_failed = false;
};

} // namespace Ostrel::Flumen
