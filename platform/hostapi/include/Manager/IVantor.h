#pragma once

#include "Fundus/Reserved.h"
#include "Component/IUnknown.h"
#include <json/value.h>
#include <string>

namespace Manager {

// The product definition: values such as "ValidMultiRTPVA" and
// "MaxRemoteInputChannels", product definitions ("VideoInputChannels",
// "Device") and the device id.
class IVantor : public Component::IUnknown {
public:
    class IFactory : public Component::IFactoryUnknown {
    public:
        // The component name the host registers its factory under.
        static const char* iid();
        ~IFactory() override;

    };

    ~IVantor() override;

    virtual bool getValue(const char* name, Json::Value& value);
    virtual bool getProductDefinition(const char* name, Json::Value& value);
    virtual bool getDeviceId(std::string& id);
    // Reserved: keep the operation table's size when operations are added.
    FUNDUS_RESERVED_SLOTS(29)
};

} // namespace Manager
