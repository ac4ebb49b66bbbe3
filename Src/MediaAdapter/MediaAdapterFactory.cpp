/*
 * Chooses and creates media adapters by URL and keeps a registry of the live ones.
 * createMediaAdapter picks a component, askComponent makes a short-lived instance of it to build
 * the adapter, and the adapter's address is then registered under m_mutex. destoryMediaAdapter
 * deletes only adapters found in that registry, so adapters have to be given back through it or
 * through the pointer from share. The components are called without the lock held.
 */
#include "MediaAdapter/MediaAdapterFactory.h"

#include "MediaAdapter/ClientEncryptCreater.h"
#include "MediaAdapter/MediaAdapterComponent.h"

#include "Component/Component.h"
#include "FlumenLog.h"

namespace Ostrel::Flumen {

namespace {

// Ties a text looked for anywhere in the URL to the component that makes its adapter. Both log
// texts are format strings: failure takes one pointer, the factory, and success takes two, the
// factory and the adapter.
struct Maker {
    const char* urlText;
    const char* component;
    const char* failure;
    const char* success;
};

// Tried in this order, whatever their position in the URL.
const Maker makers[] = {
    {"websocket://", "Flumen.RtspWebSocketComponent",
     "[%p], Component::createComponentObject<IRtspWebSocketComponent> fail! \n",
     "[%p], CWebSocketMediaAdapter create! p=%p \n"},
    {"rtmp://", "Flumen.RtmpSteamComponent", "[%p], Component::createComponentObject<IRtmpSteamComponent> fail! \n",
     "[%p], CrtmpMediaAdapter create! p=%p \r\n"},
    {"http://", "Flumen.FlvSteamComponent", "[%p], Component::createComponentObject<IFlvSteamComponent> fail! \n",
     "[%p], CHttpFlvMediaAdapter create! p=%p \r\n"},
    {"wsfmp4://", "Flumen.Fmp4StreamComponent",
     "[%p], Component::createComponentObject<IFmp4SteamComponent> fail! \n",
     "[%p], CreatWebSocketFmp4MediaAdapter create! p=%p \n"},
    {"cflv", "Flumen.CflvComponent", "[%p], Component::createComponentObject<ICflvComponent> fail! \n",
     "[%p], CreateCflvMediaAdapter create! p=%p \r\n"},
};

// One instance of the component for this request only; the adapter outlives
// it. False when there is no such component.
template <class Interface, class Make>
bool askComponent(const char* name, Make make, Corsa::IMediaAdapter*& adapter)
{
    adapter = nullptr;
    Component::IClient* client = nullptr;
    Component::IFactoryUnknown* factory = Component::CComponentHelper::getComponentFactory(
        name, Component::ClassID::local, Component::ServerInfo::none, client);
    Component::IUnknown* unknown = nullptr;
    Interface* instance = nullptr;
    if (factory) {
        Component::CComponentHelper::setAsCurrentUser(client);
        unknown = Component::CComponentHelper::makeComponentObject(factory->create());
        // A component registered under this name but of another type gives null here and counts as
        // missing.
        instance = dynamic_cast<Interface*>(unknown);
    }
    if (instance) {
        Component::CComponentHelper::setAsCurrentUser(client);
        adapter = make(instance);
    }
    Component::CComponentHelper::release(unknown);
    Component::CComponentHelper::release(client);
    // True says that the component exists, not that it made an adapter; adapter can still be null.
    return instance != nullptr;
}

} // namespace

CMediaAdapterFactory& CMediaAdapterFactory::instance()
{
    // Never destroyed: a channel closed just before exit lets go of its
    // adapter on a reactor thread while static objects are going away.
    static CMediaAdapterFactory* const factory = new CMediaAdapterFactory();
    return *factory;
}

Corsa::IMediaAdapter* CMediaAdapterFactory::createMediaAdapter(const std::string& url, uint32_t type)
{
    Corsa::IMediaAdapter* adapter = nullptr;
    if (type == typeProtocol) {
        const Maker* maker = nullptr;
        for (const Maker& m : makers) {
            if (url.find(m.urlText) != std::string::npos) {
                maker = &m;
                break;
            }
        }
        if (!maker)
            return nullptr;
        if (!askComponent<IMediaAdapterComponent>(
                maker->component, [](IMediaAdapterComponent* c) { return c->createMediaAdapter(); }, adapter)) {
            FLUMEN_LOG(logWarn, maker->failure, this);
            return nullptr;
        }
        if (adapter)
            FLUMEN_LOG(logDebug, maker->success, this, static_cast<void*>(adapter));
    } else if (type == typeClientEncrypt) {
        // A URL that does not ask for encryption is an ordinary case, so null comes back without a
        // log line.
        if (url.find("encrypt=1") == std::string::npos)
            return nullptr;
        if (!askComponent<IClientEncryptCreater>(
                IClientEncryptCreater::IFactory::iid(),
                [](IClientEncryptCreater* c) { return c->createEncryptAdapter(); }, adapter)) {
            FLUMEN_LOG(logWarn, "[%p], Component::createComponentObject<IClientEncryptCreater> fail! \n", this);
            return nullptr;
        }
    } else {
        return nullptr;
    }
    // The component was there but made nothing; a null adapter must not enter the registry.
    if (!adapter)
        return nullptr;
    Fundus::CGuard guard(m_mutex);
    m_registry[reinterpret_cast<uint64_t>(adapter)] = url;
    return adapter;
}

void CMediaAdapterFactory::destoryMediaAdapter(Corsa::IMediaAdapter* adapter)
{
    FLUMEN_LOG(logInfo, "[%p], CMediaAdapterFactory::destoryMediaAdapter\n", this);
    if (!adapter) {
        FLUMEN_LOG(logError, "[%p], Invalid parameter\n", this);
        return;
    }
    Fundus::CGuard guard(m_mutex);
    auto found = m_registry.find(reinterpret_cast<uint64_t>(adapter));
    if (found == m_registry.end()) {
        FLUMEN_LOG(logError, "[%p], destoryMediaAdapter failed, can't find this adapter[%p]\n", this,
                   static_cast<void*>(adapter));
        return;
    }
    // Find and erase happen under one lock, so of two calls for the same adapter just one reaches
    // the delete and the other logs an error.
    m_registry.erase(found);
    delete adapter;
}

// The deleter goes through destoryMediaAdapter, so the adapter has to come from
// createMediaAdapter; one that is not registered is logged and not deleted.
Memory::TSharedPtr<Corsa::IMediaAdapter> CMediaAdapterFactory::share(Corsa::IMediaAdapter* adapter)
{
    return Memory::TSharedPtr<Corsa::IMediaAdapter>(
        adapter, [](Corsa::IMediaAdapter* a) { CMediaAdapterFactory::instance().destoryMediaAdapter(a); });
}

// Looks up the address without reading through the pointer, so the adapter itself need not exist
// any more.
bool CMediaAdapterFactory::isRegistered(const Corsa::IMediaAdapter* adapter)
{
    Fundus::CGuard guard(m_mutex);
    return m_registry.count(reinterpret_cast<uint64_t>(adapter)) != 0;
}

} // namespace Ostrel::Flumen
