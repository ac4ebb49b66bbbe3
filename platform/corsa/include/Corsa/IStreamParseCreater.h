#pragma once
// The stream-parse converter factory: component "ICorsaStreamParseCreater",
// class "Local". Each instance hands out converters between packet forms
// (ids of Corsa/PacketForm.h); the caller ends a converter with destroy().
//
// Private frames to standard RTP (0 -> 2): setParameter with the SDP text
// (payload type and clock of each "trackID=" media from its rtpmap), option
// "PKTSIZE" (int, the largest RTP packet), then per frame putPacket(track)
// and getPacket(track) until it answers non-zero, one RTP packet each time.
//
// Relay converters (parameter type 7, see src/parse/RelayConverters.h):
// 0 -> 2, 4, 6, 7, 16, 18, 99 and 2, 4, 16, 18, 99 -> 0. putPacket answers
// 1 when it took the input. Options: "tcpHeadParam" (int, 2 = RTP behind a
// 16-bit length), "PKTSIZE", "DiscardFrameIfLostPack" (u8, 0 keeps damaged
// frames); the other relay options are accepted. Parameter record: for 16
// a = logical channel, c = SIM number (48-bit big-endian BCD); for 4 and 18
// a = SSRC (0: random). Received frames carry their media index in their
// channel attribute.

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
