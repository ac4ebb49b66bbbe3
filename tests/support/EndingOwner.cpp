/*
 * Ends a reactor handler from another thread: closes it, then waits up to ten seconds for the
 * close callback.
 */
#include "support/EndingOwner.h"

#include <chrono>

namespace TestSupport {

CEndingOwner::~CEndingOwner()
{
    endAndWait();
}

int CEndingOwner::handle_close(Tessel::CNetHandler*)
{
    std::lock_guard<std::mutex> lock(m_endMutex);
    m_closed = true;
    m_ended.notify_all();
    return 0;
}

void CEndingOwner::endAndWait()
{
    std::unique_lock<std::mutex> lock(m_endMutex);
    if (m_closed)
        return;
    // handle_close takes this mutex too, so holding it across Close could deadlock.
    lock.unlock();
    Close();
    lock.lock();
    // Notices still queued are delivered first; none takes long.
    m_ended.wait_for(lock, std::chrono::seconds(10), [this] { return m_closed; });
}

} // namespace TestSupport
