#pragma once

#include "Component/IUnknown.h"
#include "Flumen/Export.h"
#include "Fundus/Reserved.h"

namespace Ostrel::Flumen {

class IHttpOxManagedSession;
class IHttpOxSessionManager;

// The host's carrier of the private protocol over a WebSocket upgrade
// ("Flumen.HttpOxWebSocketComponent", class id "Local"): it returns a session
// object that the manager treats like any other session.
class FLUMEN_INTERNAL IHttpOxWebSocketComponent : public Component::IUnknown {
public:
    class FLUMEN_INTERNAL IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
    };

    ~IHttpOxWebSocketComponent() override;
    virtual IHttpOxManagedSession* createSession(IHttpOxSessionManager& manager) = 0;
    FUNDUS_RESERVED_SLOTS(8)
};

} // namespace Ostrel::Flumen
