// The components behind "Flumen.RtmpSteamComponent" and
// "Flumen.FlvSteamSrcComponent", and their factories.
#include "Rtmp/Transformat/RtmpStreamComponents.h"

#include "Component/FactoryRegistration.h"
#include "ReservedOperation.h"
#include "Rtmp/MediaAdapter/RtmpMediaAdapter.h"
#include "Rtmp/Transformat/Flv2OXTransformat.h"
#include "Rtmp/Transformat/OX2RtmpTransformat.h"

#include <new>

namespace Ostrel::Flumen {

const char* IRtmpSteamComponent::IFactory::iid() { return "Flumen.RtmpSteamComponent"; }
IRtmpSteamComponent::IFactory::~IFactory() = default;
IRtmpSteamComponent::~IRtmpSteamComponent() = default;

// The base versions create nothing: a component that does not override them answers null after
// notImplemented().
Corsa::ITransformat* IRtmpSteamComponent::createTransformat(int, int)
{
    notImplemented();
    return nullptr;
}

Corsa::IMediaAdapter* IRtmpSteamComponent::createMediaAdapter()
{
    notImplemented();
    return nullptr;
}

const char* IFlvSteamSrcComponent::IFactory::iid() { return "Flumen.FlvSteamSrcComponent"; }
IFlvSteamSrcComponent::IFactory::~IFactory() = default;
IFlvSteamSrcComponent::~IFlvSteamSrcComponent() = default;

Corsa::ITransformat* IFlvSteamSrcComponent::createTransformat(int, int)
{
    notImplemented();
    return nullptr;
}

namespace {

// Holds no state of its own; each create call makes a new object that the component does not keep,
// so the object belongs to the caller.
class CRtmpSteamComponent : public IRtmpSteamComponent {
public:
    // Ends the object with delete, so it must come from new, as the factory below makes it, and
    // must not be used afterwards.
    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override
    {
        return Fundus::CVersion("CRtmpSteamComponent", 1, 0, 0, "$Rev: 0 $", __DATE__);
    }
    Corsa::ITransformat* createTransformat(int src, int dst) override
    {
        // When the allocation fails, this new answers null instead of throwing, so the caller has
        // to test the result.
        return new (std::nothrow) COX2RtmpTransformat(src, dst);
    }
    Corsa::IMediaAdapter* createMediaAdapter() override { return new (std::nothrow) CRtmpMediaAdapter(); }
};

class CRtmpSteamComponentFactory : public IRtmpSteamComponent::IFactory {
public:
    // Takes the factory out under the same iid it was registered with; the two must stay equal.
    ~CRtmpSteamComponentFactory() override { unregisterFactory(IRtmpSteamComponent::IFactory::iid()); }
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override
    {
        // A null from the failed allocation stays null through the cast.
        return static_cast<IRtmpSteamComponent*>(new (std::nothrow) CRtmpSteamComponent());
    }
};

// Built like the component above, but with a transformat only.
class CFlvSteamSrcComponent : public IFlvSteamSrcComponent {
public:
    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override
    {
        return Fundus::CVersion("CFlvSteamSrcComponent", 1, 0, 0, "$Rev: 0 $", __DATE__);
    }
    Corsa::ITransformat* createTransformat(int src, int dst) override
    {
        return new (std::nothrow) CFlv2OXTransformat(src, dst);
    }
};

class CFlvSteamSrcComponentFactory : public IFlvSteamSrcComponent::IFactory {
public:
    ~CFlvSteamSrcComponentFactory() override { unregisterFactory(IFlvSteamSrcComponent::IFactory::iid()); }
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override
    {
        return static_cast<IFlvSteamSrcComponent*>(new (std::nothrow) CFlvSteamSrcComponent());
    }
};

} // namespace

void registerRtmpSteamComponent()
{
    // The static is built on the first call, even if threads race for it, and lives until exit,
    // when its destructor undoes the registration.
    static CRtmpSteamComponentFactory factory;
    Component::registerFactoryOnce(factory, IRtmpSteamComponent::IFactory::iid());
}

void registerFlvSteamSrcComponent()
{
    // A factory of its own, so the two components can be registered independently and in either
    // order.
    static CFlvSteamSrcComponentFactory factory;
    Component::registerFactoryOnce(factory, IFlvSteamSrcComponent::IFactory::iid());
}

} // namespace Ostrel::Flumen
