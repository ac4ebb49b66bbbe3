// The component behind "Flumen.RtspWebSocketComponent" and its factory.
#include "Component/FactoryRegistration.h"
#include "FlumenLog.h"
#include "Rtsp/Server/WebSocket/IRtspWebSocketComponent.h"
#include "Rtsp/Server/WebSocket/RtspWebsocketSession.h"
#include "Rtsp/Server/WebSocket/WebSocketMediaAdapter.h"

#include <new>

namespace Ostrel::Flumen {

namespace {

class CRtspWebSocketComponent : public IRtspWebSocketComponent {
public:
    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override
    {
        return Fundus::CVersion("CRtspWebSocketComponent", 1, 0, 0, "$Rev: 0 $", __DATE__);
    }
    Corsa::IMediaAdapter* createMediaAdapter() override { return new (std::nothrow) CWebSocketMediaAdapter(); }
    CRtspSvrSession_IF* createSession(IRtspSessionManager* owner) override
    {
        return new (std::nothrow) CRtspWebsocketSession(owner);
    }
};

class CRtspWebSocketComponentFactory : public IRtspWebSocketComponent::IFactory {
public:
    ~CRtspWebSocketComponentFactory() override { unregisterFactory(IRtspWebSocketComponent::IFactory::iid()); }
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override
    {
        return static_cast<IRtspWebSocketComponent*>(new (std::nothrow) CRtspWebSocketComponent());
    }
};

} // namespace

} // namespace Ostrel::Flumen

void initFlumenRtspWebSocketComponent()
{
    using namespace Ostrel::Flumen;
    FLUMEN_LOG(logInfo, "[FlumenComponent] initFlumenRtspWebSocketComponent \n");
    static CRtspWebSocketComponentFactory factory;
    Component::registerFactoryOnce(factory, IRtspWebSocketComponent::IFactory::iid());
}
