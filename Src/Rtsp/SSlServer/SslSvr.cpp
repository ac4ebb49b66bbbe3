/*
 * Runs a TLS listening socket and feeds the streams it accepts to a session manager. start()
 * builds an acceptor, has configureLocked() load the certificate and options, and registers it for
 * read events; handle_input() then accepts a stream and hands it over. m_mutex guards the acceptor
 * and the address type, while the manager is made once in the constructor and called outside the
 * lock. stop() drops the acceptor but keeps the manager, and handle_close() ends the object
 * itself.
 */
#include "Rtsp/SSlServer/SslSvr.h"

#include "Component/FactoryRegistration.h"
#include "Flumen/InitFlumen.h"
#include "FlumenLog.h"
#include "Rtsp/Server/SessionManager.h"
#include "Tessel/SslAsyncAcceptor.h"
#include "Tessel/SslAsyncStream.h"
#include "Tessel/SslX509.h"
#include "Util/ListenSslOptions.h"

#include <new>

namespace Ostrel::Flumen {

namespace {

class CSslSvrFactory : public ISslSvr::IFactory {
public:
    // Runs when the static factory in initFlumenSSlSvrComponent() is destroyed at exit, and
    // withdraws the id registered there.
    ~CSslSvrFactory() override { unregisterFactory(ISslSvr::IFactory::iid()); }
    const char* getClassID() override { return "Local"; }
    // The cast goes through the ISslSvr base, the side of the object that derives from
    // Component::IUnknown; a null from a failed allocation stays null.
    Component::IUnknown* create() override { return static_cast<ISslSvr*>(CSslSvr::create()); }
};

} // namespace

CSslSvr* CSslSvr::create() { return new (std::nothrow) CSslSvr(); }

Fundus::CVersion CSslSvr::getVersion() { return Fundus::CVersion("CSslSvr", 1, 0, 0, "$Rev: 0 $", __DATE__); }

bool CSslSvr::StopSession(int kind, const void* selector, int length)
{
    // False means either that there is no manager or that the manager itself answered false.
    return m_sessionManager != nullptr && m_sessionManager->StopSession(kind, selector, length);
}

bool CSslSvr::dumpsessions(int showUrl, bool toConsole)
{
    if (m_sessionManager != nullptr) {
        m_sessionManager->dumpsessions(showUrl, toConsole);
    }
    return true;
}

int CSslSvr::GetStatisticInfo(Json::Value& out, bool detail)
{
    return m_sessionManager != nullptr ? m_sessionManager->GetStatisticInfo(out, detail) : -1;
}

// True says nothing about the outcome: it is returned without a manager too, and nothing the
// manager reports is passed on.
bool CSslSvr::updateSession(const Json::Value& selector, const Json::Value& control)
{
    if (m_sessionManager != nullptr) {
        m_sessionManager->updateSession(selector, control);
    }
    return true;
}

CSslSvr::CSslSvr()
{
    // A failed allocation leaves the pointer null, which is why the other methods test it before
    // each use.
    m_sessionManager = new (std::nothrow) CSessionManager(GetID());
    FLUMEN_LOG(logInfo, "[%p], create CSslSvr\n", static_cast<void*>(this));
}

CSslSvr::~CSslSvr()
{
    FLUMEN_LOG(logInfo, "[%p], destory CSslSvr \n", static_cast<void*>(this));
    {
        // The acceptor goes first, so no new stream can reach the manager while it is being
        // closed.
        Fundus::CGuard guard(m_mutex);
        dropAcceptorLocked();
    }
    if (m_sessionManager != nullptr) {
        CSessionManager* manager = m_sessionManager;
        // Cleared before Close(), so that a call back into this object during the close finds no
        // manager. The manager is ended through Close(), not by delete.
        m_sessionManager = nullptr;
        manager->Close();
    }
}

// The object deletes itself here, so it must live on the heap and no member may be touched
// afterwards; the return value is a constant for that reason.
int CSslSvr::handle_close(Tessel::CNetHandler*)
{
    delete this;
    return -1;
}

// The caller holds m_mutex. Does nothing to a missing acceptor, so start() can use it both to
// clear an old listener and to undo a half-finished one. A valid socket is deregistered before it
// is closed and deleted, so that no event is left pointing at a freed acceptor.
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
    // This reset is what turns isStarted() false.
    m_ipType = Tessel::CSockAddr::ADDR_TYPE_UNSET;
}

int CSslSvr::start(const SslSvrConfig& config, const Tessel::CSockAddrStorage& listenAddr)
{
    // Held for the whole start, so handle_input() on another thread cannot accept from an acceptor
    // that is only partly configured.
    Fundus::CGuard guard(m_mutex);
    if (m_acceptor != nullptr) {
        FLUMEN_LOG(logError, "[%p], accept socket is valid \n", static_cast<void*>(this));
    }
    // Starting a running listener replaces it. The old acceptor is gone before the new record is
    // tried, so a bad record leaves nothing listening rather than the old listener.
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
    // Any address type other than IPv4 is recorded as IPv6. If registration then fails,
    // dropAcceptorLocked() unsets it again, and the lock keeps isStarted() from seeing the value
    // in between.
    m_ipType = listenAddr.GetRealType() == Tessel::CSockAddr::ADDR_TYPE_IPV4 ? Tessel::CSockAddr::ADDR_TYPE_IPV4 : Tessel::CSockAddr::ADDR_TYPE_IPV6;
    // Comes last, so read events start only once the certificate and every option are in place.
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
    // The first matching source decides, and its failure does not fall through to the next. One of
    // certPath and keyPath is enough to enter this branch, so certPath together with pemPath
    // ignores pemPath. The second branch needs both of its paths: cacertPath alone with pemPath
    // set uses pemPath, and cacertPath alone ends in the error below.
    if (!config.certPath.empty() || !config.keyPath.empty()) {
        // A certificate with a separate key file, which may be protected by a
        // password; the password is used for loading only.
        auto* x509 = new (std::nothrow) Tessel::CSslX509();
        if (x509 == nullptr) {
            FLUMEN_LOG(logError, "[%p], x509 invalid \n", self);
            return -1;
        }
        const bool withPwd = !config.keyPwd.empty();
        const int loaded = withPwd ? x509->SetCert(config.certPath.c_str(), config.keyPath.c_str(),
                                                   config.keyPwd.c_str(), static_cast<int>(config.keyPwd.size()))
                                   : x509->SetCert(config.certPath.c_str(), config.keyPath.c_str());
        if (loaded != 0) {
            delete x509;
            FLUMEN_LOG(logError, withPwd ? "[%p], SetCert with pwd failed \n" : "[%p], SetCert no pwd failed \n", self);
            FLUMEN_LOG(logDebug, "[%p], certpath: %s, keypath: %s \n", self, config.certPath.c_str(),
                       config.keyPath.c_str());
            return -1;
        }
        using Acceptor = Tessel::CSslAsyncAcceptor;
        // Once accepted, the certificate object is left to the acceptor; it is deleted here only
        // when the option is refused.
        if (m_acceptor->SetOption(Acceptor::OPT_CERT, Acceptor::certX509, x509) < 0) {
            delete x509;
            FLUMEN_LOG(logError, "[%p], Module_X509 SetOption failed.\n", self);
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
    // The certificate is loaded before the port is opened, so a record with a bad certificate
    // never takes the port. The options below act on the open acceptor; if one fails, start()
    // drops the acceptor and so closes the port again.
    if (!listenAddr.IsValid() || m_acceptor->Open(listenAddr, false) < 0) {
        FLUMEN_LOG(logError, "[%p], open ssl listen failed, port:%d\n", self, listenAddr.GetPort());
        return -1;
    }
    if (m_acceptor->SetOption(Tessel::CSslAsyncAcceptor::OPT_SESSION_REUSE, config.sessionReuse, nullptr) < 0) {
        FLUMEN_LOG(logError, "[%p], reuse session failed.\n", self);
        return -1;
    }
    // Converts seconds to milliseconds: 10 becomes 10000. The product must fit an int, so
    // requestTimeOut may be at most 2147483.
    const int handshakeMs = config.requestTimeOut * 1000;
    if (m_acceptor->SetOption(Tessel::CSslAsyncAcceptor::OPT_HANDSHAKE_TIMEOUT, 1, &handshakeMs) < 0) {
        FLUMEN_LOG(logError, "[%p], set Type_SSL_HandShake_timeout failed.\n", self);
        return -1;
    }
    // For this and the next two settings, an empty string means that the option is not set and the
    // acceptor keeps its own default.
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
        // The lock is released before the manager is stopped, since that may wait for sessions,
        // and isStarted() or handle_input() would otherwise block for as long. Dropping the
        // acceptor first also keeps new streams out meanwhile.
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
    return m_ipType != Tessel::CSockAddr::ADDR_TYPE_UNSET;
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

int CSslSvr::addNewConnect(const Memory::TSharedPtr<Tessel::CSockStream>& socket, const char* data,
                           const Corsa::AddSessionOption* option)
{
    if (m_sessionManager == nullptr) {
        return -1;
    }
    // An empty pointer is refused here, so the manager is only ever handed a real stream from this
    // call.
    if (!socket) {
        FLUMEN_LOG(logError, "[%p], addNewConnect failed! \n", static_cast<void*>(this));
        return -1;
    }
    return m_sessionManager->addNewConnect(socket, data, option);
}

bool CSslSvr::setCgiConfig(const Memory::TSharedPtr<CPliantAdaptorConfig>& config)
{
    if (m_sessionManager != nullptr) {
        m_sessionManager->setCgiConfig(config);
    }
    return true;
}

int CSslSvr::handle_input(int)
{
    Memory::TSharedPtr<Tessel::CSockStream> stream;
    {
        // Covers Accept(), so that stop() on another thread cannot delete the acceptor in the
        // middle of it. The manager is called after the lock is released.
        Fundus::CGuard guard(m_mutex);
        if (m_acceptor == nullptr || m_sessionManager == nullptr) {
            return 0;
        }
        // Takes ownership of the accepted stream; a null result leaves the pointer empty, and the
        // event is then ignored with a return of 0.
        stream.reset(m_acceptor->Accept());
    }
    if (stream) {
        m_sessionManager->addNewConnect(stream);
    }
    return 0;
}

} // namespace Ostrel::Flumen

void initFlumenSSlSvrComponent()
{
    using namespace Ostrel::Flumen;
    FLUMEN_LOG(logInfo, "[FlumenComponent] initFlumenSSlSvrComponent \n");
    // Built on the first call and kept until exit, so repeated calls offer the same factory object
    // again.
    static CSslSvrFactory factory;
    Component::registerFactoryOnce(factory, ISslSvr::IFactory::iid());
}
