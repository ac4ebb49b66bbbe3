#pragma once

#include "Corsa/RtspServiceTypes.h"
#include "Flumen/Export.h"
#include "Flumen/IFlumen.h"
#include "Fundus/Mutex.h"
#include "Rtsp/SSlServer/ISslSvr.h"
#include "Rtsp/Server/RtspSvrSessionConfig.h"
#include "Tessel/NetHandler.h"
#include "Tessel/SockAddr.h"

namespace Tessel {
class CSslAsyncAcceptor;
class CSockStream;
}

namespace Ostrel::Flumen {

class CSessionManager;

// The RTSP-over-TLS listener: a TLS listening socket with the certificate
// and limits of one start record; accepted streams go to its own session
// manager, as on the plain port. Made by the "ISslSvr" factory (or
// create()); the component's destroy does nothing: owners end it with
// Close() once they have let go of their reference.
class FLUMEN_INTERNAL CSslSvr : public Tessel::CNetHandler, public ISslSvr {
public:
    static CSslSvr* create();

    void destroy() override {}
    Fundus::CVersion getVersion() override;

    // 0 listening, -1 (no certificate, bad option, port taken).
    int start(const SslSvrConfig& config, const Tessel::CSockAddrStorage& listenAddr) override;
    bool stop(bool force, bool wait) override;
    bool isStarted() override;
    int getLocalAddr(Tessel::CSockAddrStorage& addr);
    bool setConfig(const RtspSvrSessionConfig& config) override;
    // A TLS stream the host accepted and read from: the manager's pre-read intake.
    int addNewConnect(const Memory::TSharedPtr<Tessel::CSockStream>& socket, const char* data,
                      const Corsa::AddSessionOption* option) override;
    bool StopSession(int kind, const void* selector, int length) override;
    bool setCgiConfig(const Memory::TSharedPtr<CPliantAdaptorConfig>& config) override;
    bool dumpsessions(int showUrl, bool toConsole) override;
    int GetStatisticInfo(Json::Value& out, bool detail) override;
    bool updateSession(const Json::Value& selector, const Json::Value& control) override;
    CSessionManager* sessionManager() { return m_sessionManager; }

    int handle_input(int fd) override;
    int handle_close(Tessel::CNetHandler* handler) override;

private:
    CSslSvr();
    ~CSslSvr() override;

    void dropAcceptorLocked();
    int configureLocked(const SslSvrConfig& config, const Tessel::CSockAddrStorage& listenAddr);

    Tessel::CSslAsyncAcceptor* m_acceptor = nullptr;
    CSessionManager* m_sessionManager = nullptr;
    int m_ipType = Tessel::CSockAddr::ADDR_TYPE_UNSET;
    Fundus::CMutex m_mutex;
};

} // namespace Ostrel::Flumen
