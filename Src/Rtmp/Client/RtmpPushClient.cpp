// The exported push client: a facade over its implementation, which lives
// on after close until its teardown on the reactor is over.
#include "Flumen/RtmpPushClient.h"

#include "FlumenLog.h"
#include "Rtmp/Client/RtmpPushClientImpl.h"
#include "Rtmp/Transformat/RtmpStreamComponents.h"

#include <new>

namespace Ostrel::Flumen {

// Gives the host a heap-allocated facade, or null when memory runs out. Calls on it check m_impl
// and pass straight through to the implementation, which does the work. The facade has to come
// from new, because close() detaches the implementation, starts its teardown and then deletes the
// facade itself.
CRtmpPushClient* CRtmpPushClient::create() { return new (std::nothrow) CRtmpPushClient(); }

// A failed allocation of the implementation does not fail the constructor. It leaves m_impl null,
// and init, addMedia, setConfig, InputData and GetStatisticInfo then log and return -1.
CRtmpPushClient::CRtmpPushClient() : m_impl(new (std::nothrow) CRtmpPushClientImpl())
{
    if (!m_impl)
        FLUMEN_LOG(logError, "[%p], new CRtmpPushClientImpl fail\n", static_cast<void*>(this));
    FLUMEN_LOG(logInfo, "[%p], create CRtmpPushClient, impl:%p \n", static_cast<void*>(this),
               static_cast<void*>(m_impl));
}

// Does not delete m_impl: close() has cleared the pointer by then, and the implementation outlives
// the facade.
CRtmpPushClient::~CRtmpPushClient() = default;

CRtmpPushClient& CRtmpPushClient::operator=(const CRtmpPushClient& other)
{
    m_impl = other.m_impl;
    return *this;
}

// The unnamed void* and bool parameters are not used.
int CRtmpPushClient::init(const char* url, long ownerId, Tessel::CSock::SOCKET_TYPE socketType, void*,
                          Memory::TSharedPtr<Tessel::CSock> sock, bool)
{
    if (!m_impl) {
        FLUMEN_LOG(logError, "[%p], CRtmpPushClient::init failed, args invalid \n", static_cast<void*>(this));
        return -1;
    }
    return m_impl->init(url, ownerId, socketType, sock);
}

int CRtmpPushClient::addMedia(int kind, const void* description)
{
    if (!m_impl) {
        FLUMEN_LOG(logError, "[%p], CRtmpPushClient::addMedia failed, args invalid \n", static_cast<void*>(this));
        return -1;
    }
    return m_impl->addMedia(kind, description);
}

int CRtmpPushClient::setConfig(int id, const void* value, int length)
{
    if (!m_impl) {
        FLUMEN_LOG(logError, "[%p], CRtmpPushClient::setConfig failed, args invalid \n", static_cast<void*>(this));
        return -1;
    }
    return m_impl->setConfig(id, value, length);
}

// A result of 0 does not prove that the frame was taken: the implementation also returns 0 when it
// has no push source yet and drops the frame.
int CRtmpPushClient::InputData(Corsa::CMediaFrame& frame)
{
    if (!m_impl) {
        FLUMEN_LOG(logError, "[%p], CRtmpPushClient::InputData failed, args invalid \n", static_cast<void*>(this));
        return -1;
    }
    return m_impl->inputData(frame);
}

int CRtmpPushClient::GetStatisticInfo(StatisticType type, void* buffer, int length)
{
    if (!m_impl) {
        FLUMEN_LOG(logError, "[%p], CRtmpPushClient::GetStatisticInfo failed, args invalid \n",
                   static_cast<void*>(this));
        return -1;
    }
    return m_impl->GetStatisticInfo(type, buffer, length);
}

// After a normal close the facade is gone, and the caller's pointer must not be used again.
void CRtmpPushClient::close()
{
    void* self = static_cast<void*>(this);
    if (!m_impl) {
        FLUMEN_LOG(logError, "[%p], CRtmpPushClient::close faild, m_impl is null. \n", self);
        return;
    }
    FLUMEN_LOG(logInfo, "[%p], CRtmpPushClient::close called!!!\n", self);
    m_impl->syncOwner();
    if (m_impl->isClosed()) {
        FLUMEN_LOG(logError, "[%p], CRtspClientSession has been closed already. \n", self);
        return;
    }
    m_impl->markClosed();
    CRtmpPushClientImpl* impl = m_impl;
    // Cleared before the teardown starts, so that a call made back into the facade from
    // impl->close() finds null and is refused.
    m_impl = nullptr;
    impl->close();
    FLUMEN_LOG(logInfo, "[%p], destroy CRtmpPushClient\n", self);
    // Has to stay the last statement, as no member may be touched after it.
    delete this;
}

} // namespace Ostrel::Flumen

// Registers the RTMP stream components only; clients still come from CRtmpPushClient::create().
void initFlumenRtmpPushClientComponent()
{
    FLUMEN_LOG(Ostrel::Flumen::logInfo, "[FlumenComponent] initFlumenRtmpPushClientComponent \n");
    Ostrel::Flumen::registerRtmpSteamComponent();
}
