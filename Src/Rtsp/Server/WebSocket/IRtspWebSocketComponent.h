#pragma once

#include "Component/IUnknown.h"
#include "Flumen/Export.h"
#include "Flumen/InitFlumen.h"
#include "MediaAdapter/MediaAdapterComponent.h"

namespace Ostrel::Flumen {

class CRtspSvrSession_IF;
class IRtspSessionManager;

// "Flumen.RtspWebSocketComponent" (class id "Local"): makes the sessions of
// RTSP-over-WebSocket connections and their media adapters. It is one of
// the adapter-making components, so the media-adapter factory reaches it
// for "websocket://" URLs. Every default sets the last error to
// errReserved and fails.
class FLUMEN_INTERNAL IRtspWebSocketComponent : public IMediaAdapterComponent {
public:
    class FLUMEN_INTERNAL IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
    };

    ~IRtspWebSocketComponent() override;

    Corsa::ITransformat* createTransformat(int sourceType, int destinationType) override;
    // A new CWebSocketMediaAdapter, owned by the caller (destroy()).
    Corsa::IMediaAdapter* createMediaAdapter() override;
    // A new session for the manager, not yet started (init).
    virtual CRtspSvrSession_IF* createSession(IRtspSessionManager* owner);
};

} // namespace Ostrel::Flumen
