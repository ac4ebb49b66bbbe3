// The exported HLS service: the plain and the TLS server of the process.

#include "Component/Component.h"
#include "Debug/ConsoleCmdParser.h"
#include "Debug/NetCmdParser.h"
#include "Flumen/Debug/INetDebuger.h"
#include "Flumen/HlsService.h"
#include "Flumen/IRemoteDevVideoEnc.h"
#include "FlumenLog.h"
#include "Fundus/Error.h"
#include "Http/Hls/Segments/SegmentFactory.h"
#include "Http/Hls/Segments/TsSegments/TsLiveSegments.h"
#include "Http/Hls/Server/HlsConfig.h"
#include "Http/Hls/Server/HlsConsole.h"
#include "Http/Hls/Server/HlsSession.h"
#include "Http/Hls/Server/HlsSvrImpl.h"
#include "Http/Hls/Server/SegmentManager.h"
#include "Manager/IConsole.h"
#include "Tessel/SockAddr.h"
#include "Tessel/SockStream.h"
#include "WebApp/IWebApp.h"

#include <json/value.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace Ostrel::Flumen {

IHlsKey::IFactory::~IFactory() = default;
IHlsSessionObserver::IFactory::~IFactory() = default;
IHlsSessionObserver::~IHlsSessionObserver() = default;

int IHlsSessionObserver::notifyResponse(ResponseInfo&)
{
    Fundus::setLastError(Fundus::errReserved);
    return -1;
}

IHlsKey::~IHlsKey() = default;
IRemoteDevVideoEnc::IFactory::~IFactory() = default;
IRemoteDevVideoEnc::~IRemoteDevVideoEnc() = default;

void initFlumenTsSegmentsComponent()
{
    FLUMEN_LOG(logInfo, "[FlumenComponent] initFlumenTsSegmentsComponent \n");
    static CTsSegmentsFactory factory;
    Component::registerFactoryOnce(factory, ISegments::IFactory::iid());
}

class HlsSvrImpl : public HlsSvrImplBase {
public:
    HlsSvrImpl() : HlsSvrImplBase(Tessel::CSock::SOCK_TYPE_TCP, "hlssvrmpl") {}

protected:
    ~HlsSvrImpl() override { FLUMEN_LOG(logInfo, "[%p], hlssvrImpl destory \n", static_cast<void*>(this)); }
};

class HlsSslSvrImpl : public HlsSvrImplBase {
public:
    HlsSslSvrImpl() : HlsSvrImplBase(Tessel::CSock::SOCK_TYPE_SSL_ASYNC, "hlssslsvrmpl") {}

protected:
    ~HlsSslSvrImpl() override { FLUMEN_LOG(logInfo, "[%p], hlssslsvrImpl destory \n", static_cast<void*>(this)); }
};

class HlsServerImpl {
public:
    HlsServerImpl()
    {
        auto console =
            Component::getComponentInstance<Manager::IConsole>(Component::ClassID::local, Component::ServerInfo::none);
        if (!console.empty()) console->registerCmd(Manager::IConsole::CmdProc(&HlsServerImpl::onConsole, this), "hls",
                                                   "hls operate!");
        auto debuger =
            Component::getComponentInstance<INetDebuger>(Component::ClassID::local, Component::ServerInfo::none);
        if (!debuger.empty())
            debuger->registerCmd(INetDebuger::CmdProc(&HlsServerImpl::onRemoteConsole, this), "hls", "hls operate!");
    }
    ~HlsServerImpl()
    {
        FLUMEN_LOG(logInfo, "[%p], HlsServerImpl destroy \n", static_cast<void*>(this));
        stopPlain();
        stopTls();
    }
    int startPlain(unsigned short port)
    {
        std::lock_guard<std::mutex> g(mutex);
        if (!plain) plain = new HlsSvrImpl();
        return plain->startSvr(Tessel::CSock::SOCK_TYPE_TCP, port, Json::Value());
    }
    int startTls(unsigned short port, const Json::Value& options)
    {
        std::lock_guard<std::mutex> g(mutex);
        if (!tls) tls = new HlsSslSvrImpl();
        return tls->startSvr(Tessel::CSock::SOCK_TYPE_SSL_ASYNC, port, options);
    }
    int stopPlain() { return stopServer(plain); }
    int stopTls() { return stopServer(tls); }
    // Taken out of its slot under the lock, stopped outside it.
    int stopServer(HlsSvrImplBase*& slot)
    {
        HlsSvrImplBase* s = nullptr;
        {
            std::lock_guard<std::mutex> g(mutex);
            s = slot;
            slot = nullptr;
        }
        if (!s) return -1;
        s->stop();
        return 0;
    }

    int onConsole(int argc, char**)
    {
        auto console =
            Component::getComponentInstance<Manager::IConsole>(Component::ClassID::local, Component::ServerInfo::none);
        if (console.empty()) {
            FLUMEN_LOG(logInfo, "[%p], hls::consolePtr is NULL!\n", static_cast<void*>(this));
            return 0;
        }
        CConsoleCmdParser parser(console);
        command(&parser, argc, true);
        return 0;
    }
    int onRemoteConsole(int argc, char** argv)
    {
        CNetCmdParser parser(argc, argv);
        command(&parser, argc, false);
        return 0;
    }
    // Under the lock a stopped server cannot be deleted while it is dumped:
    // it ends only after stop, which clears its pointer under this lock.
    void command(IDebugCmdParser* parser, int argc, bool toStdout)
    {
        std::lock_guard<std::mutex> g(mutex);
        runHlsCommand(parser, argc, toStdout, plain, tls);
    }

    std::mutex mutex;
    HlsSvrImplBase* plain = nullptr;
    HlsSvrImplBase* tls = nullptr;
    CSegmentManager segmentManager;
};

namespace {
// Port sharing is offered to the host's web server once per process.
std::atomic<bool> g_portShareOffered{false};
} // namespace

CHlsService::CHlsService() : m_Imp(new HlsServerImpl()) {}

CHlsService::~CHlsService()
{
    FLUMEN_LOG(logInfo, "[%p], CHlsService destroy \n", static_cast<void*>(this));
    delete m_Imp;
}

CHlsService& CHlsService::operator=(const CHlsService& other)
{
    m_Imp = other.m_Imp;
    return *this;
}

CHlsService* CHlsService::instance()
{
    // Never destroyed: servers end on their own reactor threads.
    static CHlsService* service = [] {
        initFlumenTsSegmentsComponent();
        return new CHlsService();
    }();
    return service;
}

int CHlsService::start(unsigned short port)
{
    if (!m_Imp) {
        FLUMEN_LOG(logError, "[%p], m_Imp is null \n", static_cast<void*>(this));
        return -1;
    }
    HlsSettings s = CHlsConfig::instance()->snapshot();
    if (s.auth.authtype == HlsAuthType::notSet) {
        FLUMEN_LOG(logError, "[%p], CHlsService::start failed, please set authtype \n", static_cast<void*>(this));
        return -1;
    }
    if ((s.portservice & HlsPortService::webAppShare) && !g_portShareOffered.exchange(true)) {
        auto webApp =
            Component::getComponentInstance<WebApp::IWebApp>(Component::ClassID::local, Component::ServerInfo::none);
        // Its answer is not looked at: the offer is made once either way.
        if (webApp)
            webApp->SetPortReuseFdCallback(WebApp::IWebApp::NewFdProc(&CHlsService::addNewConnect, this),
                                           WebApp::IWebApp::ProbeProc(&CHlsService::isHlsRequest, this));
    }
    return m_Imp->startPlain(port);
}

int CHlsService::stop()
{
    if (!m_Imp) {
        FLUMEN_LOG(logError, "[%p], m_Imp is null \n", static_cast<void*>(this));
        return -1;
    }
    if (m_Imp->stopPlain() < 0) FLUMEN_LOG(logError, "[%p], m_hlssvr is null \n", static_cast<void*>(this));
    return 0;
}

int CHlsService::startSslSvr(unsigned short port, const char* pemPath)
{
    if (!pemPath || !m_Imp) {
        FLUMEN_LOG(logError, "[%p], param invalid, m_Imp: %p \n", static_cast<void*>(this),
                   static_cast<void*>(m_Imp));
        return -1;
    }
    Json::Value options;
    options["Ssl"]["PemPath"] = pemPath;
    return startSslServer(port, options);
}

int CHlsService::startSslServer(unsigned short port, const Json::Value& options)
{
    if (!m_Imp) {
        FLUMEN_LOG(logError, "[%p], m_Imp is null \n", static_cast<void*>(this));
        return -1;
    }
    HlsSettings s = CHlsConfig::instance()->snapshot();
    if (s.auth.authtype == HlsAuthType::notSet) {
        FLUMEN_LOG(logError, "[%p], CHlsService::start failed, please set authtype \n", static_cast<void*>(this));
        return -1;
    }
    return m_Imp->startTls(port, options);
}

int CHlsService::stopSslSvr()
{
    if (!m_Imp || m_Imp->stopTls() < 0) {
        FLUMEN_LOG(logError, "[%p], m_hlssvr is null \n", static_cast<void*>(this));
        return -1;
    }
    return 0;
}

int CHlsService::setConfig(hls_svr_config_t id, void* value)
{
    if (!m_Imp) {
        FLUMEN_LOG(logError, "[%p], m_Imp is null \n", static_cast<void*>(this));
        return -1;
    }
    if (id == HlsConfigUnsupported) {
        FLUMEN_LOG(logError, "[%p], unsupport HlsConfig:%d \n", static_cast<void*>(this), static_cast<int>(id));
        return 0;
    }
    if (id == HlsConfigM3u8Proc) {
        if (!value) return -1;
        m_Imp->segmentManager.setProc(*static_cast<const HlsM3u8Proc*>(value));
        return 0;
    }
    return CHlsConfig::instance()->setConfig(id, value);
}

int CHlsService::getConfig(hls_svr_config_t id, void* out)
{
    if (!m_Imp) {
        FLUMEN_LOG(logError, "[%p], m_Imp is null \n", static_cast<void*>(this));
        return -1;
    }
    if (id == HlsConfigCrossDomain || id == HlsConfigM3u8Proc) {
        FLUMEN_LOG(logError, "[%p], unsupport config:%d \n", static_cast<void*>(this), static_cast<int>(id));
        return -1;
    }
    return CHlsConfig::instance()->getConfig(id, out);
}

unsigned long long CHlsService::getSessionCount()
{
    if (!m_Imp) return ~0ull;
    {
        std::lock_guard<std::mutex> g(m_Imp->mutex);
        if (!m_Imp->plain) {
            FLUMEN_LOG(logError, "[%p], m_hlssvr is null \n", static_cast<void*>(this));
            return ~0ull;
        }
    }
    return CHlsSession::getSessionCount();
}

int CHlsService::initm3u8list(const std::string& url)
{
    if (!m_Imp) {
        FLUMEN_LOG(logError, "[%p], m_segmentmanager is null \n", static_cast<void*>(this));
        return -1;
    }
    return m_Imp->segmentManager.initm3u8list(url);
}

int CHlsService::isHlsRequest(const char* bytes, int length)
{
    if (!m_Imp) {
        FLUMEN_LOG(logError, "[%p], m_Imp is null \n", static_cast<void*>(this));
        return -1;
    }
    {
        std::lock_guard<std::mutex> g(m_Imp->mutex);
        if (!m_Imp->plain) {
            FLUMEN_LOG(logError, "[%p], m_hlssvr is null \n", static_cast<void*>(this));
            return HlsRequestTest::notHls;
        }
    }
    return isHlsRequestText(bytes, length);
}

int CHlsService::addNewConnect(int socketHandle, const char* bytes, int length)
{
    if (!m_Imp) {
        FLUMEN_LOG(logError, "[%p], m_Imp is null \n", static_cast<void*>(this));
        return -1;
    }
    std::lock_guard<std::mutex> g(m_Imp->mutex);
    if (!m_Imp->plain || !bytes || socketHandle < 0) {
        FLUMEN_LOG(logError, "[%p], param is null \n", static_cast<void*>(this));
        return -1;
    }
    Memory::TSharedPtr<Tessel::CSockStream> stream(new (std::nothrow) Tessel::CSockStream());
    if (!stream || stream->Attach(socketHandle) < 0) {
        FLUMEN_LOG(logError, "[%p], sockstream invalid!\n", static_cast<void*>(this));
        return -1;
    }
    // Only a connected stream socket is a connection: any other descriptor
    // stays the caller's.
    Tessel::CSockAddrStorage peer;
    if (stream->GetRemoteAddr(peer) != 0) {
        FLUMEN_LOG(logError, "[%p], sockstream invalid!\n", static_cast<void*>(this));
        stream->Detach();
        return -1;
    }
    Memory::TSharedPtr<Tessel::CSock> sock = stream;
    return m_Imp->plain->addNewConnect(sock, bytes, length);
}

int CHlsService::setPortReuseCallback(
    int serverType, const Fundus::TFunction2<int, const char*, int>& probe,
    const Fundus::TFunction3<int, Memory::TSharedPtr<Tessel::CSock>&, const char*, int>& handOver)
{
    if (!m_Imp) {
        FLUMEN_LOG(logError, "[%p], m_Imp is null \n", static_cast<void*>(this));
        return -1;
    }
    std::lock_guard<std::mutex> g(m_Imp->mutex);
    HlsSvrImplBase* s = serverType == HlsServerType::plain ? m_Imp->plain : serverType == HlsServerType::tls ? m_Imp->tls : nullptr;
    if (!s) {
        FLUMEN_LOG(logError, "[%p], hlsSvrPortReuseCallback error, the server type is %d\n", static_cast<void*>(this),
                   serverType);
        return -1;
    }
    return s->setPortReuseCallback(probe, handOver);
}

int CHlsService::GetStatisticInfo(hlsStatisticType type, void* out, int serverType)
{
    if (!m_Imp) return -1;
    std::lock_guard<std::mutex> g(m_Imp->mutex);
    HlsSvrImplBase* s = serverType == HlsServerType::plain ? m_Imp->plain : serverType == HlsServerType::tls ? m_Imp->tls : nullptr;
    if (!s) {
        FLUMEN_LOG(logError, "[%p], GetStatisticInfo error, the server type is %d\n", static_cast<void*>(this),
                   serverType);
        return -1;
    }
    return s->GetStatisticInfo(type, out);
}

} // namespace Ostrel::Flumen
