// The component behind "Flumen.Fmp4StreamComponent", its factory and the two
// exports that register it.
#include "Component/FactoryRegistration.h"
#include "Flumen/Fmp4Components.h"
#include "FlumenLog.h"
#include "Http/Hls/Segments/Fmp4Segments/Fmp4LiveSegments.h"
#include "Http/Hls/Segments/Fmp4TrunkedSegments/Fmp4TrunkedLiveSegments.h"
#include "Http/Hls/Segments/Segments.h"
#include "Http/Transformat/IFmp4StreamComponent.h"
#include "Http/Transformat/OX2Fmp4Transformat.h"
#include "Rtsp/Server/WebSocket/WebSocketMediaAdapter.h"

#include <new>

namespace Ostrel::Flumen {

namespace {

// Hands out the fMP4 converter and the WebSocket media adapter through one component interface. It
// keeps no state of its own between calls.
class CFmp4StreamComponent : public IFmp4StreamComponent {
public:
    // The object must come from new, as the factory below makes it, and must not be touched after
    // this call.
    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override { return Fundus::CVersion("CFmp4StreamComponent", 1, 0, 0, "", __DATE__); }
    // Returns null when memory runs out, so callers must check the result.
    Corsa::ITransformat* createTransformat(int sourceType, int destinationType) override
    {
        return new (std::nothrow)
            COX2Fmp4Transformat(static_cast<uint32_t>(sourceType), static_cast<uint32_t>(destinationType));
    }
    Corsa::IMediaAdapter* createMediaAdapter() override { return new (std::nothrow) CFmp4WebSocketMediaAdapter(); }
};

class CFmp4StreamComponentFactory : public IFmp4StreamComponent::IFactory {
public:
    // Withdraws the registration before the object goes, so the framework is not left with a
    // factory that no longer exists.
    ~CFmp4StreamComponentFactory() override { unregisterFactory(IFmp4StreamComponent::IFactory::iid()); }
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override
    {
        // The cast picks the interface through which the object becomes an IUnknown; a failed
        // allocation stays null through it.
        return static_cast<IFmp4StreamComponent*>(new (std::nothrow) CFmp4StreamComponent());
    }
};

} // namespace

} // namespace Ostrel::Flumen

// The HLS fMP4 stores and the streamed fMP4 store each bring a factory of
// their own under the one name; the framework keeps the second inactive.
void initFlumenFmp4SegmentsComponent()
{
    using namespace Ostrel::Flumen;
    FLUMEN_LOG(logInfo, "[FlumenComponent] initFlumenFmp4SegmentsComponent \n");
    // Function-local statics are built on the first call and live until the program ends, so the
    // registered objects outlast this function. Calling it again reuses them.
    static CFmp4SegmentsFactory segments;
    Component::registerFactoryOnce(segments, ISegments::IFactory::iid());
    static CFmp4StreamComponentFactory factory;
    Component::registerFactoryOnce(factory, IFmp4StreamComponent::IFactory::iid());
}

void initFlumenFmp4trkSegmentsComponent()
{
    using namespace Ostrel::Flumen;
    FLUMEN_LOG(logInfo, "[FlumenComponent] initFlumenFmp4trkSegmentsComponent \n");
    static CFmp4TrkSegmentsFactory segments;
    Component::registerFactoryOnce(segments, ISegments::IFactory::iid());
    // A separate object from the static of the same name in the function above, so each function
    // works without the other having been called.
    static CFmp4StreamComponentFactory factory;
    Component::registerFactoryOnce(factory, IFmp4StreamComponent::IFactory::iid());
}
