#pragma once
// What the RTMP server, its session manager and its sessions share.

#include "Flumen/Export.h"
#include "Flumen/IRtmpSvr.h"
#include "Rtmp/Protocol/RtmpHeldBytes.h"
#include "Util/PendingIntake.h"

#include <cstdint>
#include <memory>

namespace Ostrel::Flumen {

class CRtmpSvrSession;

// Copied into every connection when it is accepted.
struct RtmpSessionConfig {
    int sndBuffer = 0;
    RtmpUrlMapProc urlMapProc;
    RtmpFlowStatConfig flowStat;
    int tokenCheck = 0;
    int maxWaiting = 0;
    int maxSessions = defaultMaxSessions;
    int firstRequestSeconds = PendingIntakeDefaults::firstRequestSeconds;
    int maxPendingPerAddress = PendingIntakeDefaults::maxPendingPerAddress;
    int maxSessionsPerAddress = PendingIntakeDefaults::maxSessionsPerAddress;
    int maxMediaMessageBytes = static_cast<int>(RtmpMessageLimits::defaultMediaBytes);
    int maxHeldMegabytes = static_cast<int>(CRtmpHeldBytes::defaultMegabytes);
    int streamStartSeconds = defaultStreamStartSeconds;

    // Sessions a server holds unless the host sets its own cap.
    static constexpr int defaultMaxSessions = 4096;
    // A player or publisher names its stream right after "connect".
    static constexpr int defaultStreamStartSeconds = 10;
};

// The manager as its sessions see it.
class FLUMEN_INTERNAL IRtmpSessionManager {
public:
    virtual ~IRtmpSessionManager() = default;
    // Hands an ended session over; the manager deletes it later on its timer.
    virtual int collect(CRtmpSvrSession* session) = 0;
    // Ends, from the manager's thread, the sessions that asked to be closed.
    virtual void signalCloseSession() = 0;
    // Ends session by dueMs (monotonic ms) unless it ends before: a refused
    // peer still busy sending gets the time to read why.
    virtual void closeBy(CRtmpSvrSession* session, uint64_t dueMs) = 0;
    // The count of bytes the server's connections hold in unfinished messages.
    virtual std::shared_ptr<CRtmpHeldBytes> heldBytes() = 0;
};

// Session states.
namespace RtmpSessionState {
inline constexpr int active = 0;
inline constexpr int closeRequested = 1;
inline constexpr int destroyed = 2;
} // namespace RtmpSessionState

// Url types of a session.
namespace RtmpUrlType {
inline constexpr int live = 0;
inline constexpr int playback = 1;
inline constexpr int none = 2;
} // namespace RtmpUrlType

// Process-wide access for the sessions: the sink procedure of the running
// server (empty when none).
FLUMEN_INTERNAL RtmpStreamSinkCreateProc currentRtmpSinkProc();

} // namespace Ostrel::Flumen
