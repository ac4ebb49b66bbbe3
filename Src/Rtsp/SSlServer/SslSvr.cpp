#include "Rtsp/SSlServer/SslSvr.h"

#include "FlumenLog.h"
#include "Rtsp/Server/SessionManager.h"
#include "Tessel/SslAsyncAcceptor.h"
#include "Tessel/SslAsyncStream.h"
#include "Util/ListenSslOptions.h"

#include <new>

namespace Ostrel::Flumen {

CSslSvr* CSslSvr::create() { return new (std::nothrow) CSslSvr(); }

CSslSvr::CSslSvr()
{
    m_sessionManager = new (std::nothrow) CSessionManager(GetID());
    FLUMEN_LOG(logInfo, "[%p], create CSslSvr\n", static_cast<void*>(this));
}

CSslSvr::~CSslSvr()
{
    FLUMEN_LOG(logInfo, "[%p], destory CSslSvr \n", static_cast<void*>(this));
    {
        Fundus::CGuard guard(m_mutex);
        dropAcceptorLocked();
    }
    if (m_sessionManager != nullptr) {
        CSessionManager* manager = m_sessionManager;
        m_sessionManager = nullptr;
        manager->Close();
    }
}

int CSslSvr::handle_close(Tessel::CNetHandler*)
{
    delete this;
    return -1;
}

void CSslSvr::dropAcceptorLocked()
{
    if (m_acceptor != nullptr) {
        if (m_acceptor->IsValid()) {
            RemoveSock(m_acceptor);
            m_acceptor->Close();
        }
        delete m_acceptor;
        m_acceptor = nullptr;
    }
    m_ipType = 0;
}

int CSslSvr::start(const SslSvrConfig& config, const Tessel::CSockAddrStorage& listenAddr)
{
    Fundus::CGuard guard(m_mutex);
    if (m_acceptor != nullptr) {
        FLUMEN_LOG(logError, "[%p], accept socket is valid \n", static_cast<void*>(this));
    }
    dropAcceptorLocked();
    m_acceptor = new (std::nothrow) Tessel::CSslAsyncAcceptor();
    if (m_acceptor == nullptr) {
        FLUMEN_LOG(logError, "[%p], acceptor invalid \n", static_cast<void*>(this));
        return -1;
    }
    if (configureLocked(config, listenAddr) != 0) {
        dropAcceptorLocked();
        return -1;
    }
    m_ipType = listenAddr.GetRealType() == 1 ? 1 : 2;
    if (RegisterSock(m_acceptor, MASK_READ | MASK_LISTEN, 0) < 0) {
        FLUMEN_LOG(logError, "[%p], register ssl listen socket failed\n", static_cast<void*>(this));
        dropAcceptorLocked();
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], Start rtsp SSL Server success! address type:%d, listen port: %d \n",
               static_cast<void*>(this), m_ipType, listenAddr.GetPort());
    return 0;
}

// Under the mutex, with a fresh acceptor. Passwords are never logged.
int CSslSvr::configureLocked(const SslSvrConfig& config, const Tessel::CSockAddrStorage& listenAddr)
{
    void* self = static_cast<void*>(this);
    if (!config.certPath.empty() || !config.keyPath.empty()) {
        // A certificate with a separate (possibly protected) key file.
        if (!config.keyPwd.empty()) {
            FLUMEN_LOG(logError, "[%p], SetCert with pwd failed \n", self);
            return -1;
        }
        if (m_acceptor->SetFullPemPath(config.certPath.c_str(), config.keyPath.c_str()) < 0) {
            FLUMEN_LOG(logError, "[%p], SetCert no pwd failed \n", self);
            FLUMEN_LOG(logDebug, "[%p], certpath: %s, keypath: %s \n", self, config.certPath.c_str(),
                       config.keyPath.c_str());
            return -1;
        }
    } else if (!config.cacertPath.empty() && !config.privkeyPath.empty()) {
        if (m_acceptor->SetFullPemPath(config.cacertPath.c_str(), config.privkeyPath.c_str()) < 0) {
            FLUMEN_LOG(logError, "[%p], SetFullPemPath failed \n", self);
            FLUMEN_LOG(logDebug, "[%p], cacertpath: %s, privkeypath: %s \n", self, config.cacertPath.c_str(),
                       config.privkeyPath.c_str());
            return -1;
        }
    } else if (!config.pemPath.empty()) {
        if (m_acceptor->SetPemPath(config.pemPath.c_str()) < 0) {
            FLUMEN_LOG(logError, "[%p], SetPemPath failed \n", self);
            FLUMEN_LOG(logDebug, "[%p], pempath: %s \n", self, config.pemPath.c_str());
            return -1;
        }
    } else {
        FLUMEN_LOG(logError, "[%p], NO CERT PLEASE SET \n", self);
        return -1;
    }
    if (!listenAddr.IsValid() || m_acceptor->Open(listenAddr, false) < 0) {
        FLUMEN_LOG(logError, "[%p], open ssl listen failed, port:%d\n", self, listenAddr.GetPort());
        return -1;
    }
    if (m_acceptor->SetOption(Tessel::CSslAsyncAcceptor::OPT_SESSION_REUSE, config.sessionReuse, nullptr) < 0) {
        FLUMEN_LOG(logError, "[%p], reuse session failed.\n", self);
        return -1;
    }
    const int handshakeMs = config.requestTimeOut * 1000;
    if (m_acceptor->SetOption(Tessel::CSslAsyncAcceptor::OPT_HANDSHAKE_TIMEOUT, 1, &handshakeMs) < 0) {
        FLUMEN_LOG(logError, "[%p], set Type_SSL_HandShake_timeout failed.\n", self);
        return -1;
    }
    if (!config.keyAlgorithm.empty()) {
        FLUMEN_LOG(logDebug, "[%p], https_key_algorithm:%s \n", self, config.keyAlgorithm.c_str());
        if (m_acceptor->SetOption(Tessel::CSslAsyncAcceptor::OPT_KEY_ALGORITHM, 0, config.keyAlgorithm.c_str()) < 0) {
            FLUMEN_LOG(logError, "[%p], SetOption KeyAlgorithm failed.\n", self);
            return -1;
        }
    }
    if (!config.ciphersRule.empty()) {
        FLUMEN_LOG(logDebug, "[%p], ssl_ciphers_rule:%s\n", self, config.ciphersRule.c_str());
        if (m_acceptor->SetOption(Tessel::CSslAsyncAcceptor::OPT_CIPHERS, 1, config.ciphersRule.c_str(),
                                  static_cast<int>(config.ciphersRule.size())) < 0) {
            FLUMEN_LOG(logError, "[%p], SetOption Cipher Rule failed.\n", self);
            return -1;
        }
    }
    if (!config.protocolsBan.empty()) {
        const int mask = sslProtocolBanMask(config.protocolsBan);
        FLUMEN_LOG(logDebug, "[%p], ssl_protocols_ban:%s, type=%x\n", self, config.protocolsBan.c_str(), mask);
        if (m_acceptor->SetOption(Tessel::CSslAsyncAcceptor::OPT_BAN_PROTOCOLS, mask, nullptr) < 0) {
            FLUMEN_LOG(logError, "[%p], SetOption ssl_protocols_ban failed.\n", self);
            return -1;
        }
    }
    return 0;
}

bool CSslSvr::stop(bool force, bool wait)
{
    FLUMEN_LOG(logInfo, "[%p], stop sslsvr force: %d, wait: %d\n", static_cast<void*>(this), force, wait);
    {
        Fundus::CGuard guard(m_mutex);
        dropAcceptorLocked();
    }
    if (m_sessionManager != nullptr) {
        m_sessionManager->stop(force, wait);
    }
    FLUMEN_LOG(logInfo, "[%p], stop sslsvr success \n", static_cast<void*>(this));
    return true;
}

bool CSslSvr::isStarted()
{
    Fundus::CGuard guard(m_mutex);
    return m_ipType != 0;
}

int CSslSvr::getLocalAddr(Tessel::CSockAddrStorage& addr)
{
    Fundus::CGuard guard(m_mutex);
    return m_acceptor != nullptr && m_acceptor->IsValid() ? m_acceptor->GetLocalAddr(addr) : -1;
}

bool CSslSvr::setConfig(const RtspSvrSessionConfig& config)
{
    if (m_sessionManager != nullptr) {
        m_sessionManager->setConfig(config);
    }
    return true;
}

int CSslSvr::handle_input(int)
{
    Memory::TSharedPtr<Tessel::CSockStream> stream;
    {
        Fundus::CGuard guard(m_mutex);
        if (m_acceptor == nullptr || m_sessionManager == nullptr) {
            return 0;
        }
        stream.reset(m_acceptor->Accept());
    }
    if (stream) {
        m_sessionManager->addNewConnect(stream);
    }
    return 0;
}

} // namespace Ostrel::Flumen
