#pragma once

#include "Flumen/Export.h"
#include "MediaAdapter/MediaAdapterComponent.h"

namespace Ostrel::Flumen {

// "Flumen.RtmpSteamComponent" (class id "Local"): the private-frame-to-RTMP
// transformat and the RTMP media adapter. Defaults set errReserved and fail.
class FLUMEN_INTERNAL IRtmpSteamComponent : public IMediaAdapterComponent {
public:
    class FLUMEN_INTERNAL IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
    };

    ~IRtmpSteamComponent() override;
    Corsa::ITransformat* createTransformat(int sourceType, int destinationType) override;
    Corsa::IMediaAdapter* createMediaAdapter() override;
};

// "Flumen.FlvSteamSrcComponent" (class id "Local"): the FLV-to-private-frame
// transformat.
class FLUMEN_INTERNAL IFlvSteamSrcComponent : public ITransformatComponent {
public:
    class FLUMEN_INTERNAL IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
    };

    ~IFlvSteamSrcComponent() override;
    Corsa::ITransformat* createTransformat(int sourceType, int destinationType) override;
};

// Register the two components once per process (the RTMP server, the pull
// and the push client call them at start-up); undone at exit.
FLUMEN_INTERNAL void registerRtmpSteamComponent();
FLUMEN_INTERNAL void registerFlvSteamSrcComponent();

} // namespace Ostrel::Flumen
