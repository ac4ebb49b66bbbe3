#pragma once

#include "Corsa/RtspServiceTypes.h"
#include "Flumen/Export.h"
#include "Fundus/Mutex.h"
#include "Memory/SharedPtr.h"
#include "Rtsp/Server/IRtspSessionManager.h"
#include "Tessel/NetHandler.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

namespace Tessel {
class CSockStream;
}

namespace Ostrel::Flumen {

class CHttpParser;
class CRtspOverHttpSession;
struct RtspSvrSessionConfig;

// Pairs the two HTTP connections of an RTSP tunnel by their
// "x-sessioncookie": a GET is answered at once and waits here (at most
// 5 s) for its POST; the POST then makes the tunnelled session, which owns
// both from there on. Ended sessions come back through collect and are
// closed three ticks of the one-second timer later. A stop is reported done
// only once every closed session has been deleted: its talk sink may hold
// the host's decoder device, which the host lets go once the stop returns.
//
// A POST is paired only with a GET from the same peer address: a cookie
// seen by a third party must not let it put requests into someone else's
// tunnel. The requests themselves are authenticated by the session like
// those of any RTSP connection.
//
// Threads: the reactor callbacks run on this handler's thread; addNewConnect,
// stop, StopSession and updateEncodeConfig come from the session manager's.
// The table mutex is recursive (a session whose init fails collects itself
// while the pairing still holds it) and never held together with the
// release mutex. Life: owned by one CSessionManager, which ends it with
// Close(); handle_close deletes it.
class FLUMEN_INTERNAL CRtspOverHttpSessionManager : public Tessel::CNetHandler, public IRtspSessionManager {
public:
    static constexpr long getWaitUs = 5000000;
    static constexpr long tickUs = 1000000;
    static constexpr unsigned allClosedMessage = 4096;

    // ownerId: the handler told with allClosedMessage after a stop; flows of
    // ended sessions go to flowSink when given.
    explicit CRtspOverHttpSessionManager(long ownerId, IRtspSessionManager* flowSink = nullptr,
                                         long tickPeriodUs = tickUs);

    // A sniffed tunnel GET or POST with the bytes already read: 0 taken,
    // -1 refused (the caller drops the connection).
    int addNewConnect(const Memory::TSharedPtr<Tessel::CSockStream>& socket, const char* data, int length,
                      const Corsa::AddSessionOption* option);
    // With force every tunnelled session is told to end and new connections
    // are refused until the owner has been sent allClosedMessage. True when
    // that message will follow; false when there was nothing to wait for.
    bool stop(bool force);
    // kind 0: selector -> u32 session id; 1: NUL-terminated user name. True
    // when a session was asked to end. Other kinds stop nothing.
    bool StopSession(int kind, const void* selector);
    void updateEncodeConfig(const RtspSvrSessionConfig& fresh, const RtspSvrSessionConfig& current);

    int collect(CSvrSessionBase* session, const Memory::TSharedPtr<Tessel::CSockStream>& socket) override;
    int recordExitedFlow(CSvrSessionBase* session) override;

    // For tests and diagnosis.
    size_t tunnelCount();
    size_t waitingCount();
    size_t releaseCount();

    int handle_input(int fd) override;
    int handle_input_timeout(int fd) override;
    int handle_timeout(long timerId) override;
    int handle_close(Tessel::CNetHandler* handler) override;
    // The owner is going: nothing is passed to it from now on.
    int Close() override;

private:
    struct TunnelInfo {
        CRtspOverHttpSession* session = nullptr; // null while the GET waits
        Memory::TSharedPtr<Tessel::CSockStream> getSock;
        std::string getRequest;
        std::string peer; // the GET's peer address
        Corsa::AddSessionOption option;
    };
    struct ReleaseItem {
        CRtspOverHttpSession* session = nullptr;
        uint64_t tick = 0;
    };

    ~CRtspOverHttpSessionManager() override;

    int handle_http_request(const Memory::TSharedPtr<Tessel::CSockStream>& socket, CHttpParser& parser,
                            const char* data, const Corsa::AddSessionOption& option);
    int pairPost(TunnelInfo& tunnel, const Memory::TSharedPtr<Tessel::CSockStream>& socket, CHttpParser& parser);
    int answerGet(const Memory::TSharedPtr<Tessel::CSockStream>& socket);
    // Erases the waiting GET of this descriptor (logging why); false when none.
    bool dropWaitingGet(int fd, const char* why);
    void startTimerLocked();

    long m_ownerId;
    std::atomic<IRtspSessionManager*> m_flowSink;
    long m_tickPeriodUs;

    Fundus::CRecursiveMutex m_tableMutex;
    std::map<std::string, TunnelInfo> m_tunnels;

    Fundus::CMutex m_releaseMutex;
    std::list<ReleaseItem> m_releaseList;
    long m_timerId = 0;
    uint64_t m_tick = 0;
    uint32_t m_stopping = 0;
    // Shared with the sessions being closed, which may outlive this table.
    const std::shared_ptr<std::atomic<int>> m_closing = std::make_shared<std::atomic<int>>(0);
};

} // namespace Ostrel::Flumen
