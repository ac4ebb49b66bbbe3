#pragma once

#include "Corsa/IStreamSeparator.h"
#include "Flumen/Export.h"
#include "Fundus/Function.h"

#include <cstddef>
#include <cstdint>

namespace Ostrel::Flumen {

// Cuts what a WebSocket client sends into RTSP messages (tag -1, followed by
// a 0 byte) and '$' media packets (tag = channel 0..255). Two layers work on
// the one receive buffer: frames are decoded in place (header removed,
// payload unmasked) into a run of payload bytes at the buffer's start, and
// packets are cut from that run. A packet may span frames (fragments or
// whole frames), but it must end where a data frame ends, and a frame never
// holds the end of two packets.
//
// Two '$' forms: two-byte mode ('$', channel, u16 length) and four-byte mode
// ('$', channel, u32 length; channel 0xFF: '$', 0xFF, u32 total, channel,
// kind, u32 extension length E, E bytes, packet of total - (E + 6) bytes).
//
// Every length from the peer is checked before anything is allocated; frame
// layer violations (unmasked, RSV bits, unknown opcode, fragmented or long
// control frame, broken fragment sequence, oversize) make separate return -1
// after the control procedure has been told the close code to answer with.
// Ping and close frames go to the control procedure too; after a close the
// separator drops whatever follows.
//
// Driven by one channel thread, as IStreamSeparator describes.
class FLUMEN_INTERNAL CWebSocketSeparator : public Corsa::IStreamSeparator {
public:
    // What the control procedure is told: (event, payload, length).
    enum ControlEvent : int {
        controlClose = 8,   // the peer closed; payload: its close body
        controlPing = 9,    // answer with a pong carrying the payload
        controlFailure = -1 // protocol error; payload: 2-byte close code to send
    };
    using ControlProc = Fundus::TFunction3<void, int, const uint8_t*, int>;

    // Kind byte of an extended four-byte media head: what its first
    // extension word carries.
    enum ExtensionKind : uint8_t { extensionDataType = 0, extensionOperId = 1 };

    static constexpr uint32_t bufferSize = 4096;
    static constexpr uint32_t maxExtension = 1024;
    static constexpr uint32_t defaultMaxPacket = 16u << 20;
    static constexpr uint16_t closeProtocolError = 1002;
    static constexpr uint16_t closeTooBig = 1009;

    explicit CWebSocketSeparator(bool fourByteMode);
    ~CWebSocketSeparator() override;

    int separate(unsigned n) override;
    uint8_t* getBuffer(int& room) override;

    // The session switches to four-byte mode when a transport uses the
    // private packing; the frame state and held bytes carry over.
    void setFourByteMode(bool on) { m_fourByte = on; }
    bool fourByteMode() const { return m_fourByte; }
    void setControlProc(const ControlProc& proc) { m_control = proc; }
    // Largest '$' packet taken in four-byte mode.
    void setMaxPacketSize(uint32_t bytes) { m_maxPacket = bytes; }

protected:
    // 1 the text begins an RTSP message, 0 too few bytes to tell, -1 not one.
    virtual int isMethod(const char* text, size_t length) = 0;
    // Where the body-length field name begins in the header, or null.
    virtual const char* findContentLength(const char* header, size_t length) = 0;

private:
    // Frame layer: 1 progress, 0 waiting for bytes, -1 failure.
    int decodeStep();
    int handleControl(int opcode, const uint8_t* payload, int length);
    // Packet layer: -1 failure, 0 otherwise (waiting or table full).
    int cutPackets();
    int startMediaPacket();
    int cutText();
    // Whether a packet that just ended (nothing decoded after it) ended its frame.
    int packetEnded(const char* what);
    bool listFrame(const Corsa::CMediaFrame& frame, int tag, int length);
    void removeRaw(uint32_t offset, uint32_t n);
    int fail(uint16_t closeCode);
    uint64_t maxFramePayload() const;

    ControlProc m_control;
    bool m_fourByte = false;
    uint32_t m_maxPacket = defaultMaxPacket;
    uint32_t m_decoded = 0;   // payload bytes decoded at the buffer's start
    bool m_inFrame = false;   // a data frame's payload is still arriving
    bool m_inMessage = false; // a fragmented message awaits its last frame
    uint64_t m_frameLeft = 0;
    uint8_t m_key[4] = {};
    uint8_t m_keyPos = 0;
    bool m_closed = false;
    bool m_failed = false;
};

// The separator the WebSocket session installs: RTSP request and reply
// names, and the "Content-Length" field.
class FLUMEN_INTERNAL CRtspOxWebSocketSeparator : public CWebSocketSeparator {
public:
    explicit CRtspOxWebSocketSeparator(bool fourByteMode = false) : CWebSocketSeparator(fourByteMode) {}

protected:
    int isMethod(const char* text, size_t length) override;
    const char* findContentLength(const char* header, size_t length) override;
};

} // namespace Ostrel::Flumen
