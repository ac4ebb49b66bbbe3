/*
 * Forwards the host's server calls to a replaceable implementation object and registers the
 * components through which the host obtains the server and the FLV stream tools. The server object
 * is a singleton, while the implementation behind it can be taken away by destroyServer and made
 * again by a later startServer. Calls first copy the shared pointer under m_mutex, so a call in
 * progress keeps its implementation alive while another thread swaps it out. Listeners and the
 * host's web server enter through the singleton too, and so reach the implementation that is
 * current at that moment.
 */
#include "Http/HttpFlv/Server/HttpFlvSvr.h"

#include "Component/Component.h"
#include "ComponentStep.h"
#include "Corsa/Session/TransportStrategy.h"
#include "FlumenLog.h"
#include "Http/HttpFlv/MediaAdapter/HttpFlvMediaAdapter.h"
#include "Http/HttpFlv/Server/HttpFlvSvrImpl.h"
#include "Http/HttpFlv/Transformat/OX2FlvTransformat.h"
#include "ReservedOperation.h"
#include "WebApp/IWebApp.h"

#include <new>

namespace Ostrel::Flumen {

CHttpFlvSvr::CHttpFlvSvrFactory::~CHttpFlvSvrFactory() { unregisterFactory(IHttpFlvSvr::IFactory::iid()); }

// Hands out the same object on each call; its destroy is empty, so a host that releases it does
// not end the server.
Component::IUnknown* CHttpFlvSvr::CHttpFlvSvrFactory::create()
{
    return static_cast<IHttpFlvSvr*>(&CHttpFlvSvr::instance());
}

CHttpFlvSvr& CHttpFlvSvr::instance()
{
    // Never destroyed: listeners and the host's web server keep procedures
    // bound to it until the process ends.
    static CHttpFlvSvr* const server = new CHttpFlvSvr();
    return *server;
}

// The implementation exists from the start, so settings can be made before the first startServer.
CHttpFlvSvr::CHttpFlvSvr() : m_impl(std::make_shared<CHttpFlvSvrImpl>())
{
    Corsa::CTransportStrategy::globalInit(8, 1, 0, 5);
    FLUMEN_LOG(logInfo, "[%p], create CHttpFlvSvr\n", static_cast<void*>(this));
}

CHttpFlvSvr::~CHttpFlvSvr()
{
    FLUMEN_LOG(logInfo, "[%p], destory CHttpFlvSvr \n", static_cast<void*>(this));
}

Fundus::CVersion CHttpFlvSvr::getVersion() { return Fundus::CVersion("CHttpFlvSvr", 1, 0, 0, "", __DATE__); }

// Returns a counted copy, so the caller works without m_mutex held. Only startServer passes create
// as true; the other callers get null after destroyServer and report failure instead of bringing a
// server back.
std::shared_ptr<CHttpFlvSvrImpl> CHttpFlvSvr::impl(bool create)
{
    Fundus::CGuard guard(m_mutex);
    if (!m_impl && create)
        m_impl = std::shared_ptr<CHttpFlvSvrImpl>(new (std::nothrow) CHttpFlvSvrImpl());
    if (!m_impl)
        FLUMEN_LOG(logError, create ? "[%p], m_impl is null\n" : "[%p], m_impl is null \n", static_cast<void*>(this));
    return m_impl;
}

// Gives the web server two procedures: a probe that recognises FLV requests and a hand-over for
// the connections it claims. They are bound to the singleton and not to the implementation, so
// they stay usable across destroyServer and a new start.
void CHttpFlvSvr::installPortReuse()
{
    {
        Fundus::CGuard guard(m_mutex);
        if (m_reuseInstalled)
            return;
    }
    auto webApp = Component::getComponentInstance<WebApp::IWebApp>(Component::ClassID::local,
                                                                    Component::ServerInfo::none);
    // m_reuseInstalled stays false here, so the next start on a shared port tries again.
    if (!webApp)
        return;
    WebApp::IWebApp::NewConnectProc handOver(&CHttpFlvSvr::AddNewWebConnect, this);
    WebApp::IWebApp::ProbeProc probe(&CHttpFlvSvr::IsHttpFlvRequest, this);
    const int result = webApp->SetPortReuseCallback(handOver, probe);
    FLUMEN_LOG(logInfo, "[%p], CHttpFlvSvr SetPortReuseCallback WebAppNewPortReuseCallBack ret :%d.\n",
               static_cast<void*>(this), result);
    // The lock was released around the web server's call, so a probe arriving meanwhile can take
    // m_mutex. Only a result of 0 counts as installed; after another result a later start repeats
    // the attempt.
    Fundus::CGuard guard(m_mutex);
    m_reuseInstalled = result == 0;
}

bool CHttpFlvSvr::startSvr(unsigned short port) { return startServer(HttpFlvSvrTypeTcp, port, Json::Value()); }

// Waits for the stop to finish; force is the caller's choice.
bool CHttpFlvSvr::stopSvr(bool force) { return stopServer(HttpFlvSvrTypeTcp, force, true); }

bool CHttpFlvSvr::startServer(httpFlvSvrType type, unsigned short port, Json::Value options)
{
    auto current = impl(true);
    if (!current)
        return false;
    // Installed once: a later server of this process is reached through it too.
    if (type == HttpFlvSvrTypeReuse && port != 0)
        installPortReuse();
    return current->startServer(type, port, options);
}

bool CHttpFlvSvr::stopServer(httpFlvSvrType type, bool force, bool wait)
{
    auto current = impl(false);
    return current && current->stopServer(type, force, wait);
}

bool CHttpFlvSvr::setConfig(httpflv_svr_config_t id, void* data, int len)
{
    auto current = impl(false);
    return current && current->setConfig(id, data, len);
}

bool CHttpFlvSvr::getConfig(httpflv_svr_config_t id, void* data, int len)
{
    auto current = impl(false);
    return current && current->getConfig(id, data, len);
}

// After this, calls are refused until startServer makes a new implementation, which begins with
// default settings because the old ones go with the old object. A second call finds nothing to
// shut down and still returns true.
bool CHttpFlvSvr::destroyServer()
{
    std::shared_ptr<CHttpFlvSvrImpl> current;
    {
        // Only the swap is locked. shutdown runs outside, so a connection accepted in the meantime
        // can take m_mutex, find no implementation and be refused rather than block.
        Fundus::CGuard guard(m_mutex);
        current.swap(m_impl);
    }
    // Sessions end (and are waited for) before the server goes; a procedure
    // still running keeps its own reference and finds no manager.
    if (current)
        current->shutdown();
    return true;
}

int CHttpFlvSvr::getStatisticInfo(Json::Value& out)
{
    auto current = impl(false);
    return current ? current->getStatisticInfo(out) : -1;
}

bool CHttpFlvSvr::stopSession(int type, void* data, int)
{
    auto current = impl(false);
    return current && current->stopSession(type, data);
}

int CHttpFlvSvr::getStatisticInfoEx(FlvStatisticType type, void* data)
{
    auto current = impl(false);
    return current ? current->getStatisticInfoEx(type, data) : -1;
}

// Tells the web server whether the bytes received so far belong to this server. With no
// implementation the answer is other, which leaves the connection to the web server. m_mutex is
// held while the implementation takes its own lock, so code holding the inner lock must not call
// back into this class.
int CHttpFlvSvr::IsHttpFlvRequest(const char* buf, int len)
{
    Fundus::CGuard guard(m_mutex);
    std::shared_ptr<CHttpFlvSvrImpl> current = m_impl;
    return current ? current->IsHttpFlvRequest(buf, len) : HttpFlvProbe::other;
}

// Takes over a connection the probe has claimed; buf holds the bytes already read from it, which
// can't be read from the socket again and so are passed along.
int CHttpFlvSvr::AddNewWebConnect(Memory::TSharedPtr<Tessel::CSock>& sock, const char* buf, int len)
{
    std::shared_ptr<CHttpFlvSvrImpl> current;
    {
        Fundus::CGuard guard(m_mutex);
        current = m_impl;
    }
    if (!current) {
        FLUMEN_LOG(logError, "[%p], httpflvsvrmanager is null\n", static_cast<void*>(this));
        return -1;
    }
    return current->AddNewWebConnect(sock, buf, len);
}

int CHttpFlvSvr::addNewConnect(Memory::TSharedPtr<Tessel::CSock>& sock)
{
    std::shared_ptr<CHttpFlvSvrImpl> current;
    {
        Fundus::CGuard guard(m_mutex);
        current = m_impl;
    }
    if (!current) {
        FLUMEN_LOG(logError, "[%p], httpflvsvrmanager is null\n", static_cast<void*>(this));
        return -1;
    }
    return current->addNewConnect(sock);
}

// A free function that looks the server up on each accept, so a listener holds no pointer to an
// implementation that may be gone.
int httpFlvAccept(Memory::TSharedPtr<Tessel::CSock>& sock, const char*, int)
{
    return CHttpFlvSvr::instance().addNewConnect(sock);
}

IFlvSteamComponent::IFactory::~IFactory() = default;
IFlvSteamComponent::~IFlvSteamComponent() = default;

Corsa::ITransformat* IFlvSteamComponent::createTransformat(int, int)
{
    notImplemented();
    return nullptr;
}

Corsa::IMediaAdapter* IFlvSteamComponent::createMediaAdapter()
{
    notImplemented();
    return nullptr;
}

namespace {

// Unlike the server, each create gives a new component and each request a new object. Allocation
// does not throw, so callers must check for null.
class CFlvSteamComponent : public IFlvSteamComponent {
public:
    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override { return Fundus::CVersion("CFlvSteamComponent", 1, 0, 0, "", __DATE__); }
    Corsa::ITransformat* createTransformat(int src, int dst) override
    {
        return new (std::nothrow) COX2FlvTransformat(static_cast<uint32_t>(src), static_cast<uint32_t>(dst));
    }
    Corsa::IMediaAdapter* createMediaAdapter() override { return new (std::nothrow) CHttpFlvMediaAdapter(); }
};

class CFlvSteamComponentFactory : public IFlvSteamComponent::IFactory {
public:
    ~CFlvSteamComponentFactory() override { unregisterFactory(IFlvSteamComponent::IFactory::iid()); }
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override
    {
        return static_cast<IFlvSteamComponent*>(new (std::nothrow) CFlvSteamComponent());
    }
};

} // namespace

// Default bodies of the exported interfaces: "not implemented".
IHttpFlvSvr::IFactory::~IFactory() = default;
IHttpFlvSvr::~IHttpFlvSvr() = default;
// These bodies run only where an implementing class leaves a method out; CHttpFlvSvr overrides the
// whole set.
bool IHttpFlvSvr::startSvr(unsigned short) { return reserved(); }
bool IHttpFlvSvr::stopSvr(bool) { return reserved(); }
bool IHttpFlvSvr::setConfig(httpflv_svr_config_t, void*, int) { return reserved(); }
bool IHttpFlvSvr::getConfig(httpflv_svr_config_t, void*, int) { return reserved(); }
bool IHttpFlvSvr::startServer(httpFlvSvrType, unsigned short, Json::Value) { return reserved(); }
bool IHttpFlvSvr::stopServer(httpFlvSvrType, bool, bool) { return reserved(); }
bool IHttpFlvSvr::destroyServer() { return reserved(); }
int IHttpFlvSvr::getStatisticInfo(Json::Value&) { return notImplemented(); }
bool IHttpFlvSvr::stopSession(int, void*, int) { return reserved(); }
int IHttpFlvSvr::getStatisticInfoEx(FlvStatisticType, void*) { return notImplemented(); }

IHttpFlvSessionObserver::IFactory::~IFactory() = default;
IHttpFlvSessionObserver::~IHttpFlvSessionObserver() = default;
bool IHttpFlvSessionObserver::flowSubscription(FlowSubscribe&) { return reserved(); }
int IHttpFlvSessionObserver::notifyFlowInfo(FlowInfo&) { return notImplemented(); }
int IHttpFlvSessionObserver::getNotifyStrategy(Corsa::FlowNotifyStrategy&) { return notImplemented(); }

IHttpFlvLiveStream::IFactory::~IFactory() = default;
IHttpFlvLiveStream::~IHttpFlvLiveStream() = default;

} // namespace Ostrel::Flumen

// The factories are function statics because registration refers to them beyond this call: they
// are built once, and their destructors withdraw the registration at process exit.
void initFlumenHttpFlvSvrComponent()
{
    using namespace Ostrel::Flumen;
    static CHttpFlvSvr::CHttpFlvSvrFactory server;
    static CFlvSteamComponentFactory flv;
    registerComponentStep("initFlumenHttpFlvSvrComponent", server, IHttpFlvSvr::IFactory::iid());
    Component::registerFactoryOnce(flv, IFlvSteamComponent::IFactory::iid());
}
