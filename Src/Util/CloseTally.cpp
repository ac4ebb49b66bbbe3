/*
 * Tracks, as bits under a mutex, which closing messages a client engine still waits for: closing
 * sets them and arrived clears them.
 */
#include "Util/CloseTally.h"

#include "FlumenLog.h"
#include "Rtsp/SessionAliveTimer.h"

namespace Ostrel::Flumen {

void CCloseTally::closing(CSessionAliveTimer* timer)
{
    {
        Fundus::CGuard guard(m_mutex);
        m_awaited |= resourceSelf;
    }
    if (!timer)
        return;
    {
        Fundus::CGuard guard(m_mutex);
        // The bit goes up before the release: the timer's message may come at once on another
        // thread, and a bit set after it would never be cleared.
        m_awaited |= resourceTimer;
    }
    // Posts its closing message to the owner once it is gone.
    timer->release();
}

bool CCloseTally::arrived(long fromId, long selfId, long timerId, const void* owner)
{
    uint32_t left = 0;
    {
        Fundus::CGuard guard(m_mutex);
        if (timerId != 0 && fromId == timerId)
            m_awaited &= ~static_cast<uint32_t>(resourceTimer);
        else if (fromId == selfId)
            m_awaited &= ~static_cast<uint32_t>(resourceSelf);
        // With both awaited (0x3), the timer's message leaves 0x1 and gives false; the engine's
        // own then leaves 0 and gives true.
        left = m_awaited;
    }
    FLUMEN_LOG(logInfo, "[%p], from_id:%ld, session_resource:%#x \n", owner, fromId, left);
    return left == 0;
}

} // namespace Ostrel::Flumen
