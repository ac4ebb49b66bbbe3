#pragma once

#include "Memory/SharedPtr.h"

namespace Tessel {
class CSockStream;
}

namespace Ostrel::Flumen {

class CSvrSessionBase;

// What a server session may ask of the manager that owns it. A session ends
// by handing itself (and, optionally, its socket to be kept open for an
// orderly close) to collect; the manager deletes it a few ticks later, never
// inside the session's own callback.
class IRtspSessionManager {
public:
    virtual ~IRtspSessionManager() = default;
    virtual int collect(CSvrSessionBase* session, const Memory::TSharedPtr<Tessel::CSockStream>& socket) = 0;
    // Keeps the flow figures of an ending session for the next statistics.
    virtual int recordExitedFlow(CSvrSessionBase* session) = 0;
};

} // namespace Ostrel::Flumen
