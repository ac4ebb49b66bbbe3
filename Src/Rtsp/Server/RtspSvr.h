#pragma once

#include "Corsa/RtspServiceTypes.h"
#include "Flumen/Export.h"
#include "Fundus/Mutex.h"
#include "Memory/SharedPtr.h"
#include "Rtsp/Server/RtspSvrSessionConfig.h"
#include "Rtsp/Server/SessionManager.h"
#include "Tessel/NetHandler.h"
#include "Tessel/SockAcceptor.h"
#include "Tessel/SockAddr.h"

#include <json/value.h>

namespace Tessel {
class CSockStream;
}

namespace Ostrel::Flumen {

// The plain-TCP RTSP listener: owns the listening socket and hands every
// accepted or handed-over connection to its session manager, which outlives
// stop/start cycles. Accepts run on the reactor thread; start and stop may
// come from any thread. Owners end it with Close(); the reactor deletes it.
class FLUMEN_INTERNAL CRtspSvr : public Tessel::CNetHandler {
public:
    static CRtspSvr* create();
    // With the session manager's timing and limits (tests shrink them).
    static CRtspSvr* create(const CSessionManager::Timing& timing);
    // While the session manager holds back its limit of connections, the
    // listener stops accepting and checks for room every this long.
    static constexpr long resumeCheckUs = 100000;

    // 0 listening, -1 (invalid address, port taken).
    int start(const Tessel::CSockAddrStorage& listenAddr);
    void stop(bool force, bool wait);
    bool isStarted();
    // The bound address (the port chosen for port 0): 0 / -1.
    int getLocalAddr(Tessel::CSockAddrStorage& addr);

    void setConfig(const RtspSvrSessionConfig& config);
    void setCgiConfig(const Memory::TSharedPtr<CPliantAdaptorConfig>& config);
    void dumpsessions(int showUrl, bool toConsole);
    void updateSession(const Json::Value& selector, const Json::Value& control);
    int addNewConnect(const Memory::TSharedPtr<Tessel::CSockStream>& socket, const char* data,
                      const Corsa::AddSessionOption* option);
    CSessionManager* sessionManager() { return m_sessionManager; }

    // Whether accepting is paused for a full held-back queue.
    bool acceptPaused();

    int handle_input(int fd) override;
    int handle_timeout(long timerId) override;
    int handle_close(Tessel::CNetHandler* handler) override;

private:
    explicit CRtspSvr(const CSessionManager::Timing& timing);
    ~CRtspSvr() override;

    void closeAcceptorLocked();
    void pauseAccepting();

    Tessel::CSockAcceptor m_acceptor;
    CSessionManager* m_sessionManager = nullptr;
    int m_ipType = Tessel::CSockAddr::ADDR_TYPE_UNSET; // unset while not listening
    long m_resumeTimer = 0; // set while accepting is paused
    Fundus::CMutex m_mutex;
};

} // namespace Ostrel::Flumen
