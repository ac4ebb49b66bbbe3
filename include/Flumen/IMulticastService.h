#pragma once

#include "Component/IUnknown.h"
#include "Flumen/Config/ConfigItems.h"
#include "Flumen/Export.h"

namespace Ostrel::Flumen {

// A service that sends configured live streams to multicast groups without
// any client: component "IMulticastService", class ids "TsMulticast"
// (MPEG-TS) and "UdpMulticast" (raw UDP per media). Each is one object per
// process; destroy and the reference count never end it. Operations a
// service does not implement set the last error 0x10030010 and answer false.
class FLUMEN_API IMulticastService : public Component::IUnknown {
public:
    class FLUMEN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
    };

    ~IMulticastService() override;

    // New per-channel encode settings (bit rate, VBR).
    virtual bool updateTransStrategy(const CEncodeConfig& config);
    // Stops the multicasts of remote channels the configuration disables.
    virtual bool stopByConfig(const CRemoteChannelsConfig& config);
    // A new "Multicast" configuration.
    virtual bool updateConfig(const CMulticastConfig& config);
};

} // namespace Ostrel::Flumen

// Register the two services' factories once per process (the library's
// start-up does the same); the step is logged on every call.
FLUMEN_API void initFlumenTsMulticastServiceComponent();
FLUMEN_API void initFlumenUdpMulticastServiceComponent();
