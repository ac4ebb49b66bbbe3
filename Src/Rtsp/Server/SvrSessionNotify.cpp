// Session events handed to the server-wide session-event procedure.
#include "Rtsp/Server/SvrSessionBase.h"

#include "Corsa/DebugPoint.h"
#include "FlumenLog.h"
#include "Rtsp/Server/RtspSvrSharedConfig.h"
#include "Rtsp/Server/SessionEventHandler.h"

#include <cstring>

namespace Ostrel::Flumen {

namespace {

// Bit 1 stands for talk, bit 2 for live and bit 4 for vod. A mask of 6 lets live and vod through
// but not talk; any other kind is never subscribed.
bool stateSubscribed(const RtspSessionStatus& status, uint32_t mask)
{
    const char* kind = status.urlType;
    if (std::strncmp(kind, "talk", sizeof status.urlType) == 0)
        return (mask & 0x1) != 0;
    if (std::strncmp(kind, "live", sizeof status.urlType) == 0)
        return (mask & 0x2) != 0;
    if (std::strncmp(kind, "vod", sizeof status.urlType) == 0)
        return (mask & 0x4) != 0;
    return false;
}

} // namespace

// Builds the record that fits the event and hands it to the procedure. Returns 0 also when an
// event is deliberately not sent, and -1 when no procedure is set or the record cannot be filled.
// The records are locals, so the pointer given out is valid during the call only.
int CSvrSessionBase::notify_session_event(int event, int value, const void* frameInfo)
{
    SessionEventProc proc;
    uint32_t subscription = 0;
    {
        Fundus::CGuard guard(sharedSessionConfigMutex());
        const RtspSvrSessionConfig& config = sharedSessionConfigLocked();
        static_assert(sizeof proc == sizeof config.sessionEventProc);
        // Copied under the lock and called after its release, so a slow procedure does not hold up
        // other users of the settings. The assertion above keeps the byte copy from running past
        // either object.
        std::memcpy(static_cast<void*>(&proc), &config.sessionEventProc, sizeof proc);
        subscription = config.subscribeRtspState;
    }
    if (proc.empty()) {
        FLUMEN_LOG(logError, "[%p], eventProc is empty \n", static_cast<void*>(this));
        return -1;
    }

    RtspSessionStatus status{};
    RtspStreamInfo stream{};
    RtspFrameEventRecord frame{};
    void* record = nullptr;
    int size = 0;
    switch (event) {
    case sessionEventConnected:
    case sessionEventDisconnected: {
        // For these two events value is a session state, while the state and stream events pass a
        // method id in it.
        const int method = static_cast<uint32_t>(value) == SessionStatusState::started ? rtspDescribe : rtspTeardown;
        if (get_rtspsession_state(method, static_cast<uint32_t>(value), &status) != 0)
            return -1;
        record = &status;
        size = sizeof status;
        break;
    }
    case sessionEventState: {
        // Only TEARDOWN maps to ending; PLAY and PAUSE both report started and differ by the
        // method id.
        const uint32_t state = value == rtspTeardown ? SessionStatusState::ending : SessionStatusState::started;
        if (get_rtspsession_state(value, state, &status) != 0)
            return -1;
        // This test has to follow the filling of status, because the URL kind it compares comes
        // from there. An unsubscribed kind is no failure, hence 0.
        if (!stateSubscribed(status, subscription))
            return 0;
        record = &status;
        size = sizeof status;
        break;
    }
    case sessionEventFrame: {
        if (!frameInfo) {
            FLUMEN_LOG(logError, "[%p], Frame info is empty \n", static_cast<void*>(this));
            return -1;
        }
        frame.frameInfo = static_cast<const RtspFrameEventInfo*>(frameInfo);
        frame.sessionId = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));
        if (Corsa::streamDebugSelected(__FILE__, __PRETTY_FUNCTION__)) {
            const RtspFrameEventInfo& info = *frame.frameInfo;
            FLUMEN_LOG(logConsole,
                       "[%p], frameinfo: channel_id=%d, frame_index=%d, frame_type=%d, put_time=%llu, "
                       "sessionid=%ld .\n",
                       static_cast<void*>(this), info.channelId, info.frameIndex, info.frameType,
                       static_cast<unsigned long long>(info.putTime), static_cast<long>(frame.sessionId));
        }
        record = &frame;
        size = sizeof frame;
        break;
    }
    case sessionEventStreamAdd:
    case sessionEventStreamRemove: {
        const uint32_t state = value == rtspTeardown ? SessionStatusState::ending : SessionStatusState::started;
        // The stream record is built from the status, so status must be filled first; the short
        // circuit skips the second call if that fails.
        if (get_rtspsession_state(value, state, &status) != 0 || get_rtspsession_streaminfo(&status, &stream) != 0)
            return -1;
        record = &stream;
        size = sizeof stream;
        break;
    }
    default:
        // Event 0 and unknown numbers are never sent.
        return 0;
    }
    const std::string url = m_rtspInfo ? m_rtspInfo->url : std::string();
    proc(event, record, size, sessionIdText().c_str(), url.c_str());
    return 0;
}

} // namespace Ostrel::Flumen
