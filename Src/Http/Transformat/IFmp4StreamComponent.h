#pragma once

#include "Component/IUnknown.h"
#include "Flumen/Export.h"
#include "Fundus/Reserved.h"
#include "MediaAdapter/MediaAdapterComponent.h"

namespace Ostrel::Flumen {

// "Flumen.Fmp4StreamComponent" (class id "Local"): the only way the
// transformat factory (forms 12 and 14) and the media-adapter factory
// ("wsfmp4://") reach the fMP4 writer. Holds no state; every call makes a
// new object the caller owns. Defaults set errReserved and fail.
class FLUMEN_INTERNAL IFmp4StreamComponent : public IMediaAdapterComponent {
public:
    class FLUMEN_INTERNAL IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
    };

    ~IFmp4StreamComponent() override;

    // A new fMP4 transformat for (0, 12) or (0, 14).
    Corsa::ITransformat* createTransformat(int sourceType, int destinationType) override;
    // A new fMP4 WebSocket media adapter.
    Corsa::IMediaAdapter* createMediaAdapter() override;
    FUNDUS_RESERVED_SLOTS(30)
};

} // namespace Ostrel::Flumen
