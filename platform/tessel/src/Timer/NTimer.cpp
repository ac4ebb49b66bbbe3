#include "Tessel/NTimer.h"

#include "../Reactor/Tasks.h"

#include <algorithm>
#include <new>

namespace Tessel {

CNTimerEvent::CNTimerEvent() = default;
CNTimerEvent::~CNTimerEvent() = default;

int CNTimerEvent::Close()
{
    m_started = false;
    return CNetHandler::Close();
}

int CNTimerEvent::handle_timer_event() { return 0; }

int CNTimerEvent::Start()
{
    m_started = true;
    return 0;
}

int CNTimerEvent::Stop()
{
    m_started = false;
    return 0;
}

CNTimer* CNTimer::Create(long periodUs)
{
    if (periodUs <= 0)
        return nullptr;
    auto* timer = new (std::nothrow) CNTimer(periodUs);
    if (!timer)
        return nullptr;
    // Started only once the object is whole: the first tick may come at once.
    long id = timer->SetTimer(periodUs);
    if (id <= 0) {
        delete timer;
        return nullptr;
    }
    timer->m_timerId = id;
    return timer;
}

CNTimer::CNTimer(long) : m_timerId(0) {}

CNTimer::~CNTimer() = default;

int CNTimer::handle_close(CNetHandler*)
{
    delete this;
    return 0;
}

int CNTimer::PushTimerEvent(CNTimerEvent* event)
{
    if (!event)
        return -1;
    std::lock_guard<std::mutex> lock(m_mutex);
    long id = event->GetID();
    if (std::find(m_events.begin(), m_events.end(), id) == m_events.end())
        m_events.push_back(id);
    return 0;
}

int CNTimer::handle_timeout(long timerId)
{
    if (timerId != m_timerId)
        return 0;
    std::vector<long> events;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        events = m_events;
    }
    std::vector<long> gone;
    for (long id : events) {
        // The tick runs on the event's own thread; events are addressed by
        // id, so one that has ended is simply not found.
        int rc = Detail::postTask(id, [](CNetHandler* h) {
            auto* ev = static_cast<CNTimerEvent*>(h);
            if (ev->IsStarted())
                ev->handle_timer_event();
        });
        if (rc != 0)
            gone.push_back(id);
    }
    if (!gone.empty()) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.erase(std::remove_if(m_events.begin(), m_events.end(),
                                      [&](long id) { return std::find(gone.begin(), gone.end(), id) != gone.end(); }),
                       m_events.end());
    }
    return 0;
}

} // namespace Tessel
