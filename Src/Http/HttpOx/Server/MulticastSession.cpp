/*
 * Hands out one media session object per key and passes its calls on to a single
 * CRtspMulticastChannel. The factory's create leads to findOrCreate, which searches a locked
 * table, adds a new object when there is none and runs init, which makes the channel on the first
 * call. After that createMedia, addTransChannel and setTransStrategyProcessor work on that
 * channel, and fail while it is absent. Observers join with attachEvent and leave with
 * detachEvent; a forwarder in g_forwarders links each of them to the channel in between.
 */
#include "Http/HttpOx/Server/MulticastSession.h"

#include "Component/Component.h"
#include "FlumenLog.h"
#include "Fundus/Mutex.h"
#include "Multicast/RtspMulticastChannel.h"

#include <cstdlib>
#include <list>
#include <memory>

namespace Ostrel::Flumen {

namespace {

// A function-local static is built on its first call, whichever source file's globals are set up
// first, so users go through this function.
Component::Detail::CObjectTable& sharedTable()
{
    static Component::Detail::CObjectTable table;
    return table;
}

// Built while the library's globals are set up, so that no first use races.
[[maybe_unused]] Component::Detail::CObjectTable& g_tableAtLoad = sharedTable();

// The channel calls (record, type); sessions observe (type, record).
class CEventForwarder {
public:
    explicit CEventForwarder(Corsa::IMediaEventObserver* observer) : m_observer(observer) {}
    void onEvent(const Corsa::TransformatParameterEx* param, int type) { m_observer->onSdpEvent(type, param); }
    // The proc carries this object's address, so the forwarder must stay alive and in place while
    // the channel holds the proc.
    CRtspMulticastChannel::EventProc proc() { return CRtspMulticastChannel::EventProc(&CEventForwarder::onEvent, this); }
    Corsa::IMediaEventObserver* observer() const { return m_observer; }

private:
    // A plain pointer: the observer must be detached before it is destroyed.
    Corsa::IMediaEventObserver* m_observer;
};

// Guards the list below for all sessions. It is let go before addRef or delRef is called, because
// delRef can wait for an event call that may itself attach or detach.
Fundus::CMutex g_forwarderMutex;
// Keyed by the shared object; one forwarder per attachEvent.
std::list<std::pair<const CMulticastSession*, std::unique_ptr<CEventForwarder>>> g_forwarders;

class CMulticastSessionFactory : public CMediaSessionCompt::IFactory {
public:
    const char* getClassID() override { return httpOxMulticastClassId; }
    // Without a key findOrCreate returns null, so this form yields no object.
    Component::IUnknown* create() override { return create(nullptr, nullptr); }
    CMediaSessionCompt* create(const char* key, Corsa::IMediaEventObserver* observer) override
    {
        return CMulticastSession::findOrCreate(key, observer);
    }
};

// Null until registration has run and again after the exit handler, so findOrCreate tests it
// before use.
Fundus::CMutex* g_factoryMutex = nullptr;

CMulticastSessionFactory& multicastFactory()
{
    static CMulticastSessionFactory factory;
    return factory;
}

} // namespace

CMulticastSession::CMulticastSession(const std::string& url) : m_url(url)
{
    FLUMEN_LOG(logInfo, "[%p], create CMulticastSession, url:%s\n", static_cast<void*>(this), m_url.c_str());
}

CMulticastSession::~CMulticastSession()
{
    FLUMEN_LOG(logInfo, "[%p], destroy CMulticastSession\n", static_cast<void*>(this));
    // Drops entries that were not detached; a later session at the same address would otherwise
    // match them.
    Fundus::CGuard guard(g_forwarderMutex);
    g_forwarders.remove_if([this](const auto& entry) { return entry.first == this; });
}

// The table lock spans the search and the insert, so two callers with one key cannot both miss and
// add two objects. The first call for a key inserts an object, and a second call gets the same
// pointer while the object is still in the table.
CMulticastSession* CMulticastSession::findOrCreate(const char* key, Corsa::IMediaEventObserver* observer)
{
    if (key == nullptr) {
        FLUMEN_LOG(logError, "invalid parameter, url:%p, create failed\n", static_cast<const void*>(key));
        return nullptr;
    }
    Fundus::CMutex fallback;
    Fundus::CGuard factoryGuard(g_factoryMutex != nullptr ? *g_factoryMutex : fallback);
    const Component::Detail::key_wrapper<CMulticastSession, std::string> wanted{std::string(key)};
    Component::Detail::CObjectTable& table = sharedTable();
    table.lock();
    auto* object = dynamic_cast<CMulticastSession*>(table.find(wanted));
    if (object == nullptr) {
        object = new CMulticastSession(key);
        table.insert(object);
    }
    table.unlock();
    // Runs for a found object too; init leaves an existing channel alone, so joining does not
    // disturb the sessions already using it.
    object->init(observer);
    return object;
}

int CMulticastSession::sharedCount() { return sharedTable().size(); }

// The base class holds a general session pointer, so the multicast calls need this cast. A null
// pointer casts to null, so one test covers both a session before init and one of another type.
CRtspMulticastChannel* CMulticastSession::channel()
{
    auto* found = dynamic_cast<CRtspMulticastChannel*>(m_mediaSession);
    if (found == nullptr) {
        FLUMEN_LOG(logError, "[%p], multicastSession invalid \n", static_cast<void*>(this));
    }
    return found;
}

// The observer is not taken here, since many share this object; attachEvent is their way in.
int CMulticastSession::init(Corsa::IMediaEventObserver*)
{
    if (m_mediaSession == nullptr) {
        m_mediaSession = new CRtspMulticastChannel();
        FLUMEN_LOG(logDebug, "[%p], init mediaSession:%p\n", static_cast<void*>(this),
                   static_cast<void*>(m_mediaSession));
    }
    return 0;
}

int CMulticastSession::createMedia(const Corsa::MediaCreateInfoRequest& request, Corsa::IMediaEventObserver* observer)
{
    CRtspMulticastChannel* shared = channel();
    return shared != nullptr ? shared->createMedia(request, observer) : -1;
}

// One session's disable must not cut the media for the others, so it changes nothing and reports
// success.
int CMulticastSession::disableMedia(int, int) { return 0; }

int CMulticastSession::startStreaming(Corsa::MediaFrameProc)
{
    if (m_mediaSession == nullptr) {
        FLUMEN_LOG(logError, "[%p], m_mediaSession invalid \n", static_cast<void*>(this));
        return -1;
    }
    // The caller's proc is dropped for an empty one, so the shared stream is not tied to one
    // session's proc.
    return m_mediaSession->startStreaming(Corsa::MediaFrameProc());
}

int CMulticastSession::attachEvent(Corsa::IMediaEventObserver* observer)
{
    CRtspMulticastChannel* shared = channel();
    if (shared == nullptr || observer == nullptr) {
        return -1;
    }
    CEventForwarder* forwarder = nullptr;
    {
        Fundus::CGuard guard(g_forwarderMutex);
        g_forwarders.emplace_back(this, std::make_unique<CEventForwarder>(observer));
        forwarder = g_forwarders.back().second.get();
    }
    return shared->addRef(forwarder->proc());
}

int CMulticastSession::detachEvent(Corsa::IMediaEventObserver* observer)
{
    CRtspMulticastChannel* shared = channel();
    if (shared == nullptr) {
        return -1;
    }
    std::unique_ptr<CEventForwarder> forwarder;
    {
        Fundus::CGuard guard(g_forwarderMutex);
        for (auto it = g_forwarders.begin(); it != g_forwarders.end(); ++it) {
            // Takes the first match only: an observer attached twice has two entries and needs two
            // detach calls.
            if (it->first == this && it->second->observer() == observer) {
                forwarder = std::move(it->second);
                g_forwarders.erase(it);
                break;
            }
        }
    }
    if (!forwarder) {
        // Nothing was attached for this observer, so no user is removed and the present count is
        // the answer.
        return shared->userCount();
    }
    // Waits for a running event call, so the forwarder can go.
    return shared->delRef(forwarder->proc(), true);
}

bool CMulticastSession::addTransChannel(const MulticastAddrInfo& dest, int channelId, const MulticastSockOption* option)
{
    CRtspMulticastChannel* shared = channel();
    if (shared == nullptr) {
        return false;
    }
    CRtspMulticastChannel::AttachOptions options;
    if (option != nullptr) {
        options.rtcp = option->rtcp;
        // Values below 0 count as not set: -1 becomes 0, while 65536 stays 65536.
        options.sendBuffer = option->optionValue > 0 ? option->optionValue : 0;
    }
    return shared->attach(dest, channelId, options);
}

int CMulticastSession::setTransStrategyProcessor(Corsa::CTransportStrategy* strategy)
{
    CRtspMulticastChannel* shared = channel();
    return shared != nullptr ? shared->setTransStrategyProcessor(strategy) : -1;
}

bool registerMulticastMediaSessionFactory()
{
    // As the initialiser of a static, the lambda runs once however often registration is called,
    // so there is one mutex and one exit handler.
    static Fundus::CMutex* mutex = [] {
        auto* made = new Fundus::CMutex();
        g_factoryMutex = made;
        std::atexit([] {
            delete g_factoryMutex;
            g_factoryMutex = nullptr;
        });
        return made;
    }();
    (void)mutex;
    return Component::registerFactoryOnce(multicastFactory(), httpOxMediaSessionName);
}

} // namespace Ostrel::Flumen
