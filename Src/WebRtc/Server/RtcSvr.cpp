/*
 * Puts one process-wide object in front of a replaceable CRtcSvrImpl, so the server can be stopped
 * and started again. The configuration and query calls copy the shared pointer under m_mutex and
 * work on the copy, so a stop on another thread cannot delete the object beneath them. A start
 * after a stop makes a new CRtcSvrImpl with default settings, so settings must be made again
 * before it, while the certificate object stays.
 */
#include "WebRtc/Server/RtcSvr.h"

#include "ComponentStep.h"
#include "Flumen/InitFlumen.h"
#include "FlumenLog.h"
#include "WebRtc/Protocol/Dtls/RtcDtlsCertificate.h"
#include "WebRtc/Server/RtcSvrImpl.h"

#include <mutex>

namespace Ostrel::Flumen {

CRtcSvr::CFactory::~CFactory()
{
    unregisterFactory(IRtcSvr::IFactory::iid());
}

Component::IUnknown* CRtcSvr::CFactory::create()
{
    // Each call returns the same object, which is why destroy does nothing.
    return static_cast<IRtcSvr*>(&CRtcSvr::instance());
}

CRtcSvr& CRtcSvr::instance()
{
    static CRtcSvr* const server = new CRtcSvr();
    return *server;
}

CRtcSvr::CRtcSvr() : m_impl(CRtcSvrImpl::create()), m_certificate(std::make_unique<CRtcDtlsCertificate>()) {}

CRtcSvr::~CRtcSvr()
{
    if (m_impl)
        m_impl->closeHandler();
}

Fundus::CVersion CRtcSvr::getVersion()
{
    return Fundus::CVersion("RtcSvr", 1, 0, 0, "", __DATE__);
}

std::shared_ptr<CRtcSvrImpl> CRtcSvr::impl()
{
    std::lock_guard<Fundus::CMutex> lock(m_mutex);
    return m_impl;
}

bool CRtcSvr::startRtcSvr(int port)
{
    std::shared_ptr<CRtcSvrImpl> impl;
    {
        std::lock_guard<Fundus::CMutex> lock(m_mutex);
        if (!m_impl)
            m_impl = CRtcSvrImpl::create();
        impl = m_impl;
    }
    bool ecdsa = true;
    // Read before the certificate is made, because the setting picks its kind; a later change
    // takes no effect until startRtcSvr runs again.
    impl->getConfig(RtcSvrConfigId::useEcdsaCert, &ecdsa);
    std::lock_guard<Fundus::CMutex> lock(m_mutex);
    // Without a certificate no session could ever finish its handshake.
    if (m_certificate->initialize(ecdsa) != 0) {
        FLUMEN_LOG(logError, "[%p], create dtls certificate failed\n", this);
        return false;
    }
    return impl->startRtcSvr(port);
}

bool CRtcSvr::stopRtcSvr(bool force)
{
    std::shared_ptr<CRtcSvrImpl> impl;
    {
        std::lock_guard<Fundus::CMutex> lock(m_mutex);
        // Of two stops only one gets the object; the other finds null and returns true. The stop
        // itself runs unlocked, as a forced one may wait for seconds.
        impl = std::move(m_impl);
    }
    if (!impl)
        return true;
    // The order matters: stopRtcSvr records the listener id that closeHandler then checks.
    impl->stopRtcSvr(force);
    impl->closeHandler();
    return true;
}

bool CRtcSvr::setConfig(int id, void* value)
{
    std::shared_ptr<CRtcSvrImpl> current = impl();
    if (!current) {
        FLUMEN_LOG(logError, "[%p], m_Imp is null \n", this);
        return false;
    }
    return current->setConfig(id, value);
}

bool CRtcSvr::getConfig(int id, void* value)
{
    std::shared_ptr<CRtcSvrImpl> current = impl();
    if (!current) {
        FLUMEN_LOG(logError, "[%p], m_Imp is null \n", this);
        return false;
    }
    return current->getConfig(id, value);
}

int CRtcSvr::getStatisticInfo(Json::Value& info)
{
    std::shared_ptr<CRtcSvrImpl> current = impl();
    if (!current) {
        FLUMEN_LOG(logError, "[%p], m_Imp is null \n", this);
        return -1;
    }
    return current->getStatisticInfo(info);
}

std::shared_ptr<IRtcSessionManager> CRtcSvr::getSessionManager()
{
    std::shared_ptr<CRtcSvrImpl> current = impl();
    if (!current) {
        FLUMEN_LOG(logError, "[%p], svr imp object is null \n", this);
        return nullptr;
    }
    return current->getSessionManager();
}

int CRtcSvr::localPort()
{
    std::shared_ptr<CRtcSvrImpl> current = impl();
    return current ? current->localPort() : 0;
}

} // namespace Ostrel::Flumen

void initFlumenRtcServerComponent()
{
    using namespace Ostrel::Flumen;
    // Static, as the registration refers to it; its destructor unregisters it.
    static CRtcSvr::CFactory factory;
    registerComponentStep("initFlumenRtcServerComponent", factory, IRtcSvr::IFactory::iid());
}
