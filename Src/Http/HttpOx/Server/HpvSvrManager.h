#pragma once

#include "Util/DeadlineWatch.h"
#include "Util/PendingIntake.h"
#include "Flumen/Export.h"
#include "Flumen/IHttpOxSvr.h"
#include "Fundus/Mutex.h"
#include "Http/HttpOx/Server/HpvConfig.h"
#include "Http/HttpOx/Server/HpvSessionManager.h"
#include "Memory/SharedPtr.h"
#include "Tessel/NetHandler.h"

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Tessel {
class CSock;
}

namespace Ostrel::Flumen {

// The table of connections and sessions of the private HTTP server, a
// reactor handler of its own. Connections of the server's own listener wait
// here for their first bytes; handed-over ones come with their first request
// and are processed at once. Either stays in the waiting table (the
// first-request deadline, the per-address cap) until its session is
// admitted, its request whole and, where a login is asked, logged in: only
// then does it take one of the session places, so connections that never
// finish cannot crowd out a player. Ended sessions are destroyed on the
// one-second timer, never in their own callbacks.
//
// Lock order: session list, then collect list or delayed release table. The
// pending table's lock is taken alone or under the session list's, never the
// other way. The session list's mutex is recursive (sessions call back on a
// thread that may hold it) and is never held while a session is ended.
class FLUMEN_INTERNAL CHttpOxSvrManager : public Tessel::CNetHandler, public IHttpOxSessionManager {
public:
    // m_status: whether sessions are taken.
    enum Status : uint32_t { statusRunning = 0, statusStopping = 1 };

    static constexpr long timerPeriodUs = 1000000;
    static constexpr long delayReleaseWaitUs = 60000000;
    static constexpr size_t delayReleasePurgeAt = 129;
    static constexpr uint64_t destroyAfterTicks = 3;
    static constexpr size_t maxExitedFlows = 2000;

    // Exit causes the manager ends sessions with (high 16 bits of the code).
    static constexpr unsigned int causeServerStop = 0x96;
    static constexpr unsigned int causePreempted = 0x9a;

    explicit CHttpOxSvrManager(long ownerId);

    // A connection of the own listener: waits for its first bytes. 0 / -1.
    int addNewConnect(Memory::TSharedPtr<Tessel::CSock>& sock, HttpOxSvrConfig& config);
    // A handed-over connection with the bytes already read; false refused
    // (the socket stays the caller's).
    bool addNewConnect(Memory::TSharedPtr<Tessel::CSock>& sock, HttpOxSvrConfig* config, const char* buf, int len,
                       AddOxSessionOption* option);
    // Makes and starts the session of one connection. 0 / -1. A session not
    // admitted yet is ended at requestDueMs (monotonic ms; 0: none); with
    // intakeFd, it keeps that connection's place in the waiting table until
    // it is admitted or ends.
    int process(Memory::TSharedPtr<Tessel::CSock>& sock, const HttpOxSvrConfig& config, const char* buf, int len,
                AddOxSessionOption* option, uint64_t requestDueMs = 0, int intakeFd = -1);
    bool stopSession(httpStopType type, void* value, int len);
    int getStatisticInfo(Json::Value& out, bool detail);
    void stop(bool force);
    void dump(bool toStdout);

    // IHttpOxSessionManager
    int collect(IHttpOxManagedSession* session, Memory::TSharedPtr<Tessel::CSock> sock) override;
    int getSessionCount(int type) override;
    bool takeSessionSlot(IHttpOxManagedSession* session, int limit) override;
    bool upSessionCount(int type) override;
    bool downSessionCount(int type) override;
    void notifyClose(IHttpOxManagedSession* session, unsigned int cause) override;
    int recordExitedFlow(IHttpOxManagedSession* session) override;
    int preemptOtherSessions(IHttpOxManagedSession* survivor) override;

    // Reactor callbacks.
    int handle_input(int fd) override;
    int handle_exception(int fd) override;
    int handle_input_timeout(int fd) override;
    int handle_timeout(long id) override;
    int handle_close(Tessel::CNetHandler* handler) override;
    int handle_message(long fromId, unsigned int msg, long param) override;

    // Figures for tests and the console.
    size_t pendingCount();
    // Connections and sessions in the waiting table (not admitted yet).
    size_t waitingCount();
    // Sessions holding a session place.
    size_t slotCount();
    size_t collectCount();
    size_t delayReleaseCount();
    uint64_t tick();

protected:
    ~CHttpOxSvrManager() override;

private:
    struct PendingConn {
        Memory::TSharedPtr<Tessel::CSock> sock;
        HttpOxSvrConfig config;
        // Read here when the connection is to be refused: the head so far.
        bool refusing = false;
        std::string head;
    };
    struct Collected {
        IHttpOxManagedSession* session;
        uint64_t tick;
    };
    struct ExitedFlow {
        int kind;
        uint64_t bytes;
        std::string sourceId;
    };
    enum FlowKind : int { flowLive = 0, flowVod = 1, flowTalk = 2, flowOther = 3 };

    bool checkDelayRelease(int fd);
    // Whether a new session would find no place: all maxSessions held by
    // admitted sessions.
    bool overLimits(int maxSessions);
    // Reads what fd sent (under m_pendingMutex); once its head is whole,
    // answers it with the protocol's refusal and closes it.
    void refuseLocked(int fd, PendingConn& conn);
    // The kind and the bytes since the previous measurement; -1 kind when not counted.
    int measure(IHttpOxManagedSession* session, uint64_t& delta, bool collected);
    void endAllSessions(unsigned int exitCode, IHttpOxManagedSession* survivor);
    // Ends the sessions not admitted by their deadline.
    void endLateSessions();
    // Takes fd into the waiting table (under m_pendingMutex); false when its
    // address has no place. The sessions that must make room are added to
    // evicted (end them with hastenEnd, outside the lock).
    bool admitWaitingLocked(int fd, const std::string& address, const HttpOxSvrConfig& config,
                            std::vector<IHttpOxManagedSession*>& evicted);
    // Forgets whatever waits under fd (under m_pendingMutex): a pending
    // connection is dropped, a session is added to evicted.
    void releaseWaitingLocked(int fd, std::vector<IHttpOxManagedSession*>& evicted);
    // The session gives up its place in the waiting table.
    void leaveWaiting(IHttpOxManagedSession* session);
    // Sessions that lost their waiting place end on the next tick, unless
    // admitted by then.
    void hastenEnd(const std::vector<IHttpOxManagedSession*>& evicted);

    Fundus::CRecursiveMutex m_sessionMutex;
    std::list<IHttpOxManagedSession*> m_sessionList;
    int m_p2pCount = 0;
    // Sessions holding a session place; under m_sessionMutex.
    std::set<IHttpOxManagedSession*> m_slotHolders;
    // Sessions of the own listener without a whole first request yet, with
    // their deadline (monotonic ms); under m_sessionMutex.
    TDeadlineWatch<IHttpOxManagedSession> m_requestDue;

    Fundus::CMutex m_collectMutex;
    std::list<Collected> m_collectList;
    // Written by the constructor while the reactor may already fire it.
    std::atomic<long> m_timerId{-1};
    uint64_t m_tick = 0;

    Fundus::CMutex m_pendingMutex;
    std::map<int, PendingConn> m_pendingConns;
    CPendingIntake m_intake; // under m_pendingMutex, beside m_pendingConns
    // Sessions made but not admitted, by the descriptor of their waiting
    // place and back; under m_pendingMutex. Keys only: never dereferenced.
    std::map<int, IHttpOxManagedSession*> m_waitingByFd;
    std::map<IHttpOxManagedSession*, int> m_waitingFd;

    Fundus::CMutex m_statusMutex;
    uint32_t m_status = statusRunning;

    Fundus::CMutex m_delayMutex;
    std::map<int, Memory::TSharedPtr<Tessel::CSock>> m_delayRelease;

    Fundus::CMutex m_exitedFlowMutex;
    std::list<ExitedFlow> m_exitedFlows;
    bool m_cacheExitedFlows = false;
};

} // namespace Ostrel::Flumen
