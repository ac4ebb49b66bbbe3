#include "Loop.h"

#include "../Ssl/NoSigpipe.h"

#include <event2/event.h>
#include <event2/thread.h>

#include <cstdlib>

namespace Tessel::Detail {

CLoop::CLoop()
{
    m_base = event_base_new();
    if (!m_base)
        std::abort(); // no reactor means no network at all
    m_wake = event_new(m_base, -1, 0, &CLoop::onWake, this);
    m_thread = std::thread([this] { run(); });
    m_threadId = m_thread.get_id();
    m_thread.detach();
}

void CLoop::run()
{
    // A peer gone under a send must not end the host, whatever the host's
    // own SIGPIPE setting; blocked once here, no send on this thread needs
    // to block it again.
    blockSigpipeForGood();
    event_base_loop(m_base, EVLOOP_NO_EXIT_ON_EMPTY);
}

void CLoop::post(std::function<void()> fn)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(std::move(fn));
        if (!m_wakePending) {
            m_wakePending = true;
            wake = true;
        }
    }
    if (wake)
        event_active(m_wake, EV_READ, 0);
}

void CLoop::onWake(int, short, void* arg)
{
    auto* self = static_cast<CLoop*>(arg);
    std::vector<std::function<void()>> batch;
    {
        std::lock_guard<std::mutex> lock(self->m_mutex);
        batch.swap(self->m_queue);
        self->m_wakePending = false;
    }
    for (auto& fn : batch)
        fn();
}

} // namespace Tessel::Detail
