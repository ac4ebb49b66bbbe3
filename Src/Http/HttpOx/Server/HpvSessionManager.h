#pragma once
// How the connection manager and the per-connection sessions of the private
// HTTP server talk to each other. The session class (CHttpOxSession) derives
// from IHttpOxManagedSession; the manager implements IHttpOxSessionManager.

#include "Flumen/Export.h"
#include "Flumen/IHttpOxSvr.h"
#include "Memory/SharedPtr.h"

#include <cstdint>
#include <string>

namespace Tessel {
class CSock;
}

namespace Ostrel::Flumen {

struct HttpOxSvrConfig;

// Bits of a session's stream kind (m_streamKind), as stopSession selects them.
namespace HttpOxStreamKindBit {
inline constexpr uint32_t live = 1;
inline constexpr uint32_t talk = 4;
// The bit stopSession's record kind (0 live, 2 talk) names.
constexpr uint32_t ofStopKind(int kind) { return kind >= 0 && kind < 32 ? (1u << kind) : 0; }
} // namespace HttpOxStreamKindBit

// Values of IHttpOxManagedSession::getState that the manager reads.
namespace HttpOxSessionRunState {
inline constexpr int running = 0;
inline constexpr int closeRequested = 1; // the session asked the manager to end it (notifyClose)
} // namespace HttpOxSessionRunState

// Stream types of the media session's statistics (mediaStatistic).
namespace HttpOxStatType {
inline constexpr int liveOrTalk = 0;
inline constexpr int playback = 1;
} // namespace HttpOxStatType

// Session kinds of getSessionCount / upSessionCount / downSessionCount.
namespace HttpOxCountType {
inline constexpr int running = 0;
inline constexpr int p2p = 1;
} // namespace HttpOxCountType

// What the manager needs of one connection's session.
class FLUMEN_INTERNAL IHttpOxManagedSession {
public:
    virtual ~IHttpOxManagedSession() = default;

    // Starts the session on a connection; bytes already read are handled as
    // if they had just arrived. Negative: the session has begun its own end
    // (it comes back through collect).
    virtual int init(Memory::TSharedPtr<Tessel::CSock>& sock, const HttpOxSvrConfig& config, const char* buf, int len,
                     const AddOxSessionOption* option) = 0;
    // Ends the session with a 32-bit exit code (cause << 16 | detail); idempotent.
    virtual void on_session_exit(unsigned int exitCode) = 0;
    // Called by the manager's timer a few seconds after collect, with none
    // of the manager's locks held: it waits for the session's callbacks
    // still running, which may call into the manager. The session deletes
    // itself.
    virtual void destroy() = 0;
    virtual int getState() = 0;
    virtual void dumpInfo(bool toStdout) = 0;
    // Stops one stream kind (HttpOxStopKind) at the host's request.
    virtual bool NotityPeerStop(int kind) = 0;
    // The "Session-Id" text.
    virtual std::string sessionId() = 0;
    virtual uint32_t streamKind() = 0;
    // The stream's source id, read under the session's URL mutex.
    virtual std::string sourceId() = 0;
    // The media session's stream type and bytes sent; false without media session.
    virtual bool mediaStatistic(int& streamType, uint64_t& totalBytes) = 0;
    // m_statBytes: the total of the previous statistics call.
    virtual uint64_t& statBytes() = 0;
    // Whether a whole first message has arrived: until then the manager
    // holds the session to the deadline counted from accept. A session
    // made with its first request already read has it.
    virtual bool requestSeen() { return true; }
    // Whether the session is past its first request and, where a login is
    // asked, past the login: only then does it hold a session place; until
    // then it counts among the connections waiting from its address and is
    // held to the deadline counted from accept.
    virtual bool admitted() { return requestSeen(); }
};

// How sessions report back to the manager (called on the sessions' threads).
class FLUMEN_INTERNAL IHttpOxSessionManager {
public:
    virtual ~IHttpOxSessionManager() = default;
    // Takes an ended session and, when not empty, its socket for delayed
    // release; the session is destroyed on the fourth tick after. -1 for null.
    virtual int collect(IHttpOxManagedSession* session, Memory::TSharedPtr<Tessel::CSock> sock) = 0;
    virtual int getSessionCount(int type) = 0;
    // Gives session one of the limit session places (a negative limit: no
    // limit); true when it holds one (again true once it does), false when
    // they are all taken. Without a count of its own a manager counts every
    // session it lists, this one included.
    virtual bool takeSessionSlot(IHttpOxManagedSession* session, int limit)
    {
        (void)session;
        return limit < 0 || getSessionCount(HttpOxCountType::running) <= limit;
    }
    virtual bool upSessionCount(int type) = 0;
    virtual bool downSessionCount(int type) = 0;
    // Ends, on the manager's handler, every session whose state is
    // closeRequested, with cause as the exit cause.
    virtual void notifyClose(IHttpOxManagedSession* session, unsigned int cause) = 0;
    virtual int recordExitedFlow(IHttpOxManagedSession* session) = 0;
    // Stream preemption: ends every other running session with cause 0x9a.
    // The session calls it once it has authenticated and its first PLAY was
    // accepted, and only when its configuration turns preemption on; the
    // number of sessions ended.
    virtual int preemptOtherSessions(IHttpOxManagedSession* survivor) = 0;
};

} // namespace Ostrel::Flumen
