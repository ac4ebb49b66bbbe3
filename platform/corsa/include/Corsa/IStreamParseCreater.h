#pragma once
// The stream-parse converter factory: component "ICorsaStreamParseCreater",
// class "Local". Each instance hands out converters between packet forms
// (ids of Corsa/PacketForm.h); the caller ends a converter with destroy().
//
// Private frames to standard RTP (0 -> 2): setParameter with the SDP text
// (payload type and clock of each "trackID=" media from its rtpmap), option
// "PKTSIZE" (int, the largest RTP packet), then per frame putPacket(track)
// and getPacket(track) until it answers non-zero, one RTP packet each time.

#include "Component/IUnknown.h"
#include "Corsa/ITransformat.h"

namespace Corsa {

class IStreamParseCreater : public Component::IUnknown {
public:
    class IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
    };

    ~IStreamParseCreater() override;
    // A new converter, or null for a pair it cannot convert.
    virtual ITransformat* createTransformat(int sourceForm, int destinationForm);
};

// Registers the factory once per process.
void initCorsaParseCreaterComponent();

} // namespace Corsa
