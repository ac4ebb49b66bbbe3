// The host's stream checker: made once by the option table, started with the
// keep-alive, fed by every frame, paused around PAUSE, stopped at close. A
// checker that stopped reports its end with message 1, like the timers.
#include "Rtsp/Client/RtspClientSessionImpl.h"

#include "FlumenLog.h"

#include "Component/ComponentHelper.h"

namespace Ostrel::Flumen {

int CRtspClientSessionImpl::createStreamChecker(int timeout)
{
    if (timeout < 1 || m_stream_checker)
        return 0;
    Component::IClient* client = nullptr;
    auto* factory = dynamic_cast<IStreamChecker::IFactory*>(Component::CComponentHelper::getComponentFactory(
        IStreamChecker::IFactory::iid(), Component::ClassID::local, Component::ServerInfo::none, client));
    IStreamChecker* checker = nullptr;
    if (factory) {
        Component::CComponentHelper::setAsCurrentUser(client);
        Component::IUnknown* made =
            Component::CComponentHelper::makeComponentObject(factory->create(static_cast<int>(GetID()), timeout));
        checker = dynamic_cast<IStreamChecker*>(made);
        if (!checker)
            Component::CComponentHelper::release(made);
    }
    if (!checker) {
        Component::CComponentHelper::release(client);
        FLUMEN_LOG(logWarn, "[%p], create stream checker failed, timeout[%d].\n", static_cast<void*>(this), timeout);
        return 0;
    }
    m_stream_checker = Component::TComPtr<IStreamChecker>(checker, client);
    return 0;
}

void CRtspClientSessionImpl::streamAlive_timeout(void*)
{
    FLUMEN_LOG(logWarn, "[%p], stream alive timeout!\n", static_cast<void*>(this));
    m_error_code = RtspClientError::noStream;
    notifyOwner(MSG_RTSP_STREAM_TIMEOUT, rtspCodeTimeout, m_error_code);
}

void CRtspClientSessionImpl::startStreamChecker()
{
    if (m_stream_checker)
        m_stream_checker->startCheck(
            IStreamChecker::TimeoutProc(&CRtspClientSessionImpl::streamAlive_timeout, this));
}

void CRtspClientSessionImpl::stopStreamChecker()
{
    if (!m_stream_checker)
        return;
    // Marked before the call: the checker may report its end at once.
    {
        Fundus::CGuard guard(m_resource_mutex);
        session_resource |= rtspResStreamChecker;
    }
    if (m_stream_checker->stopCheck() < 0) {
        Fundus::CGuard guard(m_resource_mutex);
        session_resource &= ~static_cast<uint32_t>(rtspResStreamChecker);
    }
}

bool CRtspClientSessionImpl::isStreamCheckerId(long id)
{
    return m_stream_checker && id != 0 && m_stream_checker->getTimerId() == id;
}

} // namespace Ostrel::Flumen
