#pragma once

#include "Fundus/Reserved.h"
#include "Component/IUnknown.h"
#include "Fundus/Function.h"
#include "Memory/Packet.h"

namespace Media {

// An audio encoder of the device (audio channel, stream type).
class IDevAudioEnc : public Component::IUnknown {
public:
    using PacketProc = Fundus::TFunction2<void, int, Memory::CPacket&>;

    class IFactory : public Component::IFactoryUnknown {
    public:
        // The component name the host registers its factory under.
        static const char* iid();
        ~IFactory() override;
        using Component::IFactoryUnknown::create;
        // The encoder of (channel, stream type), or null when there is none.
        virtual Component::IUnknown* create(int channel, int streamType);
    };

    ~IDevAudioEnc() override;

    virtual bool hostOperation5();  // the host's own
    // Packets of private frames with the audio channel.
    virtual bool start(PacketProc proc);
    virtual bool stop(PacketProc proc);
    // Reserved: keep the operation table's size when operations are added.
    FUNDUS_RESERVED_SLOTS(29)
};

} // namespace Media
