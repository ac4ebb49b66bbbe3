#pragma once

#include "Component/ComPtr.h"
#include "Corsa/SockConvert.h"
#include "Corsa/RtspServiceTypes.h"
#include "Flumen/Config/ConfigItems.h"
#include "Flumen/Export.h"
#include "Fundus/Mutex.h"
#include "Fundus/Semaphore.h"
#include "Memory/SharedPtr.h"
#include "Rtsp/Server/FirstRequestSniffer.h"
#include "Rtsp/Server/IRtspSessionManager.h"
#include "Rtsp/Server/RtspSvrSessionConfig.h"
#include "Rtsp/Server/SessionManagerSessionCalls.h"
#include "Tessel/NetHandler.h"

#include <json/value.h>

#include <cstdint>
#include <atomic>
#include <deque>
#include <list>
#include <map>
#include <string>
#include <utility>

namespace Tessel {
class CSockStream;
}

namespace Ostrel::Flumen {

class CRtspOverHttpSessionManager;
class CSvrSessionBase;

// The connection and session table of one RTSP listener.
//
// A connection waits in the pending table until its first request is
// complete, is sniffed and goes to the receiver of its protocol (see
// ConnectionReceivers.h). An RTSP or WebSocket receiver adds its new
// session with addSession; the session stays in the session list until it
// ends and hands itself back through collect. The manager deletes it three
// ticks of its one-second timer later and keeps the session's socket open
// (parked) for up to a minute, so that the peer sees an orderly close.
//
// Threads: the socket, timer and message callbacks run on this handler's
// reactor thread; intake, settings, stop, statistics and session control
// come from any thread. Each table has its own mutex; none is held while a
// session is called back, except updateEncodeConfig / on_config_change,
// which must not call into the manager. Sessions and sockets are never
// destroyed inside the callback that ends them.
class FLUMEN_INTERNAL CSessionManager : public Tessel::CNetHandler, public IRtspSessionManager {
public:
    static constexpr int firstRequestCapacity = 2048;
    static constexpr long acceptedWaitUs = 5000000; // default; the first-request setting rules
    static constexpr long handedOverWaitUs = 10000000;
    static constexpr long parkedSocketWaitUs = 60000000;
    static constexpr long tickUs = 1000000;
    static constexpr size_t parkedSocketLimit = 128;
    static constexpr size_t exitedFlowLimit = 2000;
    static constexpr unsigned tunnelSessionsClosedMessage = 4096;
    // The table's own state: it takes sessions only while running; stop
    // closes it and waits for the tunnel table to report its sessions gone.
    enum TableState : int { tableRunning = 0, tableClosing = 1, tableTunnelsClosed = 2 };
    // Accepted connections held back, unread, while their address or the
    // table is full: the in-process part of the listen backlog.
    static constexpr size_t waitingLimit = 4096;
    // A pending connection may make room for a newer one once it has shown
    // it is slow: part of a request arrived, or nothing for this long.
    static constexpr uint64_t silentEvictableMs = 1000;

    // Timing of the delayed steps; tests shorten it.
    struct Timing {
        long tickUs = CSessionManager::tickUs;
        long parkedSocketWaitUs = CSessionManager::parkedSocketWaitUs;
        size_t waitingLimit = CSessionManager::waitingLimit;
    };

    explicit CSessionManager(long ownerId);
    CSessionManager(long ownerId, const Timing& timing);

    // An accepted socket: 0 parked, -1 refused (the caller drops it).
    int addNewConnect(const Memory::TSharedPtr<Tessel::CSockStream>& socket);
    // A socket the host already read from; data is NUL-terminated or null.
    int addNewConnect(const Memory::TSharedPtr<Tessel::CSockStream>& socket, const char* data,
                      const Corsa::AddSessionOption* option);

    // For the RTSP and WebSocket receivers: a new session joins the list
    // before its init runs (0, -1 for null or a manager that is stopping);
    // removeSession takes a session whose init failed off the list again
    // without deleting it (it ends itself through collect).
    int addSession(CSvrSessionBase* session);
    // The same, counted against the per-address session cap of the socket's
    // peer (-1 when that address has its fill).
    int addSession(CSvrSessionBase* session, const Memory::TSharedPtr<Tessel::CSockStream>& socket);
    void removeSession(CSvrSessionBase* session);

    // Replaces the process-wide session settings and tells the sessions what
    // changed for them (multicast tables, encode table, frame-event mask).
    void setConfig(const RtspSvrSessionConfig& config);
    // A copy of the process-wide session settings.
    RtspSvrSessionConfig config();
    void setCgiConfig(const Memory::TSharedPtr<CPliantAdaptorConfig>& config);
    size_t pendingCount();
    // Accepted connections held back until the table has room for them.
    size_t waitingCount();
    // Whether the held-back queue is at its limit: the listener then stops
    // accepting, so what comes next waits in the kernel's backlog.
    bool waitingFull();

    // Without force nothing happens (a listener restart keeps its sessions).
    // With force every session is told to end; with wait the call returns
    // once all of them are deleted.
    void stop(bool force, bool wait);

    int collect(CSvrSessionBase* session, const Memory::TSharedPtr<Tessel::CSockStream>& socket) override;
    int recordExitedFlow(CSvrSessionBase* session) override;

    int GetStatisticInfo(Json::Value& out, bool detail);
    // kind 0: selector -> u32 session id (the first match); 1: NUL-terminated
    // user name (every match); 3: text contained in the session URL (every
    // match). True when a session was stopped. The length is not read.
    bool StopSession(int kind, const void* selector, int length);
    // selector {"sessionID": "<decimal id>"}: control goes to that session's media session.
    void updateSession(const Json::Value& selector, const Json::Value& control);
    // One line per session (and its URL when showUrl); to standard output
    // when toConsole, else to the console log.
    void dumpsessions(int showUrl, bool toConsole);

    long ownerId() const { return m_ownerId; }
    // The pairing table of HTTP tunnels (owned; null only if it could not be made).
    CRtspOverHttpSessionManager* tunnelManager() const { return m_tunnelManager; }
    // A session's id: the low 32 bits of its address.
    static uint32_t sessionIdOf(const CSvrSessionBase* session);

    // For tests and diagnosis.
    uint64_t currentTick();
    size_t sessionCount();
    size_t releaseCount();
    size_t parkedSocketCount();
    int state();

    int handle_input(int fd) override;
    int handle_input_timeout(int fd) override;
    int handle_exception(int fd) override;
    int handle_timeout(long timerId) override;
    int handle_close(Tessel::CNetHandler* handler) override;
    int handle_message(long fromId, unsigned int msg, long param) override;

private:
    struct ConnectInfo {
        Memory::TSharedPtr<Tessel::CSockStream> socket;
        char buffer[firstRequestCapacity + 1] = {};
        int fill = 0;
        Corsa::AddSessionOption option;
        std::string address;    // the peer's address, the key of its quota
        uint64_t acceptedMs = 0; // monotonic
        uint64_t deadlineMs = 0; // the first request must be complete by then
    };
    using ConnectRef = Memory::TSharedPtr<ConnectInfo>;

    // The caps of the pending table, read once per admission round.
    struct PendingCaps {
        long total = -1;
        long perAddress = -1;
    };

    // Flows of an ended session kept for the next detailed statistics.
    struct ExitedFlowRecord {
        int kind = SessionCalls::flowNone; // SessionCalls::FlowKind
        uint64_t bytes = 0;
        std::string sourceId;
    };

    ~CSessionManager() override;

    int park(const Memory::TSharedPtr<Tessel::CSockStream>& socket, const Corsa::AddSessionOption* option,
             long waitUs, bool replace);
    int dispatch(SniffedProtocol protocol, Memory::TSharedPtr<Tessel::CSockStream>& socket, const char* data,
                 int length, const Corsa::AddSessionOption& option);
    void dropPending(int fd, const char* why);
    // With m_pendingMutex held: the pending-table bookkeeping.
    PendingCaps pendingCaps();
    bool hasRoomLocked(const std::string& address, const PendingCaps& caps);
    ConnectRef oldestEvictableLocked(const std::string* address, uint64_t nowMs);
    void evictLocked(const ConnectRef& victim, const char* why);
    int registerPendingLocked(const ConnectRef& info, uint64_t nowMs);
    void erasePendingLocked(int fd);
    // Moves held-back connections into the table while there is room, making
    // room by evicting slow pending ones; drops those past their deadline.
    void admitWaitingLocked(uint64_t nowMs);
    void expireIntakeLocked(uint64_t nowMs);
    // Ends sessions that have never played and sent no request for too long.
    void expireIdleSessions();
    // With m_sessionMutex held: the session leaves the list and its address's count.
    void forgetSessionLocked(CSvrSessionBase* session);
    bool releaseParked(int fd);
    void queueRelease(const Memory::TSharedPtr<Tessel::CSockStream>& socket);
    void setNoDelay(Tessel::CSockStream& socket);
    bool running();
    void applyMulticastChange(const CMulticastConfig& multicast);
    void stopOneSession(CSvrSessionBase* session, const char* format, const char* detail);

    long m_ownerId; // the owning listener's handler id
    CRtspOverHttpSessionManager* m_tunnelManager = nullptr;
    Timing m_timing;
    std::atomic<long> m_timerId{-1}; // read by the tick, which can run before the constructor ends

    Fundus::CMutex m_pendingMutex;
    std::map<int, Memory::TSharedPtr<ConnectInfo>> m_pendingConns;
    std::map<std::string, long> m_pendingPerAddress;
    std::deque<ConnectRef> m_waitingConns; // in accept order

    Fundus::CMutex m_dropMutex;
    std::list<std::pair<int, Memory::TSharedPtr<Tessel::CSockStream>>> m_sockDropList;

    Fundus::CMutex m_closedMutex;
    std::map<int, Memory::TSharedPtr<Tessel::CSockStream>> m_closedSockTable;

    Fundus::CMutex m_multicastMutex;
    CMulticastConfig m_multicast;

    Fundus::CMutex m_sessionMutex;
    std::list<CSvrSessionBase*> m_sessionList;
    // Sessions per peer address; a session points at the entry it is
    // counted in (CSvrSessionBase::m_addressCount).
    std::map<std::string, long> m_sessionsPerAddress;

    Fundus::CMutex m_releaseMutex;
    std::list<std::pair<CSvrSessionBase*, uint64_t>> m_releaseList;
    uint64_t m_tick = 0; // under m_releaseMutex

    Fundus::CMutex m_stateMutex;
    int m_state = tableRunning; // TableState
    bool m_waiting = false;
    Fundus::CSemaphore m_stopSemaphore{0};

    Fundus::CMutex m_exitedFlowMutex;
    std::list<ExitedFlowRecord> m_exitedFlowList;
    bool m_detail = false;
    // The host's UDT and QUIC socket converters, which read the first
    // request of such connections; empty when the host has none.
    Component::TComPtr<Corsa::IOxtsSockConvert> m_udtConvert;
    Component::TComPtr<Corsa::IQuicSockConvert> m_quicConvert;
};

} // namespace Ostrel::Flumen
