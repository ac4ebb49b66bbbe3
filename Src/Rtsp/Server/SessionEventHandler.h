#pragma once

#include "Flumen/Export.h"
#include "Fundus/Function.h"
#include "Fundus/Mutex.h"
#include "Rtsp/Server/RtspSvrSessionConfig.h"

#include <cstdint>

namespace Ostrel::Flumen {

// The server-wide session-event procedure as sessions call it: event, record,
// record size, session id text, request URL.
using SessionEventProc = Fundus::TFunction5<void, int, void*, int, const char*, const char*>;

// The host's frame-event callback: (2, frame-event record, 0).
using SendFrameEventProc = Fundus::TFunction3<void, int, void*, int>;

// A frame event: the caller's frame information, the session id and zeros
// (48 bytes, handed to the host's frame callback).
struct RtspFrameEventInfo {
    int32_t channelId;
    int32_t frameIndex;
    int32_t frameType;
    uint32_t reserved0;
    uint64_t putTime;
};

struct RtspFrameEventRecord {
    const RtspFrameEventInfo* frameInfo;
    uint32_t sessionId;
    uint8_t reserved[36];
};
static_assert(sizeof(RtspFrameEventRecord) == 48);

// Session event numbers as sessions raise them.
enum SessionEventId : int {
    sessionEventNone = 0,
    sessionEventConnected = 1,
    sessionEventDisconnected = 2,
    sessionEventState = 3,
    sessionEventFrame = 4,
    sessionEventStreamAdd = 5,
    sessionEventStreamRemove = 6,
};

// Turns the RTSP server's session events into notices of host components:
// connect, disconnect and per-request state to "EventManager", stream
// additions and removals to "Stream::StreamInfo", frame events to the
// host's frame callback. The components are looked up per event, so the
// host may come and go. handleEvent runs on the raising session's thread;
// only the frame-event setting is shared, under the handler's mutex.
class FLUMEN_INTERNAL CSessionEventHandler {
public:
    CSessionEventHandler() = default;
    CSessionEventHandler(const CSessionEventHandler&) = delete;
    CSessionEventHandler& operator=(const CSessionEventHandler&) = delete;

    void handleEvent(int event, void* record, int length, const char* sessionId, const char* url);

    // Mask bit 1 turns frame events on; bit 0 is kept for reading back. An
    // empty callback leaves the stored one.
    void setSendFrameEventConfig(uint32_t mask, const SettingProc& proc);
    // Sets or clears bits 0 and 1 of mask, leaving the others.
    void getSendFrameEventConfig(uint32_t& mask, SettingProc& proc) const;

private:
    void notifyConnection(int event, const void* record);
    void notifySessionState(const void* record);
    void notifyFrame(void* record);
    void notifyStream(int event, const void* record, const char* sessionId, const char* url);

    mutable Fundus::CMutex m_mutex;
    bool m_frameEventOn = false;
    bool m_bit0 = false;
    SettingProc m_frameProc{};
};

// The procedure that forwards to handler.handleEvent, to bind into the
// settings' session-event procedure.
FLUMEN_INTERNAL SessionEventProc sessionEventForwarder(CSessionEventHandler& handler);

} // namespace Ostrel::Flumen
