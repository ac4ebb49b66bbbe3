#pragma once

#include "Fundus/Reserved.h"
#include "Component/IUnknown.h"
#include "Fundus/Function.h"
#include "Memory/Packet.h"

namespace Media {

// A video encoder of the device (channel, type, stream), shared by its users.
// stop waits until a running packet procedure has returned.
class IDevVideoEnc : public Component::IUnknown {
public:
    using PacketProc = Fundus::TFunction2<void, int, Memory::CPacket&>;

    class IFactory : public Component::IFactoryUnknown {
    public:
        // The component name the host registers its factory under.
        static const char* iid();
        ~IFactory() override;
        using Component::IFactoryUnknown::create;
        // The encoder of (channel, type, stream), or null when there is none.
        virtual Component::IUnknown* create(int channel, int type, int stream);
    };

    ~IDevVideoEnc() override;

    virtual bool hostOperation5();  // the host's own
    virtual bool hostOperation6();  // the host's own
    virtual bool hostOperation7();  // the host's own
    virtual bool hostOperation8();  // the host's own
    virtual bool hostOperation9();  // the host's own
    virtual bool hostOperation10();  // the host's own
    virtual bool hostOperation11();  // the host's own
    virtual bool hostOperation12();  // the host's own
    virtual bool hostOperation13();  // the host's own
    virtual bool hostOperation14();  // the host's own
    virtual bool hostOperation15();  // the host's own
    // Asks for a key frame soon.
    virtual bool setIFrame();
    // Packets of private frames, on the encoder's own thread.
    virtual bool start(PacketProc proc);
    virtual bool stop(PacketProc proc);
    // Reserved: keep the operation table's size when operations are added.
    FUNDUS_RESERVED_SLOTS(18)
};

} // namespace Media
