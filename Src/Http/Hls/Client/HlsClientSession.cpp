// The HLS pull client's component: the exported interface's defaults, the
// facade that forwards to the engine, its factory and the start-up entry.
#include "Flumen/IHlsClient.h"

#include "Component/FactoryRegistration.h"
#include "FlumenLog.h"
#include "Http/Hls/Client/HlsClientSessionImpl.h"
#include "ReservedOperation.h"
#include "Util/LocalFactory.h"
#include "Util/EngineFacade.h"

#include <new>

namespace Ostrel::Flumen {

const char* IHlsClient::IFactory::iid() { return "Flumen::HlsClient"; }
IHlsClient::IFactory::~IFactory() = default;
IHlsClient::~IHlsClient() = default;

// These defaults serve an implementation that leaves an operation out; CHlsClientSession overrides
// each of them.
int IHlsClient::init(const char*, long, const StatusProc&, void*) { return notImplemented(); }
int IHlsClient::setConfig(HlsClientConfig, void*, unsigned int) { return notImplemented(); }
int IHlsClient::attachDataProc(int, const FrameProc&) { return notImplemented(); }
int IHlsClient::play(int) { return notImplemented(); }
int IHlsClient::close() { return notImplemented(); }
bool IHlsClient::isChunkedType() { return reserved(); }

namespace {

// Holds no streaming logic: a call checks engine() before it touches m_impl and answers -1, or
// false for isChunkedType, when there is no engine.
class CHlsClientSession : public TEngineFacade<CHlsClientSessionImpl, IHlsClient> {
public:
    CHlsClientSession() : TEngineFacade("CHlsClientSession", "invalid param")
    {
        FLUMEN_LOG(logInfo, "[%p], create CHlsClientSession\n", self());
    }
    ~CHlsClientSession() override
    {
        // An engine still attached here is taken as a sign that close was not called. This
        // destructor only logs it.
        if (m_impl)
            FLUMEN_LOG(logError, "[%p], memory leak risk, please check close is called\n", self());
    }

    // The object frees itself, so it must come from new and the caller's pointer is dead
    // afterwards.
    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override
    {
        return Fundus::CVersion("CHlsClientSession", 1, 0, 0, "$Rev$", __DATE__);
    }

    int init(const char* url, long ownerId, const StatusProc& statusProc, void* user) override
    {
        return engine() ? m_impl->init(url, ownerId, statusProc, user) : -1;
    }
    // Accepts every setting and reports success without storing anything.
    int setConfig(HlsClientConfig, void*, unsigned int) override { return 0; }
    int attachDataProc(int media, const FrameProc& proc) override
    {
        return engine() ? m_impl->attachDataProc(media, proc) : -1;
    }
    // The argument is ignored; the engine's play takes none.
    int play(int) override { return engine() ? m_impl->play() : -1; }
    int close() override { return closeOnce(); }
    bool isChunkedType() override { return engine() && m_impl->isChunked(); }
};

using CHlsClientFactory = TLocalFactory<IHlsClient, CHlsClientSession>;

} // namespace

} // namespace Ostrel::Flumen

void initFlumenHlsClientComponent()
{
    using namespace Ostrel::Flumen;
    FLUMEN_LOG(logInfo, "[FlumenComponent] initFlumenHlsClientComponent \n");
    // A function-local static is built once, on the first call, and lives until process exit, so
    // the registered factory stays valid however often this function runs.
    static CHlsClientFactory factory;
    Component::registerFactoryOnce(factory, IHlsClient::IFactory::iid());
}
