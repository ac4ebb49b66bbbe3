#pragma once

#include <cstdint>

namespace Corsa {

// Payload of IMediaEventObserver::onOtherEvent. The data pointer is valid
// only during the call.
struct EventParameter {
    int32_t kind = 0;  // EventParameterKind
    int32_t value = 0; // e.g. channel of an RTCP packet, 6 on first-audio events
    void* data = nullptr;
    int32_t length = 0;
};

} // namespace Corsa
