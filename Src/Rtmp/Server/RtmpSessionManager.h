#pragma once
// The connection table of the RTMP server: accepted sockets wait for their
// first bytes, then become sessions, which must have shaken hands and
// answered "connect" by the deadline counted from accept, and then play or
// publish by the deadline counted from "connect" (both checked on the
// one-second timer). Sessions are capped in total and per peer address. An
// ended session is deleted on the one-second timer three to four ticks after
// it ended, so no session dies inside one of its own callbacks.

#include "Flumen/Export.h"
#include "Fundus/Mutex.h"
#include "Memory/SharedPtr.h"
#include "Rtmp/Server/RtmpSessionRecords.h"
#include "Tessel/NetHandler.h"
#include "Tessel/Sock.h"
#include "Util/AddressTally.h"
#include "Util/DeadlineWatch.h"
#include "Util/PendingIntake.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace Ostrel::Flumen {

// Manager life states.
namespace RtmpManagerStatus {
inline constexpr int running = 0;
inline constexpr int closing = 1;
inline constexpr int cleanedUp = 2;
} // namespace RtmpManagerStatus

class FLUMEN_INTERNAL CRtmpSessionManager : public Tessel::CNetHandler, public IRtmpSessionManager {
public:
    // Ticks an ended session waits in the collect list.
    static constexpr uint64_t collectTicks = 3;

    struct ConnectInfo {
        Memory::TSharedPtr<Tessel::CSock> sock;
        RtmpSessionConfig config;
    };

    explicit CRtmpSessionManager(long ownerId);

    int addNewConnect(Memory::TSharedPtr<Tessel::CSock>& sock, const RtmpSessionConfig* config);
    int collect(CRtmpSvrSession* session) override;
    void signalCloseSession() override;
    void closeBy(CRtmpSvrSession* session, uint64_t dueMs) override;
    std::shared_ptr<CRtmpHeldBytes> heldBytes() override { return m_heldBytes; }
    void close(bool force);
    bool getStatisticInfo(int type, void* record, int size);
    bool stopSession(int type, void* info, int size);

    int handle_input(int fd) override;
    int handle_input_timeout(int fd) override;
    int handle_exception(int fd) override;
    int handle_timeout(long timerId) override;
    int handle_message(long fromId, unsigned int msg, long param) override;
    int handle_close(Tessel::CNetHandler* handler) override;

    size_t waitingCount();
    size_t sessionCount();

private:
    ~CRtmpSessionManager() override;
    int dropWaiting(int fd, const char* what);
    // Whether one more session from address stays within the caps; logs
    // the refusal of fd.
    bool sessionRoom(const std::string& address, const RtmpSessionConfig& config, int fd);
    // With m_sessionMutex held: the session leaves the list, its address's
    // count and the deadline watch.
    void forgetSessionLocked(CRtmpSvrSession* session);
    // Ends the sessions that have not answered "connect", or not started a
    // stream after it, by their deadline, and the refused ones at theirs.
    void endLateSessions();
    void cleanup();
    // Ends the first listed session for which pick holds; false when none.
    template <class Pick>
    bool endFirst(Pick pick);

    Fundus::CMutex m_connMutex;
    std::map<int, Memory::TSharedPtr<ConnectInfo>> m_connections;
    CPendingIntake m_intake; // under m_connMutex, beside m_connections
    std::list<CRtmpSvrSession*> m_sessions;
    CAddressTally m_sessionAddresses; // under m_sessionMutex
    // Sessions not yet past "connect", with their deadline (monotonic ms).
    TDeadlineWatch<CRtmpSvrSession> m_connectDue; // under m_sessionMutex
    // Sessions past "connect" that have neither played nor published yet.
    TDeadlineWatch<CRtmpSvrSession> m_streamDue; // under m_sessionMutex
    // Refused sessions left open for their peer to read why.
    TDeadlineWatch<CRtmpSvrSession> m_closeDue; // under m_sessionMutex
    std::shared_ptr<CRtmpHeldBytes> m_heldBytes = std::make_shared<CRtmpHeldBytes>();
    Fundus::CRecursiveMutex m_sessionMutex;
    std::list<std::pair<CRtmpSvrSession*, uint64_t>> m_collected;
    Fundus::CMutex m_collectMutex;
    long m_timerId = -1;
    uint64_t m_ticks = 0;
    struct {
        int status = RtmpManagerStatus::running;
        Fundus::CMutex mutex;
    } m_status;
    long m_ownerId;
    RtmpSessionConfig m_config;
};

} // namespace Ostrel::Flumen
