// The pull client's component: the exported interface's defaults, the
// facade that forwards to the engine, its factory and the start-up entry.
#include "Flumen/IRtmpPullClient.h"

#include "Component/FactoryRegistration.h"
#include "FlumenLog.h"
#include "ReservedOperation.h"
#include "Util/LocalFactory.h"
#include "Rtmp/Client/RtmpPullClientImpl.h"
#include "Rtmp/Transformat/RtmpStreamComponents.h"

#include <new>

namespace Ostrel::Flumen {

const char* IRtmpPullClient::IFactory::iid() { return "Flumen::RtmpPullClient"; }
IRtmpPullClient::IFactory::~IFactory() = default;
IRtmpPullClient::~IRtmpPullClient() = default;

int IRtmpPullClient::init(const char*, long, Tessel::CSock::SOCKET_TYPE, void*, Memory::TSharedPtr<Tessel::CSock> sock,
                          bool)
{
    sock.reset();
    return notImplemented();
}
int IRtmpPullClient::setConfig(int, const void*, int) { return notImplemented(); }
int IRtmpPullClient::play(const FrameProc&) { return notImplemented(); }
int IRtmpPullClient::close() { return notImplemented(); }

namespace {

// The component object: the implementation lives on after close until its
// teardown on the reactor is over, so the facade never deletes it.
class CRtmpPullClient : public IRtmpPullClient {
public:
    CRtmpPullClient() : m_impl(new (std::nothrow) CRtmpPullClientImpl())
    {
        if (!m_impl)
            FLUMEN_LOG(logError, "[%p], new CRtmpPullClientImpl fail\n", static_cast<void*>(this));
        FLUMEN_LOG(logInfo, "[%p], create CRtmpPullClient, impl:%p \n", static_cast<void*>(this),
                   static_cast<void*>(m_impl));
    }
    ~CRtmpPullClient() override
    {
        FLUMEN_LOG(logInfo, "[%p], destroy CRtmpPullClient impl:%p \n", static_cast<void*>(this),
                   static_cast<void*>(m_impl));
    }

    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override
    {
        return Fundus::CVersion("CRtmpPullClient", 1, 0, 0, "$Rev: 0 $", __DATE__);
    }

    int init(const char* url, long ownerId, Tessel::CSock::SOCKET_TYPE socketType, void*,
             Memory::TSharedPtr<Tessel::CSock> sock, bool) override
    {
        if (!m_impl) {
            FLUMEN_LOG(logError, "[%p], CRtmpPullClient::init failed, args invalid \n", static_cast<void*>(this));
            return -1;
        }
        const int r = m_impl->init(url, ownerId, socketType, sock);
        sock.reset();
        return r;
    }
    int setConfig(int id, const void* value, int length) override
    {
        if (!m_impl) {
            FLUMEN_LOG(logError, "[%p], CRtmpPullClient::setConfig failed, args invalid \n", static_cast<void*>(this));
            return -1;
        }
        return m_impl->setConfig(id, value, length);
    }
    int play(const FrameProc& proc) override
    {
        if (!m_impl) {
            FLUMEN_LOG(logError, "[%p], CRtmpPullClient::play failed, args invalid \n", static_cast<void*>(this));
            return -1;
        }
        return m_impl->play(proc);
    }
    int close() override
    {
        if (!m_impl) {
            FLUMEN_LOG(logError, "[%p], CRtmpPullClient::close faild, m_impl is null. \n", static_cast<void*>(this));
            return -1;
        }
        FLUMEN_LOG(logInfo, "[%p], CRtmpPullClient::close called!!!\n", static_cast<void*>(this));
        CRtmpPullClientImpl* impl = m_impl;
        m_impl = nullptr;
        impl->syncOwner();
        impl->markClosed();
        impl->stopFrames();
        impl->close();
        return 0;
    }

private:
    CRtmpPullClientImpl* m_impl;
};

using CRtmpPullClientFactory = TLocalFactory<IRtmpPullClient, CRtmpPullClient>;

} // namespace

} // namespace Ostrel::Flumen

void initFlumenRtmpPullClientComponent()
{
    using namespace Ostrel::Flumen;
    FLUMEN_LOG(logInfo, "[FlumenComponent] initFlumenRtmpPullClientComponent \n");
    static CRtmpPullClientFactory factory;
    Component::registerFactoryOnce(factory, IRtmpPullClient::IFactory::iid());
    registerFlvSteamSrcComponent();
}
