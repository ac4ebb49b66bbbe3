#pragma once

#include "Corsa/EventParameter.h"
#include "Corsa/Events.h"
#include "Corsa/TransformatParameter.h"

namespace Corsa {

// Receives the events of a media session (numbers in Events.h). Called from
// engine and source threads, not from the observer's own reactor thread, and
// never while the engine holds a lock that destroy or stopMedia takes.
class IMediaEventObserver {
public:
    virtual ~IMediaEventObserver() = default;
    // Source and SDP events. 0 go on, -1 the observer has ended.
    virtual int onSdpEvent(int type, const TransformatParameterEx* param) { return 0; }
    // Engine events; the result is ignored.
    virtual int onOtherEvent(int type, const EventParameter* param) { return 0; }
};

} // namespace Corsa
