#pragma once

#include "Flumen/Export.h"
#include "Fundus/Error.h"

#include <atomic>
#include <cstdint>

namespace Ostrel::Flumen {

// What the two ends of a media relay (the connector and the listener) do
// alike: their reference count that refuses to rise from 0, the VRQ limit a
// configured value gives, and the interleave channel of a relayed frame.

// One more reference unless the count is already 0 (then logged for owner): false.
FLUMEN_INTERNAL bool relayAddRef(std::atomic<int64_t>& ref, const void* owner);
// One reference less unless the count is already 0 (then logged for owner);
// the count before, 0 when nothing was taken.
FLUMEN_INTERNAL int64_t relayDelRef(std::atomic<int64_t>& ref, const void* owner);

// A negative value stays (no VRQ strategy); one outside 1024..16384 gives 8192.
FLUMEN_INTERNAL int relayVrqLimit(int configured);

// Interleave channels of the relayed frame kinds.
namespace RelayChannel {
inline constexpr int video = 0;
inline constexpr int audio = 1;
inline constexpr int second = 3;
} // namespace RelayChannel
// The channel of a frame type, -1 for a type not relayed.
FLUMEN_INTERNAL int relayChannelOfFrameType(int type);

// Holds a reference of `T` (AddRef / DelRef) for the length of a scope;
// `held` false when none could be taken.
template <class T>
struct TRelayRefHold {
    T* self;
    bool held;
    explicit TRelayRefHold(T* s) : self(s), held(s->AddRef()) {}
    ~TRelayRefHold()
    {
        if (held)
            self->DelRef();
    }
    TRelayRefHold(const TRelayRefHold&) = delete;
    TRelayRefHold& operator=(const TRelayRefHold&) = delete;
};

// The default body of an interface operation this end does not offer.
template <class T>
T relayReserved(T value)
{
    Fundus::setLastError(Fundus::errReserved);
    return value;
}

} // namespace Ostrel::Flumen
