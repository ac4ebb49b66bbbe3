#pragma once
// One HLS server (plain or TLS): two listening endpoints (the port and the
// port after it), the connections whose first request is not complete yet,
// and the sessions it made, driven by a 3-second tick. After stop it lives
// on until its last session is deleted, then closes and deletes itself.

#include "Flumen/Export.h"
#include "Fundus/Function.h"
#include "Fundus/Mutex.h"
#include "Http/Hls/Server/HlsSession.h"
#include "Memory/SharedPtr.h"
#include "Tessel/NetHandler.h"
#include "Tessel/Sock.h"
#include "Util/PendingIntake.h"
#include "WebApp/IWebApp.h"

#include <json/value.h>

#include <cstdint>
#include <list>
#include <map>
#include <string>

namespace Ostrel::Flumen {

class CListenSvr;

// Results of the HLS request test.
// A server's life: not started, listening, closing once its sessions are gone.
namespace HlsServerState {
inline constexpr int idle = 0;
inline constexpr int running = 1;
inline constexpr int closing = 2;
} // namespace HlsServerState

namespace HlsRequestTest {
inline constexpr int hls = WebApp::IWebApp::probeMine;
inline constexpr int notHls = WebApp::IWebApp::probeNotMine;
inline constexpr int needMore = WebApp::IWebApp::probeNeedMore;
} // namespace HlsRequestTest

// The test on the first bytes of a connection (0 HLS, -1 not, -2 more needed).
FLUMEN_INTERNAL int isHlsRequestText(const char* bytes, int length);

class FLUMEN_INTERNAL HlsSvrImplBase : public Tessel::CNetHandler, public ISessionObserver {
public:
    // The text of a first request is capped: the HTTP parser's head limit.
    static constexpr size_t maxRequestText = 8192;

    HlsSvrImplBase(int sockType, const char* name);
    int startSvr(int sockType, unsigned short port, const Json::Value& tlsOptions);
    int stop();
    int addNewConnect(Memory::TSharedPtr<Tessel::CSock>& sock, const char* bytes, int length);
    using ProbeProc = Fundus::TFunction2<int, const char*, int>;
    using HandOverProc = Fundus::TFunction3<int, Memory::TSharedPtr<Tessel::CSock>&, const char*, int>;
    // Reverse port sharing: a complete first request that the probe claims
    // (0) goes to the hand-over instead of becoming a session here.
    int setPortReuseCallback(const ProbeProc& probe, const HandOverProc& handOver);
    int GetStatisticInfo(int type, void* record);
    void dump(bool toConsole);
    // Port actually bound by the first listener (0 when none).
    unsigned short boundPort();
    size_t sessionCount();
    size_t pendingCount();

    int addFlowStat(int sourceType, uint64_t bytes) override;
    void closeSession(CHlsSession* session) override;
    bool overAddressCap(CHlsSession* session) override;

    int handle_input(int fd) override;
    int handle_exception(int fd) override;
    int handle_input_timeout(int fd) override;
    int handle_timeout(long timerId) override;
    int handle_close(Tessel::CNetHandler* handler) override;
    int handle_message(long fromId, unsigned int msg, long param) override;

protected:
    ~HlsSvrImplBase() override;

private:
    struct Pending {
        Memory::TSharedPtr<Tessel::CSock> sock;
        std::string text;
    };
    struct Entry {
        CHlsSession* session;
        int ticks;
        std::string address; // the peer's, the key of the per-address cap
    };

    int onAccept(Memory::TSharedPtr<Tessel::CSock>& sock, const char*, int);
    int processRequest(Memory::TSharedPtr<Tessel::CSock>& sock, const std::string& text);
    void dropPendingLocked(int fd);
    // Drops fd to make room for a newer connection; a request it has sent
    // whole by now is first answered with 503, not cut by a reset.
    void displacePendingLocked(int fd);
    // Re-arms fd's time-out for what is left of its first-request deadline;
    // false (and fd dropped) when none is left.
    bool rearmPendingLocked(int fd);
    void stopListeners();

    std::list<Entry> m_sessions;
    Fundus::CMutex m_sessionMutex;
    long m_timer = 0;
    std::map<int, Pending> m_pending;
    ProbeProc m_probe;          // under the table mutex
    HandOverProc m_handOver;    // under the table mutex
    CPendingIntake m_intake; // under m_tableMutex, beside m_pending
    Fundus::CMutex m_tableMutex;
    int m_state = HlsServerState::idle;
    uint64_t m_liveFlow = 0;
    uint64_t m_vodFlow = 0;
    Fundus::CMutex m_flowMutex;
    Fundus::CMutex m_listenerMutex;
    CListenSvr* m_live = nullptr;
    CListenSvr* m_vod = nullptr;
    unsigned short m_port = 0;
    // Sockets let go inside a callback are dropped on the next tick.
    std::list<Memory::TSharedPtr<Tessel::CSock>> m_dropList;
};

} // namespace Ostrel::Flumen
