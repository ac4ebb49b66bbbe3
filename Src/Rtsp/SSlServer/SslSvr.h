#pragma once

#include "Corsa/RtspServiceTypes.h"
#include "Flumen/Export.h"
#include "Flumen/IFlumen.h"
#include "Fundus/Mutex.h"
#include "Rtsp/Server/RtspSvrSessionConfig.h"
#include "Tessel/NetHandler.h"
#include "Tessel/SockAddr.h"

namespace Tessel {
class CSslAsyncAcceptor;
}

namespace Ostrel::Flumen {

class CSessionManager;

// The RTSP-over-TLS listener: a TLS listening socket with the certificate
// and limits of one start record; accepted streams go to its own session
// manager, as on the plain port. Owners end it with Close().
class FLUMEN_INTERNAL CSslSvr : public Tessel::CNetHandler {
public:
    static CSslSvr* create();

    // 0 listening, -1 (no certificate, bad option, port taken).
    int start(const SslSvrConfig& config, const Tessel::CSockAddrStorage& listenAddr);
    bool stop(bool force, bool wait);
    bool isStarted();
    int getLocalAddr(Tessel::CSockAddrStorage& addr);
    bool setConfig(const RtspSvrSessionConfig& config);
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
    int m_ipType = 0;
    Fundus::CMutex m_mutex;
};

} // namespace Ostrel::Flumen
