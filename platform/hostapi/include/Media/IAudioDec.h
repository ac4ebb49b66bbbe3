#pragma once

#include "Fundus/Reserved.h"
#include "Component/IUnknown.h"
#include "Fundus/Function.h"
#include "Media/IDevAudioDec.h"

namespace Media {

// "AudioDec": makes and releases the device's audio decode devices.
class IAudioDec : public Component::IUnknown {
public:
    using EventProc = Fundus::TFunction2<void, int, int>;

    class IFactory : public Component::IFactoryUnknown {
    public:
        // The component name the host registers its factory under.
        static const char* iid();
        ~IFactory() override;
    };

    ~IAudioDec() override;

    // The decode device (channel, kind); null when there is none.
    virtual IDevAudioDec* createAudioDecDevice(int channel, int kind, EventProc proc);
    virtual bool releaseAudioDecDevice(int channel, int kind);
    FUNDUS_RESERVED_SLOTS(24)
};

} // namespace Media
