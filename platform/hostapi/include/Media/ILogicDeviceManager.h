#pragma once

#include "Fundus/Reserved.h"
#include "Component/IUnknown.h"

#include <json/value.h>

#include <cstdint>

namespace Media {

// The device's logical devices: its own inputs ("Type" "Local") and the
// devices it takes channels from, in channel order.
class ILogicDeviceManager : public Component::IUnknown {
public:
    struct DeviceCount {
        uint32_t local = 0;   // devices of the device's own inputs
        uint32_t reserved = 0;
        uint32_t remote = 0;  // devices channels are taken from
        uint32_t reserved2[5] = {};
    };

    class IFactory : public Component::IFactoryUnknown {
    public:
        // The component name the host registers its factory under.
        static const char* iid();
        ~IFactory() override;
    };

    ~ILogicDeviceManager() override;

    virtual bool getDeviceCount(DeviceCount& count);
    // The logical device of that index (member "Type" among others).
    virtual bool getDevice(int index, Json::Value& device);
    FUNDUS_RESERVED_SLOTS(20)
};

} // namespace Media
