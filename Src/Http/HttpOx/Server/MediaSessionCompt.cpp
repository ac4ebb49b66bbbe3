/*
 * Wraps a Corsa::CMediaSession as a component, so that a media session can be made by class id
 * through the component registry. The factory creates the wrapper and calls init, which makes the
 * inner session; after that nearly every method passes straight through to it and returns its
 * result. Without an inner session the forwarding methods log an error and return -1. A few
 * methods are not supported and set errReserved instead. The wrapper owns the inner session and
 * destroys it with itself.
 */
#include "Http/HttpOx/Server/MediaSessionCompt.h"

#include "Component/Component.h"
#include "FlumenLog.h"
#include "Fundus/Error.h"

namespace Ostrel::Flumen {

namespace {

class CMediaSessionComptFactory : public CMediaSessionCompt::IFactory {
public:
    const char* getClassID() override { return httpOxUnicastClassId; }
    // Creation without arguments gives a session with no observer.
    Component::IUnknown* create() override { return create(nullptr, nullptr); }
    // The key is ignored. init runs before the object is handed out, so a caller never has to call
    // it.
    CMediaSessionCompt* create(const char*, Corsa::IMediaEventObserver* observer) override
    {
        auto* object = new CMediaSessionCompt();
        object->init(observer);
        return object;
    }
};

CMediaSessionComptFactory& unicastFactory()
{
    static CMediaSessionComptFactory factory;
    return factory;
}

// For unsupported methods with an int result: the last error lets a caller tell this -1 from one
// that the inner session returned.
int reservedMinusOne()
{
    Fundus::setLastError(Fundus::errReserved);
    return -1;
}

} // namespace

CMediaSessionCompt::IFactory::~IFactory() = default;

CMediaSessionCompt::CMediaSessionCompt() = default;

CMediaSessionCompt::~CMediaSessionCompt()
{
    FLUMEN_LOG(logInfo, "[%p], destroy CMediaSessionCompt\n", static_cast<void*>(this));
    if (m_mediaSession != nullptr) {
        // The inner session came from CMediaSession::create, so it goes back through the matching
        // destroy and not through delete.
        Corsa::CMediaSession::destroy(m_mediaSession);
        m_mediaSession = nullptr;
    }
}

// Works only for objects made with new, as the factory does; nothing may touch the object
// afterwards.
void CMediaSessionCompt::destroy() { delete this; }

Fundus::CVersion CMediaSessionCompt::getVersion()
{
    // The date is the day this source was compiled, so it changes with a rebuild even when the
    // version does not.
    return Fundus::CVersion("SvrMediasession", 1, 0, 0, "$Rev: 0 $", __DATE__);
}

int CMediaSessionCompt::init(Corsa::IMediaEventObserver* observer)
{
    // A second call keeps the existing session, and with it the first observer; the new observer
    // is ignored. The result is 0 in either case.
    if (m_mediaSession == nullptr) {
        m_mediaSession = Corsa::CMediaSession::create(observer);
    }
    return 0;
}

// Expands to a check and a return statement without its semicolon, which the place of use
// supplies. It must therefore be the last statement of a method that returns int. Commas inside
// the call do no harm, as they stand within its parentheses.
#define HTTPOX_FORWARD(call)                                                                       \
    if (m_mediaSession == nullptr) {                                                               \
        FLUMEN_LOG(logError, "[%p], m_mediaSession invalid \n", static_cast<void*>(this));          \
        return -1;                                                                                 \
    }                                                                                              \
    return m_mediaSession->call

int CMediaSessionCompt::setOption(Corsa::MediaSessionConfigSet id, void* value, int len)
{
    HTTPOX_FORWARD(setOption(id, value, len));
}

// The observer given here is not used; the inner session has the one it was created with.
int CMediaSessionCompt::createMedia(const Corsa::MediaCreateInfoRequest& request, Corsa::IMediaEventObserver*)
{
    HTTPOX_FORWARD(createMedia(request));
}

int CMediaSessionCompt::setTransport(Corsa::CTransportChannel* channel, Tessel::CMediaStreamSender* sender)
{
    HTTPOX_FORWARD(setTransport(channel, sender));
}

int CMediaSessionCompt::configMedia(const Corsa::MediaConfigInfoRequest& request,
                                    Corsa::MediaConfigInfoResponse& response)
{
    HTTPOX_FORWARD(configMedia(request, response));
}

int CMediaSessionCompt::attach(int track, Corsa::MediaFrameProc proc) { HTTPOX_FORWARD(attach(track, proc)); }

int CMediaSessionCompt::GetStreamSourceInfo(std::string& info) { HTTPOX_FORWARD(GetStreamSourceInfo(info)); }

int CMediaSessionCompt::switchMedia(const Corsa::MediaSwitchInfo& request) { HTTPOX_FORWARD(switchMedia(request)); }

// The inner method wants a request, so a default one is passed.
int CMediaSessionCompt::pauseMedia() { HTTPOX_FORWARD(pauseMedia(Corsa::MediaPlayInfoRequest())); }

int CMediaSessionCompt::playMedia(const Corsa::MediaPlayInfoRequest& request, Corsa::MediaPlayInfoResponse& response)
{
    HTTPOX_FORWARD(playMedia(request, response));
}

int CMediaSessionCompt::stopMedia(const Corsa::MediaStopInfoRequest& request) { HTTPOX_FORWARD(stopMedia(request)); }

int CMediaSessionCompt::enableMedia(int index, int kind) { HTTPOX_FORWARD(enableMedia(index, kind)); }

int CMediaSessionCompt::disableMedia(int index, int kind) { HTTPOX_FORWARD(disableMedia(index, kind)); }

int CMediaSessionCompt::startStreaming(Corsa::MediaFrameProc proc) { HTTPOX_FORWARD(startStreaming(proc)); }

// Written out by hand because the macro returns a value and this method has none. With no inner
// session, the type and both counters keep what the caller had in them.
void CMediaSessionCompt::GetStatisticInfo(int& type, uint64_t* sent, uint64_t* other)
{
    if (m_mediaSession == nullptr) {
        FLUMEN_LOG(logError, "[%p], m_mediaSession invalid \n", static_cast<void*>(this));
        return;
    }
    // The inner session fills references, while callers here may pass null for a counter they do
    // not want; the locals bridge the two.
    uint64_t a = 0;
    uint64_t b = 0;
    m_mediaSession->GetStatisticInfo(type, a, b);
    if (sent != nullptr) *sent = a;
    if (other != nullptr) *other = b;
}

// Observers cannot be added or removed later; the one passed at creation is the only one.
int CMediaSessionCompt::attachEvent(Corsa::IMediaEventObserver*) { return reservedMinusOne(); }

int CMediaSessionCompt::detachEvent(Corsa::IMediaEventObserver*) { return reservedMinusOne(); }

// Does not use reservedMinusOne, whose -1 would turn into true as a bool.
bool CMediaSessionCompt::addTransChannel(const MulticastAddrInfo&, int, const MulticastSockOption*)
{
    Fundus::setLastError(Fundus::errReserved);
    return false;
}

int CMediaSessionCompt::setTransStrategyProcessor(Corsa::CTransportStrategy*) { return reservedMinusOne(); }

int CMediaSessionCompt::getOption(int id, void* value, int len) { HTTPOX_FORWARD(getOption(id, value, len)); }

int CMediaSessionCompt::streamControl(const Json::Value& control) { HTTPOX_FORWARD(streamControl(control)); }

#undef HTTPOX_FORWARD

// The class id selects the factory; key and observer are passed on to its create. With
// httpOxUnicastClassId that is the factory above.
Component::TComPtr<CMediaSessionCompt> createMediaSessionCompt(const char* classId, const char* key,
                                                               Corsa::IMediaEventObserver* observer)
{
    return Component::createComponentObject<CMediaSessionCompt>(nullptr, Component::ClassID(classId), key, observer);
}

// The name registered here is the interface name, which different session factories can share;
// getClassID tells them apart.
bool registerUnicastMediaSessionFactory()
{
    return Component::registerFactoryOnce(unicastFactory(), httpOxMediaSessionName);
}

} // namespace Ostrel::Flumen
