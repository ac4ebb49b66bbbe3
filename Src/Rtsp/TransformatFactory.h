#pragma once

#include "Flumen/Export.h"

#include "Component/IUnknown.h"
#include "Corsa/ITransformat.h"

namespace Ostrel::Flumen {

// What the components that make the protocol converters (RTMP, FLV, fMP4,
// CFLV) have in common: their sixth operation hands out one transformat.
// Their own interfaces derive from it, so that the factory can ask any of
// them without knowing their other operations.
class ITransformatComponent : public Component::IUnknown {
public:
    virtual Corsa::ITransformat* createTransformat(int sourceType, int destinationType) = 0;
};

// The one way the servers and clients obtain a converter between private
// frames and a protocol's packet form (ids of Corsa/PacketForm.h). They hand
// its address, as a free-function callback, to their media session. The
// caller owns the result and ends it with destroy(); null when the pair is
// unsupported or cannot be made.
class FLUMEN_INTERNAL CTransformatFactory {
public:
    static Corsa::ITransformat* createTransformat(int sourceType, int destinationType);
};

} // namespace Ostrel::Flumen
