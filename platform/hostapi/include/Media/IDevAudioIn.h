#pragma once

#include "Fundus/Reserved.h"
#include "Component/IUnknown.h"

namespace Media {

// The device's audio inputs; the factory answers their number.
class IDevAudioIn : public Component::IUnknown {
public:
    class IFactory : public Component::IFactoryUnknown {
    public:
        // The component name the host registers its factory under.
        static const char* iid();
        ~IFactory() override;
        // Number of audio inputs.
        virtual bool getChannelCount(int& count);
    };

    ~IDevAudioIn() override;

    // Reserved: keep the operation table's size when operations are added.
    FUNDUS_RESERVED_SLOTS(32)
};

} // namespace Media
