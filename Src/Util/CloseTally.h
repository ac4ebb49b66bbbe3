#pragma once

#include "Flumen/Export.h"
#include "Fundus/Mutex.h"

#include <cstdint>

namespace Ostrel::Flumen {

class CSessionAliveTimer;

// The teardown of a client engine (the HLS pull client, the RTMP clients):
// the engine deletes itself only once both closing messages have come, its
// own (posted by close) and its keep-alive timer's (posted once the timer
// is gone), so that no callback of either reaches a freed object.
class FLUMEN_INTERNAL CCloseTally {
public:
    // Resources whose closing message is awaited.
    enum Resource : uint32_t { resourceSelf = 0x1, resourceTimer = 0x2 };

    // close's part, before it posts its own message: that message is
    // awaited, and so is the timer's when there is one (it is released
    // here; the caller has let go of it).
    void closing(CSessionAliveTimer* timer);
    // A closing message from fromId (the engine's selfId or the timer's
    // timerId, 0 when none was made): true once none is awaited any more.
    bool arrived(long fromId, long selfId, long timerId, const void* owner);

private:
    Fundus::CMutex m_mutex;
    uint32_t m_awaited = 0;
};

} // namespace Ostrel::Flumen
